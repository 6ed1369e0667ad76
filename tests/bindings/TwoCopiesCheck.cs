// A mono host with two plugin assemblies that each compile the .NET binding in: 4 threads, two
// on each plugin, each plugin under its own user text, round trips with texts of varied length.
// Prints how many came back wrong; any at all fails.
//   TwoCopiesCheck.exe PLUGIN_A PLUGIN_B TEXTS CIPHERTEXTS_A CIPHERTEXTS_B ROUNDS
using System;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Text;
using System.Threading;

static class TwoCopiesCheck
{
    static string[] Lines(string file)
    {
        string[] lines = File.ReadAllText(file, new UTF8Encoding(false, true)).Split('\n');
        return lines.Take(lines.Length - 1).ToArray();
    }

    static int Main(string[] arguments)
    {
        if (arguments.Length != 6)
        {
            Console.Error.WriteLine("usage: TwoCopiesCheck.exe PLUGIN_A PLUGIN_B TEXTS CIPHERTEXTS_A CIPHERTEXTS_B ROUNDS");
            return 2;
        }
        string[] texts = Lines(arguments[2]);
        int rounds = int.Parse(arguments[5]);
        var plugins = new Func<int, int, int>[2];
        for (int p = 0; p < 2; p++)
        {
            Type plugin = Assembly.LoadFrom(arguments[p]).GetType("TwoCopiesPlugin", true);
            plugin.GetMethod("Start").Invoke(null, new object[] { "plugin " + p, texts, Lines(arguments[3 + p]) });
            plugins[p] = (Func<int, int, int>)Delegate.CreateDelegate(typeof(Func<int, int, int>),
                                                                      plugin.GetMethod("RoundTrips"));
        }
        int wrong = 0;
        var threads = new Thread[4];
        for (int t = 0; t < threads.Length; t++)
        {
            int first = t;
            threads[t] = new Thread(() => Interlocked.Add(ref wrong, plugins[first % 2](first, rounds)));
            threads[t].Start();
        }
        foreach (Thread thread in threads)
            thread.Join();
        Console.WriteLine(wrong + " of " + threads.Length * rounds + " round trips wrong with two copies of the binding");
        return wrong == 0 ? 0 : 1;
    }
}
