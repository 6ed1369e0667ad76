// The .NET 6 part of the binding (its library resolver), built and run under mono: mono has no
// NativeLibrary, so this file brings one with the same signatures that records the resolver and
// loads what it is asked for by dlopen.
using System;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using VelmoraSdk;

namespace System.Runtime.InteropServices
{
    public delegate IntPtr DllImportResolver(string libraryName, Assembly assembly, DllImportSearchPath? searchPath);

    public static class NativeLibrary
    {
        public static DllImportResolver Resolver;
        public static int Registrations;

        public static void SetDllImportResolver(Assembly assembly, DllImportResolver resolver)
        {
            if (assembly == null || resolver == null)
                throw new ArgumentNullException();
            Registrations++;
            Resolver = resolver;
        }

        [DllImport("libdl.so.2")]
        static extern IntPtr dlopen(string file, int mode);

        public static bool TryLoad(string libraryName, Assembly assembly, DllImportSearchPath? searchPath, out IntPtr handle)
        {
            handle = dlopen(libraryName, 2);
            return handle != IntPtr.Zero;
        }
    }
}

static class ResolverCheck
{
    static int Main()
    {
        RuntimeHelpers.RunClassConstructor(typeof(Velmora).TypeHandle);
        DllImportResolver resolver = NativeLibrary.Resolver;
        if (NativeLibrary.Registrations != 1 || resolver == null)
        {
            Console.Error.WriteLine("FAILED: the binding registered no resolver");
            return 1;
        }
        Assembly assembly = typeof(Velmora).Assembly;
        if (resolver("Velmora", assembly, null) == IntPtr.Zero)
        {
            Console.Error.WriteLine("FAILED: the resolver did not load libVelmora.so.1");
            return 1;
        }
        if (resolver("SomethingElse", assembly, null) != IntPtr.Zero)
        {
            Console.Error.WriteLine("FAILED: the resolver answered for another library");
            return 1;
        }
        Console.WriteLine("the resolver loads libVelmora.so.1 for Velmora and leaves other names alone");
        return 0;
    }
}
