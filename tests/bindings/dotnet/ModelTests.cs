// The library against the independent model: a text of every length from 0 to 4096 bytes, each
// of a script drawn at random, under user texts drawn too (dotnet_core_test.sh runs this again
// under other device identifiers); and the library's ciphertexts read back by the model. The
// seed is fixed: a failure names its case.
using System;
using System.Text;
using Xunit;

namespace VelmoraSdk.Tests;

public class ModelTests
{
    [Fact]
    public void EveryLengthInEveryScript()
    {
        var random = new Random(20270105);
        string device = Native.Device;
        for (int length = 0; length <= Velmora.MaxTextBytes; length++)
        {
            Script script = (Script)random.Next(5);
            string user = Texts.Make(random, random.Next(1, 80), (Script)random.Next(5));
            string text = Texts.Make(random, length, script);
            byte[] userBytes = Encoding.UTF8.GetBytes(user);
            string expected = Model.Encrypt(device, userBytes, Encoding.UTF8.GetBytes(text));
            using var key = new VelmoraKey(user);
            string ciphertext = key.Encrypt(text);
            string where = "length " + length + ", " + script + ", device " + device;
            Assert.True(expected == ciphertext, where + ": the library's ciphertext is not the model's");
            Assert.True(ciphertext.Length == 32 * (length / 16 + 1), where + ": " + ciphertext.Length + " characters");
            Assert.True(key.Decrypt(ciphertext) == text, where + ": the library does not read its own ciphertext back");
            Assert.True(Encoding.UTF8.GetString(Model.Decrypt(device, userBytes, ciphertext)) == text,
                        where + ": the model does not read the library's ciphertext");
        }
    }
}
