// Every result code as the exception class a host catches: from the real library where its
// inputs can give it, and for every code from a library that fails on demand (loaded into a
// copy of the binding of its own, so that this process's real library stays as it is).
using System;
using Xunit;

namespace VelmoraSdk.Tests;

public class ErrorTests
{
    static readonly string Block = new('0', 32);

    static string CiphertextOf(string text)
    {
        using var key = new VelmoraKey("errors");
        return key.Encrypt(text);
    }

    public static readonly TheoryData<string, Func<object>, Type, VelmoraResult, string> RealLibrary = new()
    {
        { "an empty user text", () => new VelmoraKey(""), typeof(VelmoraRefusedException), VelmoraResult.Refused, "empty" },
        { "an empty user text as bytes", () => new VelmoraKey(Array.Empty<byte>()), typeof(VelmoraRefusedException), VelmoraResult.Refused, "empty" },
        { "a text of 4097 bytes", () => new VelmoraKey("u").Encrypt(new string('a', 4097)), typeof(VelmoraRefusedException), VelmoraResult.Refused, "4097 bytes" },
        { "a text of 4098 bytes in two-byte characters", () => new VelmoraKey("u").Encrypt(new string('ü', 2049)), typeof(VelmoraRefusedException), VelmoraResult.Refused, "4098 bytes" },
        { "a ciphertext of 8225 characters", () => new VelmoraKey("u").Decrypt(new string('0', 8225)), typeof(VelmoraRefusedException), VelmoraResult.Refused, "8225 characters" },
        { "a text with a zero byte", () => new VelmoraKey("u").Encrypt("a\0b"), typeof(VelmoraZeroByteException), VelmoraResult.ZeroByte, "zero byte" },
        { "bytes with a zero byte", () => new VelmoraKey("u").Encrypt(new byte[] { 97, 0, 98 }), typeof(VelmoraZeroByteException), VelmoraResult.ZeroByte, "zero byte" },
        { "a user text with a zero byte", () => new VelmoraKey("a\0b"), typeof(VelmoraZeroByteException), VelmoraResult.ZeroByte, "zero byte" },
        { "a ciphertext with a zero byte", () => new VelmoraKey("u").Decrypt(Block + "\0" + Block), typeof(VelmoraZeroByteException), VelmoraResult.ZeroByte, "zero byte" },
        { "ZZ", () => new VelmoraKey("u").Decrypt("ZZ"), typeof(VelmoraNotCiphertextException), VelmoraResult.NotCiphertext, "not a ciphertext" },
        { "an odd length", () => new VelmoraKey("errors").Decrypt(CiphertextOf("x").Substring(1)), typeof(VelmoraNotCiphertextException), VelmoraResult.NotCiphertext, "not a ciphertext" },
        { "half a block", () => new VelmoraKey("u").Decrypt(Block.Substring(16)), typeof(VelmoraNotCiphertextException), VelmoraResult.NotCiphertext, "not a ciphertext" },
        { "a block and a digit", () => new VelmoraKey("errors").Decrypt(CiphertextOf("x") + "0"), typeof(VelmoraNotCiphertextException), VelmoraResult.NotCiphertext, "not a ciphertext" },
        { "static calls before a user text, in a copy of their own", () => new BindingCopy("fresh").StaticEncrypt("x"), typeof(VelmoraNotReadyException), VelmoraResult.NotReady, "set a user text first" },
    };

    [Theory]
    [MemberData(nameof(RealLibrary))]
    public void TheRealLibrarysRefusals(string what, Func<object> call, Type type, VelmoraResult result, string said)
    {
        Exception e = Record.Exception(call) ?? throw new Xunit.Sdk.XunitException(what + ": no exception");
        if (e.GetType().Assembly != typeof(VelmoraKey).Assembly)
        {
            // An exception of the other copy: the same class and code, by name.
            Assert.Equal((type.Name, (int)result), BindingCopy.Outcome(e));
        }
        else
        {
            Assert.IsType(type, e);
            Assert.Equal(result, ((VelmoraException)e).Result);
        }
        Assert.Contains(said, e.Message, StringComparison.OrdinalIgnoreCase);
    }

    // Only in the run where the stand-in has no identifier to give (dotnet_core_test.sh).
    [Fact]
    [Trait("Category", "NoDevice")]
    public void NoDeviceIdentifierIsNotReady()
    {
        Assert.True(Native.NoDevice, "run with VELMORA_TEST_DEVICE_RESULT=1 alone");
        var e = Assert.Throws<VelmoraNotReadyException>(() => new VelmoraKey("u"));
        Assert.Equal(VelmoraResult.NotReady, e.Result);
        Assert.StartsWith("KVX_CreateKey: ", e.Message);
        Assert.Contains("device identifier", e.Message);
        Assert.Throws<VelmoraNotReadyException>(() => Velmora.SetUserText("u"));
    }

    [Fact]
    public void StrictlyOnlyThisKeysCiphertextsLenientlyAnything()
    {
        using var key = new VelmoraKey("u");
        Assert.Throws<VelmoraNotCiphertextException>(() => key.Decrypt("ZZ"));
        // Leniently anything decrypts, to bytes that are seldom UTF-8: DecryptBytes gives them.
        Assert.True(key.DecryptBytes("ZZ", false).Length <= 16);
        key.DecryptBytes(Block.Substring(1), false);
    }

    // function failing, its code, then the class a host sees from making a key, encrypting and
    // decrypting (null: the call succeeds). A code the binding does not know is a plain VelmoraException.
    public static readonly TheoryData<string, int, string?, string?, string?> Failing = new()
    {
        { "KVX_CreateKey", 1, "VelmoraNotReadyException", null, null },
        { "KVX_CreateKey", 2, "VelmoraRefusedException", null, null },
        { "KVX_CreateKey", 3, "VelmoraOutOfMemoryException", null, null },
        { "KVX_CreateKey", 5, "VelmoraZeroByteException", null, null },
        { "KVX_CreateKey", 99, "VelmoraException", null, null },
        { "KVX_EncodeWithKey", 1, null, "VelmoraNotReadyException", null },
        { "KVX_EncodeWithKey", 2, null, "VelmoraRefusedException", null },
        { "KVX_EncodeWithKey", 3, null, "VelmoraOutOfMemoryException", null },
        { "KVX_EncodeWithKey", 4, null, "VelmoraBufferTooSmallException", null },
        { "KVX_EncodeWithKey", 5, null, "VelmoraZeroByteException", null },
        { "KVX_EncodeWithKey", 7, null, "VelmoraNotAKeyException", null },
        { "KVX_EncodeWithKey", 99, null, "VelmoraException", null },
        { "KVX_DecodeWithKey", 2, null, null, "VelmoraRefusedException" },
        { "KVX_DecodeWithKey", 3, null, null, "VelmoraOutOfMemoryException" },
        { "KVX_DecodeWithKey", 4, null, null, "VelmoraBufferTooSmallException" },
        { "KVX_DecodeWithKey", 5, null, null, "VelmoraZeroByteException" },
        { "KVX_DecodeWithKey", 6, null, null, "VelmoraNotCiphertextException" },
        { "KVX_DecodeWithKey", 7, null, null, "VelmoraNotAKeyException" },
        { "KVX_DecodeWithKey", 42, null, null, "VelmoraException" },
        { "none", 0, null, null, null },
    };

    static BindingCopy? failingCopy;

    [Theory]
    [MemberData(nameof(Failing))]
    public void EveryCodeAsItsClass(string function, int code, string? create, string? encrypt, string? decrypt)
    {
        BindingCopy copy = failingCopy ??= new BindingCopy("failing", Native.FailingLibrary);
        Native.SetFailure(function + ":" + code);
        try
        {
            object? key = null;
            Check(create, code, "KVX_CreateKey", () => key = copy.NewKey("u"));
            if (key == null)
                return;
            Check(encrypt, code, "KVX_EncodeWithKey", () => copy.Encrypt(key, "x"));
            Check(decrypt, code, "KVX_DecodeWithKey", () => copy.Decrypt(key, Block));
            // Nothing stays behind: the same again.
            Check(encrypt, code, "KVX_EncodeWithKey", () => copy.Encrypt(key, "x"));
            copy.Dispose(key);
        }
        finally
        {
            Native.SetFailure(null);
        }
    }

    static void Check(string? expected, int code, string call, Action act)
    {
        Exception? e = Record.Exception(act);
        if (expected == null)
        {
            Assert.Null(e);
            return;
        }
        Assert.NotNull(e);
        Assert.Equal((expected, code), BindingCopy.Outcome(e!));
        Assert.StartsWith(call + ": ", e!.Message);
    }
}
