// A plugin assembly that compiles the .NET binding in, as its documentation says; the host of
// TwoCopiesCheck.cs loads two of them, each with its own copy of the binding and its own user
// text, and calls them from its threads at once.
using System;
using VelmoraSdk;

public static class TwoCopiesPlugin
{
    static string[] texts;
    static string[] ciphertexts;

    // The user text of this plugin, through the static calls of 1.0, and what it must give.
    public static void Start(string user, string[] pluginTexts, string[] expected)
    {
        Velmora.SetUserText(user);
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
                string ciphertext = Velmora.Encrypt(texts[k]);
                if (ciphertext != ciphertexts[k] || Velmora.Decrypt(ciphertext) != texts[k])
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
