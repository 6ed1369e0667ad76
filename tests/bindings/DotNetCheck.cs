// The .NET binding's check program; check_binding.sh runs it and says what it must print.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using VelmoraSdk;

static class DotNetCheck
{
    static int failures;

    static void Fail(string what)
    {
        Console.Error.WriteLine("FAILED: " + what);
        Interlocked.Increment(ref failures);
    }

    // "ok", or the code and its name in the binding's enumeration.
    static string Outcome(Action call)
    {
        try
        {
            call();
            return "ok";
        }
        catch (VelmoraException e)
        {
            // The class for the code, as a host would catch it.
            string name = e is VelmoraNotReadyException ? "NotReady"
                          : e is VelmoraZeroByteException ? "ZeroByte"
                          : e is VelmoraRefusedException ? "Refused"
                          : e is VelmoraOutOfMemoryException ? "OutOfMemory"
                          : e is VelmoraBufferTooSmallException ? "TooSmall"
                          : e is VelmoraNotCiphertextException ? "NotCiphertext"
                          : e is VelmoraNotAKeyException ? "NotAKey"
                          : e.GetType() == typeof(VelmoraException) ? "Unknown" : e.GetType().Name;
            return (int)e.Result + " " + name;
        }
    }

    static void Expect(string what, string expected, Action call)
    {
        string got = Outcome(call);
        if (got != expected)
            Fail(what + ": " + got + ", expected " + expected);
    }

    static int Real(string user, string textsFile)
    {
        string block = new string('0', 32);
        Expect("encrypt before a user text", "1 NotReady", () => Velmora.Encrypt("x"));
        Expect("decrypt before a user text", "1 NotReady", () => Velmora.Decrypt(block));
        Expect("empty user text", "2 Refused", () => Velmora.SetUserText(""));
        Velmora.SetUserText(user);

        string[] texts = File.ReadAllText(textsFile, new UTF8Encoding(false, true)).Split('\n');
        texts = texts.Take(texts.Length - 1).ToArray();  // the final line end
        var ciphertexts = new List<string>();
        var output = new StringBuilder();
        foreach (string text in texts)
        {
            byte[] bytes = Encoding.UTF8.GetBytes(text);
            string ciphertext = Velmora.Encrypt(text);
            if (Velmora.Encrypt(bytes) != ciphertext)
                Fail("the bytes of a text of " + bytes.Length + " bytes give another ciphertext");
            if (Velmora.Decrypt(ciphertext) != text || Velmora.Decrypt(ciphertext.ToLowerInvariant()) != text)
                Fail("round trip of a text of " + bytes.Length + " bytes");
            if (!Velmora.DecryptBytes(ciphertext).SequenceEqual(bytes))
                Fail("round trip of the bytes of a text of " + bytes.Length + " bytes");
            ciphertexts.Add(ciphertext);
            output.Append(ciphertext).Append('\n');
        }
        Console.Out.Write(output.ToString());

        Expect("text over 4096 bytes", "2 Refused", () => Velmora.Encrypt(new string('a', 4097)));
        Expect("ciphertext over 8224 characters", "2 Refused", () => Velmora.Decrypt(new string('0', 8225)));
        Expect("text with a zero byte", "5 ZeroByte", () => Velmora.Encrypt("a\0b"));
        Expect("bytes with a zero byte", "5 ZeroByte", () => Velmora.Encrypt(new byte[] { 97, 0, 98 }));
        Expect("user text with a zero byte", "5 ZeroByte", () => Velmora.SetUserText("a\0b"));
        Expect("ciphertext with a zero byte", "5 ZeroByte", () => Velmora.Decrypt(block + "\0" + block));
        // Strict by default: what is not whole blocks of hexadecimal digits is no ciphertext.
        string[][] notCiphertexts = {
            new[] { "ZZ", "ZZ" }, new[] { "an odd length", ciphertexts[0].Substring(1) },
            new[] { "half a block", block.Substring(16) }, new[] { "a digit short", ciphertexts[3].Substring(1) },
        };
        foreach (string[] row in notCiphertexts)
            Expect("strict decrypt of " + row[0], "6 NotCiphertext", () => Velmora.Decrypt(row[1]));
        Expect("lenient decrypt of ZZ", "ok", () => Velmora.DecryptBytes("ZZ", false));
        // Meaningless bytes come back as a string only if they happen to be UTF-8: never replaced.
        byte[] meaningless = Velmora.DecryptBytes("ZZ", false);
        bool utf8 = true;
        try
        {
            new UTF8Encoding(false, true).GetString(meaningless);
        }
        catch (DecoderFallbackException)
        {
            utf8 = false;
        }
        Expect("lenient decrypt of ZZ into a string", utf8 ? "ok" : "2 Refused", () => Velmora.Decrypt("ZZ", false));
        try
        {
            Velmora.Encrypt(new string('a', 4097));
        }
        catch (VelmoraRefusedException e)
        {
            if (!e.Message.Contains("4097 bytes"))
                Fail("the refusal of a long text does not say its length: " + e.Message);
        }
        Keys(user, texts, ciphertexts);
        try
        {
            Velmora.Encrypt("\ud800 a lone surrogate");
            Fail("a lone surrogate was encrypted");
        }
        catch (ArgumentException)
        {
        }
        NotUtf8(user);

        // Texts of different lengths in each thread, so that a result copied out for another
        // thread shows as a wrong text.
        int wrong = 0;
        var threads = new List<Thread>();
        for (int t = 0; t < 8; t++)
        {
            int first = t;
            var thread = new Thread(() =>
            {
                for (int i = 0; i < 300; i++)
                {
                    int k = (first + i) % texts.Length;
                    try
                    {
                        if (Velmora.Encrypt(texts[k]) != ciphertexts[k])
                            Interlocked.Increment(ref wrong);
                        if (Velmora.Decrypt(ciphertexts[k]) != texts[k])
                            Interlocked.Increment(ref wrong);
                    }
                    catch (VelmoraException)
                    {
                        Interlocked.Increment(ref wrong);
                    }
                }
            });
            threads.Add(thread);
            thread.Start();
        }
        foreach (Thread thread in threads)
            thread.Join();
        if (wrong != 0)
            Fail(wrong + " wrong results from 8 threads at once");
        return failures == 0 ? 0 : 1;
    }

    // Nothing is replaced on the way out: a decrypted text whose bytes are not UTF-8 (a lone
    // Latin-1 byte, an overlong form, a surrogate's code, a code point past U+10FFFF) is refused by
    // each Decrypt, strict or not, and DecryptBytes gives its bytes as they are.
    static void NotUtf8(string user)
    {
        byte[][] notUtf8 = {
            new byte[] { 99, 97, 102, 0xE9 }, new byte[] { 99, 0xC0, 0xAF }, new byte[] { 99, 0xED, 0xA0, 0x80 },
            new byte[] { 99, 0xF4, 0x90, 0x80, 0x80 },
        };
        using (var key = new VelmoraKey(user))
        {
            foreach (byte[] bytes in notUtf8)
            {
                string ciphertext = key.Encrypt(bytes), what = "a text of bytes " + BitConverter.ToString(bytes);
                var calls = new Dictionary<string, Func<string>> {
                    { "Velmora.Decrypt", () => Velmora.Decrypt(ciphertext) },
                    { "Velmora.Decrypt, lenient", () => Velmora.Decrypt(ciphertext, false) },
                    { "VelmoraKey.Decrypt", () => key.Decrypt(ciphertext) },
                    { "VelmoraKey.Decrypt, lenient", () => key.Decrypt(ciphertext, false) },
                };
                foreach (KeyValuePair<string, Func<string>> call in calls)
                {
                    Expect(what + " by " + call.Key, "2 Refused", () => call.Value());
                    try
                    {
                        call.Value();
                    }
                    catch (VelmoraRefusedException e)
                    {
                        // The text is a secret: neither the message nor an inner exception names its bytes.
                        if (e.InnerException != null || !e.Message.Contains("not UTF-8") || e.Message.Contains("caf"))
                            Fail(what + " by " + call.Key + ": the refusal says " + e.Message);
                    }
                }
                if (!key.DecryptBytes(ciphertext).SequenceEqual(bytes) || !Velmora.DecryptBytes(ciphertext, false).SequenceEqual(bytes))
                    Fail(what + ": DecryptBytes does not give its bytes");
            }
        }
    }

    // The library's own destroy, beside the binding's: a key the binding disposed of must be gone
    // from the library (one only dropped by the binding stays alive there, its material unwiped).
    // (The binding's own name for the library, which its configuration or its resolver maps.)
    [DllImport("Velmora", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
    static extern int KVX_DestroyKey(IntPtr key);

    static IntPtr HandleOf(VelmoraKey key)
    {
        FieldInfo field = typeof(VelmoraKey).GetField("handle", BindingFlags.NonPublic | BindingFlags.Instance);
        return ((SafeHandle)field.GetValue(key)).DangerousGetHandle();
    }

    static void Destroyed(string what, IntPtr handle)
    {
        if (KVX_DestroyKey(handle) != (int)VelmoraResult.NotAKey)
            Fail(what + ": the library still held the key");
    }

    // Keys beside the static calls: the same ciphertexts, several at once, one from 8 threads.
    static void Keys(string user, string[] texts, List<string> ciphertexts)
    {
        var key = new VelmoraKey(user);
        IntPtr otherHandle;
        using (var twin = new VelmoraKey(Encoding.UTF8.GetBytes(user)))
        using (var other = new VelmoraKey("another user"))
        {
            otherHandle = HandleOf(other);
            for (int i = 0; i < texts.Length; i++)
            {
                if (key.Encrypt(texts[i]) != ciphertexts[i] || twin.Decrypt(ciphertexts[i]) != texts[i])
                    Fail("a key and the static calls differ on a text of " + texts[i].Length + " characters");
                if (other.Encrypt(texts[i]) == ciphertexts[i])
                    Fail("a key of another user text gave the same ciphertext");
            }
        }
        Destroyed("a key disposed by using", otherHandle);
        Expect("a key of an empty user text", "2 Refused", () => new VelmoraKey(""));
        if (Velmora.LibraryVersion < 10000 || Velmora.LibraryVersion >= 20000)
            Fail("library version " + Velmora.LibraryVersion);

        int wrong = 0;
        var threads = new List<Thread>();
        for (int t = 0; t < 8; t++)
        {
            int first = t;
            var thread = new Thread(() =>
            {
                for (int i = 0; i < 300; i++)
                {
                    int k = (first + i) % texts.Length;
                    if (key.Encrypt(texts[k]) != ciphertexts[k] || key.Decrypt(ciphertexts[k]) != texts[k])
                        Interlocked.Increment(ref wrong);
                }
            });
            threads.Add(thread);
            thread.Start();
        }
        foreach (Thread thread in threads)
            thread.Join();
        if (wrong != 0)
            Fail(wrong + " wrong results from one key in 8 threads at once");
        IntPtr keyHandle = HandleOf(key);
        key.Dispose();
        key.Dispose();
        Destroyed("a key disposed twice", keyHandle);
        try
        {
            key.Encrypt("x");
            Fail("a disposed key encrypted");
        }
        catch (ObjectDisposedException)
        {
        }
    }

    static int Failing()
    {
        Console.WriteLine(Outcome(() => Velmora.SetUserText("u")));
        for (int round = 0; round < 2; round++)
        {
            Console.WriteLine(Outcome(() => Velmora.Encrypt("x")));
            Console.WriteLine(Outcome(() => Velmora.Decrypt("00")));
        }
        return 0;
    }

    static int Main(string[] arguments)
    {
        if (arguments.Length == 3 && arguments[0] == "real")
            return Real(arguments[1], arguments[2]);
        if (arguments.Length == 1 && arguments[0] == "fail")
            return Failing();
        Console.Error.WriteLine("usage: DotNetCheck.exe real USER_TEXT TEXTS_FILE | DotNetCheck.exe fail");
        return 2;
    }
}
