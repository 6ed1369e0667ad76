// Round trips through the package's binding: prints the ciphertext of each argument after the
// first (the user text), one a line, after reading each back.
using System;
using VelmoraSdk;

if (args.Length < 1)
{
    Console.Error.WriteLine("usage: Consumer USER_TEXT TEXT...");
    return 2;
}
using var key = new VelmoraKey(args[0]);
for (int i = 1; i < args.Length; i++)
{
    string ciphertext = key.Encrypt(args[i]);
    if (key.Decrypt(ciphertext) != args[i])
    {
        Console.Error.WriteLine("FAILED: the round trip of " + args[i]);
        return 1;
    }
    Console.WriteLine(ciphertext);
}
return 0;
