// Threads at once: on one key, each on a key of its own, and on the static calls. Each thread
// takes texts of other lengths than its neighbours', so that a result handed to the wrong
// thread shows as a wrong text; every ciphertext is checked against the model.
using System;
using System.Linq;
using System.Text;
using System.Threading;
using Xunit;

namespace VelmoraSdk.Tests;

public class ThreadTests
{
    const int Threads = 8;
    const int Rounds = 400;

    static readonly string[] Texts = Enumerable.Range(0, 37)
        .Select(i => VelmoraSdk.Tests.Texts.Make(new Random(i), i * 53 % 700, (Script)(i % 5))).ToArray();

    static string[] Expected(string user) =>
        Texts.Select(t => Model.Encrypt(Native.Device, Encoding.UTF8.GetBytes(user), Encoding.UTF8.GetBytes(t))).ToArray();

    // Runs each thread's body at once; the number of wrong results.
    static int Run(Func<int, int> body)
    {
        int wrong = 0;
        using var start = new Barrier(Threads);
        Thread[] threads = Enumerable.Range(0, Threads).Select(t => new Thread(() =>
        {
            start.SignalAndWait();
            Interlocked.Add(ref wrong, body(t));
        })).ToArray();
        foreach (Thread thread in threads)
            thread.Start();
        foreach (Thread thread in threads)
            thread.Join();
        return wrong;
    }

    static int RoundTrips(int first, Func<string, string> encrypt, Func<string, string> decrypt, string[] expected)
    {
        int wrong = 0;
        for (int i = 0; i < Rounds; i++)
        {
            int k = (first * 5 + i) % Texts.Length;
            string ciphertext = encrypt(Texts[k]);
            if (ciphertext != expected[k] || decrypt(ciphertext) != Texts[k])
                wrong++;
        }
        return wrong;
    }

    [Fact]
    public void OneKeySharedByEveryThread()
    {
        string[] expected = Expected("shared");
        using var key = new VelmoraKey("shared");
        Assert.Equal(0, Run(t => RoundTrips(t, key.Encrypt, key.Decrypt, expected)));
    }

    [Fact]
    public void AKeyOfItsOwnInEachThread()
    {
        string[][] expected = Enumerable.Range(0, Threads).Select(t => Expected("thread " + t)).ToArray();
        Assert.Equal(0, Run(t =>
        {
            using var key = new VelmoraKey("thread " + t);
            return RoundTrips(t, key.Encrypt, key.Decrypt, expected[t]);
        }));
    }

    [Fact]
    public void KeysMadeAndDisposedWhileOthersEncrypt()
    {
        string[] expected = Expected("steady");
        using var steady = new VelmoraKey("steady");
        Assert.Equal(0, Run(t =>
        {
            if (t % 2 == 0)
                return RoundTrips(t, steady.Encrypt, steady.Decrypt, expected);
            int wrong = 0;
            for (int i = 0; i < Rounds / 4; i++)
            {
                using var passing = new VelmoraKey("passing " + t + " " + i);
                if (passing.Decrypt(passing.Encrypt(Texts[i % Texts.Length])) != Texts[i % Texts.Length])
                    wrong++;
            }
            return wrong;
        }));
    }

    [Fact]
    public void TheStaticCallsFromEveryThread()
    {
        string[] expected = Expected("static");
        Velmora.SetUserText("static");
        Assert.Equal(0, Run(t => RoundTrips(t, Velmora.Encrypt, Velmora.Decrypt, expected)));
    }
}
