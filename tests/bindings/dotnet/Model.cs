// An independent model of the ciphertext format (docs/FORMAT.md) on System.Security.Cryptography:
// SHA-256 of device identifier, "quvek" and user text; the AES-256 key and the CBC vector are the
// ASCII codes of the digest's lower-case hexadecimal digits 1-32 and 33-48; the text with zero
// bytes up to the next whole block (always at least one), no other padding; upper-case hex.
using System;
using System.Linq;
using System.Security.Cryptography;
using System.Text;

namespace VelmoraSdk.Tests;

static class Model
{
    static Aes Cipher(string device, byte[] user, out byte[] iv)
    {
        byte[] material = Encoding.ASCII.GetBytes(device).Concat(Encoding.ASCII.GetBytes("quvek")).Concat(user).ToArray();
        string digest = Convert.ToHexString(SHA256.HashData(material)).ToLowerInvariant();
        var aes = Aes.Create();
        aes.Key = Encoding.ASCII.GetBytes(digest.Substring(0, 32));
        iv = Encoding.ASCII.GetBytes(digest.Substring(32, 16));
        return aes;
    }

    public static string Encrypt(string device, byte[] user, byte[] text)
    {
        using Aes aes = Cipher(device, user, out byte[] iv);
        byte[] stream = new byte[16 * (text.Length / 16 + 1)];
        text.CopyTo(stream, 0);
        return Convert.ToHexString(aes.EncryptCbc(stream, iv, PaddingMode.None));
    }

    public static byte[] Decrypt(string device, byte[] user, string ciphertext)
    {
        using Aes aes = Cipher(device, user, out byte[] iv);
        byte[] stream = aes.DecryptCbc(Convert.FromHexString(ciphertext), iv, PaddingMode.None);
        int end = Array.IndexOf(stream, (byte)0);
        return stream.Take(end < 0 ? stream.Length : end).ToArray();
    }
}
