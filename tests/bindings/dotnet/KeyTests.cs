// Keys: what one gives, against the format's worked example and the independent model; the
// static calls over the same key; disposal; what the binding refuses before the library.
using System;
using System.Linq;
using System.Reflection;
using System.Runtime.Versioning;
using System.Text;
using Xunit;

// The stand-in's identifier and the library that fails on demand are the process's: one test at a time.
[assembly: CollectionBehavior(DisableTestParallelization = true)]

namespace VelmoraSdk.Tests;

public class KeyTests
{
    const string User = "Jürgen ключ 鍵";

    [Fact]
    public void TheWorkedExampleOfTheFormat()
    {
        if (Native.Device != "7806f85a-1b1a-453d-bb46-ca72aea6893a")
            return;  // a run on another identifier (the model's cases alone)
        using var key = new VelmoraKey("alice");
        Assert.Equal("0905CFB50588C54F6C99B581E8EA781E", key.Encrypt("Hello, Velmora!"));
        Assert.Equal("59E0599CBC7DF53C00DCC522A9C7581D69B67B9D410C1939D9ED943FDD74550D", key.Encrypt("Sixteen bytes!!!"));
        Assert.Equal("Hello, Velmora!", key.Decrypt("0905cfb50588c54f6c99b581e8ea781e"));
    }

    public static readonly TheoryData<string> Samples = new()
    {
        "", "a", "Hello, Velmora!", "sixteen bytes!!!", "seventeen bytes!!", "Grüße, ça va? Ωμέγα 日本語 🙂",
        new string('z', 4096), string.Concat(Enumerable.Repeat("ü", 2048)), string.Concat(Enumerable.Repeat("🙂", 1023)) + "abcd",
    };

    [Theory]
    [MemberData(nameof(Samples))]
    public void AKeyAsTheModelHasIt(string text)
    {
        byte[] user = Encoding.UTF8.GetBytes(User);
        byte[] bytes = Encoding.UTF8.GetBytes(text);
        string expected = Model.Encrypt(Native.Device, user, bytes);
        using var key = new VelmoraKey(User);
        using var twin = new VelmoraKey(user);
        Assert.Equal(expected, key.Encrypt(text));
        Assert.Equal(expected, key.Encrypt(bytes));
        Assert.Equal(expected, twin.Encrypt(text));
        Assert.Equal(text, key.Decrypt(expected));
        Assert.Equal(text, twin.Decrypt(expected.ToLowerInvariant()));
        Assert.Equal(bytes, key.DecryptBytes(expected));
        Assert.Equal(bytes, key.DecryptBytes(expected, false));

        Velmora.SetUserText(User);
        Assert.Equal(expected, Velmora.Encrypt(text));
        Assert.Equal(text, Velmora.Decrypt(expected));
        Velmora.SetUserText(user);
        Assert.Equal(expected, Velmora.Encrypt(bytes));
        Assert.Equal(bytes, Velmora.DecryptBytes(expected));

        using var other = new VelmoraKey(User + ".");
        Assert.NotEqual(expected, other.Encrypt(text));
    }

    // What a consumer's compiler and trimmer read off the package's assembly for .NET 8.
    [Fact]
    public void TheAssemblyForNet8AsAConsumerSeesIt()
    {
        Assembly assembly = typeof(VelmoraKey).Assembly;
        Assert.Equal(".NETCoreApp,Version=v8.0", assembly.GetCustomAttribute<TargetFrameworkAttribute>()!.FrameworkName);
        Assert.Contains(assembly.GetCustomAttributes<AssemblyMetadataAttribute>(), a => a.Key == "IsTrimmable" && a.Value == "True");
        var context = new NullabilityInfoContext();
        ParameterInfo[] exception = typeof(VelmoraException)
            .GetConstructor(new[] { typeof(VelmoraResult), typeof(string), typeof(string) })!.GetParameters();
        Assert.Equal(NullabilityState.NotNull, context.Create(exception[1]).WriteState);
        Assert.Equal(NullabilityState.Nullable, context.Create(exception[2]).WriteState);
        MethodInfo encrypt = typeof(VelmoraKey).GetMethod("Encrypt", new[] { typeof(string) })!;
        Assert.Equal(NullabilityState.NotNull, context.Create(encrypt.GetParameters()[0]).WriteState);
        Assert.Equal(NullabilityState.NotNull, context.Create(encrypt.ReturnParameter).ReadState);
    }

    [Fact]
    public void TheLibraryVersionIsOfThisMajorVersion()
    {
        int version = Velmora.LibraryVersion;
        Assert.InRange(version, 10000, 19999);
        Assert.Equal(typeof(VelmoraKey).Assembly.GetName().Version!.Major, version / 10000);
    }

    [Fact]
    public void ADisposedKeyRefusesEveryCall()
    {
        var key = new VelmoraKey(User);
        string ciphertext = key.Encrypt("x");
        key.Dispose();
        key.Dispose();
        Action[] calls =
        {
            () => key.Encrypt("x"), () => key.Encrypt(new byte[] { 120 }), () => key.Decrypt(ciphertext),
            () => key.Decrypt(ciphertext, false), () => key.DecryptBytes(ciphertext), () => key.DecryptBytes(ciphertext, false),
        };
        foreach (Action call in calls)
            Assert.Throws<ObjectDisposedException>(call);
    }

    public static readonly TheoryData<string, Action> NullArguments = new()
    {
        { "userText", () => new VelmoraKey((string)null!) },
        { "utf8UserText", () => new VelmoraKey((byte[])null!) },
        { "text", () => new VelmoraKey(User).Encrypt((string)null!) },
        { "utf8Text", () => new VelmoraKey(User).Encrypt((byte[])null!) },
        { "ciphertext", () => new VelmoraKey(User).Decrypt(null!) },
        { "ciphertext", () => new VelmoraKey(User).DecryptBytes(null!, false) },
        { "userText", () => Velmora.SetUserText((string)null!) },
    };

    [Theory]
    [MemberData(nameof(NullArguments))]
    public void NullIsRefusedByName(string parameter, Action call)
    {
        Assert.Equal(parameter, Assert.Throws<ArgumentNullException>(call).ParamName);
    }

    // Built at run time: a lone surrogate in an attribute's string would not survive the compiler.
    [Fact]
    public void ALoneSurrogateIsRefusedNotChanged()
    {
        using var key = new VelmoraKey(User);
        foreach (string text in new[] { "\ud800 a lone high surrogate", "a lone low surrogate \udc00", "\udc00\ud800", "\ud83d" })
        {
            Assert.Equal(text.Length > 1 ? text.Length : 1, text.Length);
            Assert.ThrowsAny<ArgumentException>(() => key.Encrypt(text));
            Assert.ThrowsAny<ArgumentException>(() => new VelmoraKey(text));
            Assert.ThrowsAny<ArgumentException>(() => Velmora.SetUserText(text));
        }
    }
}
