// What the tests reach past the binding: the tests' stand-in device identity library (the
// libMareth.so.1 that the build's libVelmora.so.1 loads), the C library's environment (which
// the library that fails on demand reads), and the settings the test script gives.
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace VelmoraSdk.Tests;

static partial class Native
{
    // Already loaded by the library: the same one, so its identity is the library's.
    const string Stub = "libMareth.so.1";

    [LibraryImport(Stub, StringMarshalling = StringMarshalling.Utf16)]
    private static partial void MarethStub_SetIdentifier(string units);

    [LibraryImport(Stub)]
    private static partial void MarethStub_SetResult(int value);

    [LibraryImport("libc", StringMarshalling = StringMarshalling.Utf8)]
    private static partial int setenv(string name, string value, int overwrite);

    [LibraryImport("libc", StringMarshalling = StringMarshalling.Utf8)]
    private static partial int unsetenv(string name);

    // The library reads the device identifier once a process: this one, set before any test
    // runs (VELMORA_TEST_DEVICE, else the format's worked example), with the stand-in's result
    // VELMORA_TEST_DEVICE_RESULT (0 unless given: 1 makes it a machine without one).
    internal static readonly string Device =
        Environment.GetEnvironmentVariable("VELMORA_TEST_DEVICE") ?? "7806f85a-1b1a-453d-bb46-ca72aea6893a";

    internal static bool NoDevice => Environment.GetEnvironmentVariable("VELMORA_TEST_DEVICE_RESULT") is string r && r != "0";

    [ModuleInitializer]
    internal static void SetDevice()
    {
        MarethStub_SetIdentifier(Device);
        MarethStub_SetResult(NoDevice ? 1 : 0);
    }

    // The C library's own environment: Environment.SetEnvironmentVariable changes only .NET's copy.
    internal static void SetFailure(string? setting)
    {
        if (setting == null)
            unsetenv("VELMORA_FAIL");
        else
            setenv("VELMORA_FAIL", setting, 1);
    }

    internal static string Setting(string name) =>
        Environment.GetEnvironmentVariable(name) ??
        throw new InvalidOperationException(name + " is not set: run these tests through tests/bindings/dotnet_core_test.sh");

    // The library that fails the function VELMORA_FAIL names with its code (failing_library.c).
    internal static string FailingLibrary => Setting("VELMORA_FAILING_LIBRARY");
}
