// Velmora for .NET: the library's five functions for C# hosts, in one file that a project adds
// to its sources. The same file builds for .NET Framework 4 (and mono) and for .NET 6 and later.
//
//     using VelmoraSdk;
//     Velmora.SetUserText("alice");
//     string ciphertext = Velmora.Encrypt("Grüße");
//     string text = Velmora.Decrypt(ciphertext);
//
// Texts cross as UTF-8 bytes that this file encodes itself, never as a marshalled string:
// DllImport would pass a string in the ANSI code page on Windows, and another code page gives
// another ciphertext of the same non-ASCII text. Each encrypt and decrypt is kept together with
// its getter under a lock of this class, since the library keeps only the process's last
// result of each direction. Any result but OK is a VelmoraException.
//
// Where the library must lie: on Windows, Velmora.dll with LibMareth.dll beside the program
// (or on the DLL search path). On Linux, libVelmora.so.1 where the system's loader finds it
// (the runtime files of the package, or LD_LIBRARY_PATH): on .NET 6 and later this class
// resolves the name itself; under mono, the program's configuration file maps it (add App.config
// to the project, which the build copies beside the program as PROGRAM.exe.config, or add its
// dllmap line to the App.config the project has). Do not name the assembly this file is built into Velmora.dll: on
// Windows the runtime could then take it for the native library.
using System;
using System.Runtime.InteropServices;
using System.Text;
#if NETCOREAPP3_0_OR_GREATER
using System.Reflection;
#endif

namespace VelmoraSdk
{
    // The library's result codes. A code that a later library may add comes through as its value.
    public enum VelmoraResult
    {
        Ok = 0,
        NotReady = 1,
        Refused = 2,
        OutOfMemory = 3,
    }

    // A result other than Ok; the message says what to do about it.
    public sealed class VelmoraException : Exception
    {
        public VelmoraException(VelmoraResult result, string call)
            : base(call + ": " + Describe(result))
        {
            Result = result;
        }

        public VelmoraResult Result { get; private set; }

        static string Describe(VelmoraResult result)
        {
            switch (result)
            {
                case VelmoraResult.NotReady:
                    return "not ready: set a user text first (Velmora.SetUserText), and make sure this machine " +
                           "has a device identifier (`velmora device-id` prints it)";
                case VelmoraResult.Refused:
                    return "refused: the user text is empty, the text is over 4096 bytes or the ciphertext " +
                           "over 8224 characters, or the text holds a zero byte";
                case VelmoraResult.OutOfMemory:
                    return "memory ran out inside the library; nothing changed, the call may be tried again";
                default:
                    return "result " + (int)result + ", unknown to this binding: is the library newer than it?";
            }
        }
    }

    public static class Velmora
    {
        public const int MaxTextBytes = 4096;
        public const int MaxCiphertextLength = 8224;

        const string Library = "Velmora";
        const string LinuxLibrary = "libVelmora.so.1";

        static readonly object EncodeLock = new object();
        static readonly object DecodeLock = new object();
        // Strict: a string with a lone surrogate is refused rather than silently changed.
        static readonly UTF8Encoding Utf8 = new UTF8Encoding(false, true);

#if NETCOREAPP3_0_OR_GREATER
        static Velmora()
        {
            try
            {
                NativeLibrary.SetDllImportResolver(typeof(Velmora).Assembly, Resolve);
            }
            catch (InvalidOperationException)
            {
                // The assembly has a resolver of its own already: the host decides where the library lies.
            }
        }

        static IntPtr Resolve(string name, Assembly assembly, DllImportSearchPath? searchPath)
        {
            IntPtr handle = IntPtr.Zero;
            if (name == Library && !RuntimeInformation.IsOSPlatform(OSPlatform.Windows))
                NativeLibrary.TryLoad(LinuxLibrary, assembly, searchPath, out handle);
            return handle;
        }
#endif

        // Sets the user text that, with the device identifier, makes the key.
        public static void SetUserText(string userText)
        {
            SetUserText(Encode(userText, "userText"));
        }

        // The user text as UTF-8 bytes.
        public static void SetUserText(byte[] utf8UserText)
        {
            byte[] terminated = Terminated(utf8UserText, "utf8UserText", "KVX_SetUserInfo");
            Check(Call(() => Native.KVX_SetUserInfo(terminated)), "KVX_SetUserInfo");
        }

        // Encrypts a text of up to MaxTextBytes bytes as UTF-8 into upper-case hexadecimal.
        public static string Encrypt(string text)
        {
            return Encrypt(Encode(text, "text"));
        }

        // Encrypts a text given as its UTF-8 bytes.
        public static string Encrypt(byte[] utf8Text)
        {
            byte[] terminated = Terminated(utf8Text, "utf8Text", "KVX_EncodeAESCBC");
            byte[] ciphertext = RunAndGet(EncodeLock, terminated, Native.KVX_EncodeAESCBC, "KVX_EncodeAESCBC",
                                          Native.KVX_GetEncodedData, "KVX_GetEncodedData");
            return Encoding.ASCII.GetString(ciphertext);
        }

        // Decrypts a ciphertext (either case) into the text. A ciphertext made under another key
        // gives meaningless text, not an error; bytes that are not UTF-8 become U+FFFD.
        public static string Decrypt(string ciphertext)
        {
            return Encoding.UTF8.GetString(DecryptBytes(ciphertext));
        }

        // Decrypts a ciphertext into the text's bytes, as they are.
        public static byte[] DecryptBytes(string ciphertext)
        {
            byte[] terminated = Terminated(Encode(ciphertext, "ciphertext"), "ciphertext", "KVX_DecodeAESCBC");
            return RunAndGet(DecodeLock, terminated, Native.KVX_DecodeAESCBC, "KVX_DecodeAESCBC",
                             Native.KVX_GetDecodedData, "KVX_GetDecodedData");
        }

        delegate int Run(out int length, byte[] input);
        delegate int Get(byte[] buffer);

        static byte[] RunAndGet(object gate, byte[] input, Run run, string runName, Get get, string getName)
        {
            byte[] buffer;
            int length = 0;
            lock (gate)
            {
                Check(Call(() => run(out length, input)), runName);
                // The length counts the terminating zero byte.
                buffer = new byte[Math.Max(length, 1)];
                Check(Call(() => get(buffer)), getName);
            }
            byte[] result = new byte[buffer.Length - 1];
            Array.Copy(buffer, result, result.Length);
            return result;
        }

        static byte[] Encode(string text, string parameter)
        {
            if (text == null)
                throw new ArgumentNullException(parameter);
            return Utf8.GetBytes(text);
        }

        // The library reads up to the first zero byte: a text holding one would be cut there and
        // come back shorter, so it is refused here instead.
        static byte[] Terminated(byte[] bytes, string parameter, string call)
        {
            if (bytes == null)
                throw new ArgumentNullException(parameter);
            if (Array.IndexOf(bytes, (byte)0) >= 0)
                throw new VelmoraException(VelmoraResult.Refused, call);
            byte[] terminated = new byte[bytes.Length + 1];
            Array.Copy(bytes, terminated, bytes.Length);
            return terminated;
        }

        static void Check(int result, string call)
        {
            if (result != (int)VelmoraResult.Ok)
                throw new VelmoraException((VelmoraResult)result, call);
        }

        static int Call(Func<int> call)
        {
            try
            {
                return call();
            }
            catch (DllNotFoundException e)
            {
                throw new DllNotFoundException(
                    "Velmora: the library was not found. On Windows, Velmora.dll and LibMareth.dll must lie " +
                    "beside the program; on Linux, libVelmora.so.1 where the system's loader finds it, and " +
                    "under mono PROGRAM.exe.config needs the dllmap line of the binding's App.config.",
                    e);
            }
        }

        static class Native
        {
            // Cdecl and exact names on every platform; buffers are byte arrays, which the runtime
            // pins and passes as pointers without converting anything.
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
            internal static extern int KVX_SetUserInfo(byte[] userText);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
            internal static extern int KVX_EncodeAESCBC(out int length, byte[] text);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
            internal static extern int KVX_GetEncodedData([Out] byte[] buffer);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
            internal static extern int KVX_DecodeAESCBC(out int length, byte[] hexText);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
            internal static extern int KVX_GetDecodedData([Out] byte[] buffer);
        }
    }
}
