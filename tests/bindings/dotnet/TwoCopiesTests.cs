// Two copies of the binding in one process, each in an AssemblyLoadContext of its own (as two
// plugins that each bring Velmora.Net.dll): one native library, two resolvers, and state that
// one copy never shares with the other, while threads of both run at once.
using System;
using System.Linq;
using System.Text;
using System.Threading;
using Xunit;

namespace VelmoraSdk.Tests;

public class TwoCopiesTests
{
    [Fact]
    public void EachCopyKeepsItsOwnUserText()
    {
        var copies = new[] { new BindingCopy("plugin 0"), new BindingCopy("plugin 1") };
        Assert.All(copies, c => Assert.Equal(Velmora.LibraryVersion, c.LibraryVersion));

        copies[0].SetUserText("plugin 0");
        // The other copy's static calls have no user text yet: nothing of the first one reached them.
        Exception e = Assert.ThrowsAny<Exception>(() => copies[1].StaticEncrypt("x"));
        Assert.Equal(("VelmoraNotReadyException", (int)VelmoraResult.NotReady), BindingCopy.Outcome(e));
        copies[1].SetUserText("plugin 1");

        string[] texts = Enumerable.Range(0, 29).Select(i => Texts.Make(new Random(100 + i), i * 31 % 400, Script.Mixed)).ToArray();
        string[][] expected = Enumerable.Range(0, 2).Select(p => texts.Select(t =>
            Model.Encrypt(Native.Device, Encoding.UTF8.GetBytes("plugin " + p), Encoding.UTF8.GetBytes(t))).ToArray()).ToArray();
        Velmora.SetUserText("the host's own");
        string hostExpected = Model.Encrypt(Native.Device, Encoding.UTF8.GetBytes("the host's own"), Encoding.UTF8.GetBytes("host"));

        int wrong = 0;
        Thread[] threads = Enumerable.Range(0, 6).Select(t => new Thread(() =>
        {
            BindingCopy copy = copies[t % 2];
            object key = copy.NewKey("plugin " + t % 2);
            for (int i = 0; i < 300; i++)
            {
                int k = (t * 7 + i) % texts.Length;
                bool right = i % 2 == 0
                    ? copy.StaticEncrypt(texts[k]) == expected[t % 2][k] && copy.StaticDecrypt(expected[t % 2][k]) == texts[k]
                    : copy.Encrypt(key, texts[k]) == expected[t % 2][k] && copy.Decrypt(key, expected[t % 2][k]) == texts[k];
                if (!right || (t == 0 && i % 50 == 0 && Velmora.Encrypt("host") != hostExpected))
                    Interlocked.Increment(ref wrong);
            }
            copy.Dispose(key);
        })).ToArray();
        foreach (Thread thread in threads)
            thread.Start();
        foreach (Thread thread in threads)
            thread.Join();
        Assert.Equal(0, wrong);
    }
}
