// A plugin assembly that compiles the .NET binding in, as its documentation says; the host of
// TwoCopiesCheck.cs loads two of them, each with its own copy of the binding and its own user
// text, and calls them from its threads at once. Built with SHARED_ASSEMBLY, against the
// package's one Velmora.Net.dll, whose static calls every plugin shares: its own VelmoraKey.
using System;
using VelmoraSdk;

public static class TwoCopiesPlugin
{
    static string[] texts;
    static string[] ciphertexts;
#if SHARED_ASSEMBLY
    static VelmoraKey key;

    static string Encrypt(string text) { return key.Encrypt(text); }
    static string Decrypt(string ciphertext) { return key.Decrypt(ciphertext); }
#else
    static string Encrypt(string text) { return Velmora.Encrypt(text); }
    static string Decrypt(string ciphertext) { return Velmora.Decrypt(ciphertext); }
#endif

    // The user text of this plugin, through the static calls of 1.0, and what it must give.
    public static void Start(string user, string[] pluginTexts, string[] expected)
    {
#if SHARED_ASSEMBLY
        key = new VelmoraKey(user);
#else
        Velmora.SetUserText(user);
#endif
        texts = pluginTexts;
        ciphertexts = expected;
    }

    // Round trips through the static calls; the number that came back wrong.
    public static int RoundTrips(int first, int rounds)
    {
        int wrong = 0;
        for (int i = 0; i < rounds; i++)
        {
            int k = (first + i * 7) % texts.Length;
            try
            {
                string ciphertext = Encrypt(texts[k]);
                if (ciphertext != ciphertexts[k] || Decrypt(ciphertext) != texts[k])
                    wrong++;
            }
            catch (VelmoraException)
            {
                wrong++;
            }
        }
        return wrong;
    }
}
