// Another copy of the binding in this process: Velmora.Net.dll loaded again into an
// AssemblyLoadContext of its own, as a plugin host loads each plugin's. Its types are not
// this assembly's, so it is driven through reflection. With a library file given, the copy's
// imports go to that file (a resolver set before the binding sets its own); else the binding
// resolves libVelmora.so.1 itself, as in every host.
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Runtime.Loader;

namespace VelmoraSdk.Tests;

sealed class BindingCopy
{
    readonly Assembly assembly;
    readonly Type key;
    readonly Type statics;

    public BindingCopy(string name, string? library = null)
    {
        var context = new AssemblyLoadContext(name);
        assembly = context.LoadFromAssemblyPath(typeof(VelmoraKey).Assembly.Location);
        if (assembly == typeof(VelmoraKey).Assembly)
            throw new InvalidOperationException("the copy is the default context's binding");
        if (library != null)
        {
            // The real library first, by the name the binding resolves: loaded after a file of
            // the same soname, the loader would hand out that one for the name.
            _ = Velmora.LibraryVersion;
            IntPtr handle = NativeLibrary.Load(library);
            NativeLibrary.SetDllImportResolver(assembly, (name, _, _) => name == "Velmora" ? handle : IntPtr.Zero);
        }
        key = assembly.GetType("VelmoraSdk.VelmoraKey", true)!;
        statics = assembly.GetType("VelmoraSdk.Velmora", true)!;
    }

    static object? Call(Func<object?> call)
    {
        try
        {
            return call();
        }
        catch (TargetInvocationException e) when (e.InnerException != null)
        {
            System.Runtime.ExceptionServices.ExceptionDispatchInfo.Capture(e.InnerException).Throw();
            throw;
        }
    }

    public object NewKey(string user) => Call(() => Activator.CreateInstance(key, user))!;

    public string Encrypt(object of, string text) =>
        (string)Call(() => key.GetMethod("Encrypt", new[] { typeof(string) })!.Invoke(of, new object[] { text }))!;

    public string Decrypt(object of, string ciphertext) =>
        (string)Call(() => key.GetMethod("Decrypt", new[] { typeof(string) })!.Invoke(of, new object[] { ciphertext }))!;

    public void Dispose(object of) => Call(() => key.GetMethod("Dispose")!.Invoke(of, null));

    public void SetUserText(string user) =>
        Call(() => statics.GetMethod("SetUserText", new[] { typeof(string) })!.Invoke(null, new object[] { user }));

    public string StaticEncrypt(string text) =>
        (string)Call(() => statics.GetMethod("Encrypt", new[] { typeof(string) })!.Invoke(null, new object[] { text }))!;

    public string StaticDecrypt(string ciphertext) =>
        (string)Call(() => statics.GetMethod("Decrypt", new[] { typeof(string) })!.Invoke(null, new object[] { ciphertext }))!;

    public int LibraryVersion => (int)Call(() => statics.GetProperty("LibraryVersion")!.GetValue(null))!;

    // An exception of the copy as (its class's name, its Result code).
    public static (string Class, int Result) Outcome(Exception e) =>
        (e.GetType().Name, (int)e.GetType().GetProperty("Result")!.GetValue(e)!);
}
