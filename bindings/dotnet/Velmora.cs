// Velmora for .NET: the library's keys for C# hosts, in one file that a project adds to its
// sources. The same file builds for .NET Framework 4 (and mono) and for .NET 6 and later.
//
//     using VelmoraSdk;
//     using (var key = new VelmoraKey("alice"))
//     {
//         string ciphertext = key.Encrypt("Grüße");
//         string text = key.Decrypt(ciphertext);
//     }
//
// A VelmoraKey is made once from its user text and never changes: any number of threads may use
// one key, and any number of keys may live at once, with no lock here or in the library, and
// nothing they do touches another user of the library in the same process (another assembly
// that compiles this file in, a plugin in C++). Disposing a key wipes its material in the
// library (a key that is never disposed goes with its finalizer); a disposed key's calls throw
// ObjectDisposedException. The static calls of 1.0 (Velmora.SetUserText, Encrypt, Decrypt)
// remain, over a key that SetUserText makes.
//
// Texts cross as UTF-8 bytes that this file encodes itself, never as a marshalled string:
// DllImport would pass a string in the ANSI code page on Windows, and another code page gives
// another ciphertext of the same non-ASCII text. Decrypt takes only ciphertexts of its key
// unless told strict: false. Any result but OK throws the VelmoraException subclass for its code,
// whose message names what was refused.
//
// Where the library must lie: on Windows, Velmora.dll with LibMareth.dll beside the program
// (or on the DLL search path). On Linux, libVelmora.so.1 where the system's loader finds it
// (the runtime files of the package, or LD_LIBRARY_PATH): on .NET 6 and later this file
// resolves the name itself; under mono, the program's configuration file maps it (add App.config
// to the project, which the build copies beside the program as PROGRAM.exe.config, or add its
// dllmap line to the App.config the project has; a plugin assembly needs it as PLUGIN.dll.config).
// Do not name the assembly this file is built into Velmora.dll: on Windows the runtime could
// then take it for the native library.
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
        BufferTooSmall = 4,
        ZeroByte = 5,
        NotCiphertext = 6,
        NotAKey = 7,
    }

    // A result other than Ok; the message says what was refused, or what to do about it. Each
    // code has a subclass of its own.
    public class VelmoraException : Exception
    {
        public VelmoraException(VelmoraResult result, string call)
            : this(result, call, null)
        {
        }

        public VelmoraException(VelmoraResult result, string call, string detail)
            : base(call + ": " + (detail ?? Describe(result)))
        {
            Result = result;
        }

        public VelmoraResult Result { get; private set; }

        // The exception of a code's own class.
        internal static VelmoraException For(int result, string call, string detail)
        {
            switch ((VelmoraResult)result)
            {
                case VelmoraResult.NotReady: return new VelmoraNotReadyException(call, detail);
                case VelmoraResult.Refused: return new VelmoraRefusedException(VelmoraResult.Refused, call, detail);
                case VelmoraResult.OutOfMemory: return new VelmoraOutOfMemoryException(call);
                case VelmoraResult.BufferTooSmall: return new VelmoraBufferTooSmallException(call);
                case VelmoraResult.ZeroByte: return new VelmoraZeroByteException(call, detail);
                case VelmoraResult.NotCiphertext: return new VelmoraNotCiphertextException(call);
                case VelmoraResult.NotAKey: return new VelmoraNotAKeyException(call);
                default: return new VelmoraException((VelmoraResult)result, call, detail);
            }
        }

        static string Describe(VelmoraResult result)
        {
            switch (result)
            {
                case VelmoraResult.NotReady:
                    return "not ready: this machine has no device identifier (`velmora device-id` says why), " +
                           "or no user text was set yet (Velmora.SetUserText)";
                case VelmoraResult.Refused:
                    return "refused: the user text is empty, the text is over 4096 bytes or the ciphertext " +
                           "over 8224 characters";
                case VelmoraResult.OutOfMemory:
                    return "memory ran out inside the library; nothing changed, the call may be tried again";
                case VelmoraResult.BufferTooSmall:
                    return "the library asked for a larger buffer twice: is it the library this binding is for?";
                case VelmoraResult.ZeroByte:
                    return "refused: the text holds a zero byte";
                case VelmoraResult.NotCiphertext:
                    return "not a ciphertext of this key: not whole blocks of 32 hexadecimal digits, or made " +
                           "under another key or damaged (Decrypt(ciphertext, strict: false) reads it anyway)";
                case VelmoraResult.NotAKey:
                    return "the key is not alive in the library (its state was released at exit)";
                default:
                    return "result " + (int)result + ", unknown to this binding: is the library newer than it?";
            }
        }
    }

    public sealed class VelmoraNotReadyException : VelmoraException
    {
        public VelmoraNotReadyException(string call, string detail) : base(VelmoraResult.NotReady, call, detail) { }
    }

    public class VelmoraRefusedException : VelmoraException
    {
        public VelmoraRefusedException(VelmoraResult result, string call, string detail) : base(result, call, detail) { }
    }

    // A refusal of its own code: the text holds a zero byte, which would end it on the way back.
    public sealed class VelmoraZeroByteException : VelmoraRefusedException
    {
        public VelmoraZeroByteException(string call, string detail) : base(VelmoraResult.ZeroByte, call, detail) { }
    }

    public sealed class VelmoraOutOfMemoryException : VelmoraException
    {
        public VelmoraOutOfMemoryException(string call) : base(VelmoraResult.OutOfMemory, call) { }
    }

    public sealed class VelmoraBufferTooSmallException : VelmoraException
    {
        public VelmoraBufferTooSmallException(string call) : base(VelmoraResult.BufferTooSmall, call) { }
    }

    public sealed class VelmoraNotCiphertextException : VelmoraException
    {
        public VelmoraNotCiphertextException(string call) : base(VelmoraResult.NotCiphertext, call) { }
    }

    public sealed class VelmoraNotAKeyException : VelmoraException
    {
        public VelmoraNotAKeyException(string call) : base(VelmoraResult.NotAKey, call) { }
    }

    // The library's handle of a key; releasing it destroys the key, which wipes its material.
    // The runtime counts the calls that use a handle, so a key disposed while another thread
    // is inside a call goes when that call is done.
    sealed class VelmoraKeyHandle : SafeHandle
    {
        public VelmoraKeyHandle()
            : base(IntPtr.Zero, true)
        {
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            // Not a key any more only after the library released its state at exit, which wiped it.
            VelmoraNative.KVX_DestroyKey(handle);
            return true;
        }
    }

    // A key made from this machine's device identifier and a user text. Usable from any number
    // of threads at once; dispose it when done.
    public sealed class VelmoraKey : IDisposable
    {
        readonly VelmoraKeyHandle handle;

        public VelmoraKey(string userText)
            : this(Velmora.Utf8Bytes(userText, "userText"))
        {
        }

        // The user text as UTF-8 bytes.
        public VelmoraKey(byte[] utf8UserText)
        {
            if (utf8UserText == null)
                throw new ArgumentNullException("utf8UserText");
            VelmoraKeyHandle made = null;
            int result = Velmora.Call(() => VelmoraNative.KVX_CreateKey(out made, utf8UserText,
                                                                           (UIntPtr)utf8UserText.Length));
            if (result != (int)VelmoraResult.Ok)
            {
                if (made != null)
                    made.Dispose();
                string detail = null;
                if (result == (int)VelmoraResult.NotReady)
                    detail = "not ready: this machine has no device identifier (`velmora device-id` says why)";
                else if (result == (int)VelmoraResult.Refused)
                    detail = "refused: the user text is empty";
                else if (result == (int)VelmoraResult.ZeroByte)
                    detail = "refused: the user text holds a zero byte";
                throw VelmoraException.For(result, "KVX_CreateKey", detail);
            }
            handle = made;
        }

        // Encrypts a text of up to Velmora.MaxTextBytes bytes as UTF-8 into upper-case hexadecimal.
        public string Encrypt(string text)
        {
            return Encrypt(Velmora.Utf8Bytes(text, "text"));
        }

        // Encrypts a text given as its UTF-8 bytes.
        public string Encrypt(byte[] utf8Text)
        {
            if (utf8Text == null)
                throw new ArgumentNullException("utf8Text");
            string refused = "refused: the text is " + utf8Text.Length + " bytes, over the " + Velmora.MaxTextBytes +
                             " a text may have";
            byte[] ciphertext = Run("KVX_EncodeWithKey", utf8Text, (utf8Text.Length / 16 + 1) * 32 + 1, refused,
                                    (byte[] buffer, out UIntPtr length) =>
                                        VelmoraNative.KVX_EncodeWithKey(handle, utf8Text, (UIntPtr)utf8Text.Length,
                                                                        buffer, (UIntPtr)buffer.Length, out length));
            return Encoding.ASCII.GetString(ciphertext);
        }

        // Decrypts a ciphertext (either case) into the text, strictly: only a ciphertext this
        // key makes is taken, anything else throws VelmoraNotCiphertextException.
        public string Decrypt(string ciphertext)
        {
            return Decrypt(ciphertext, true);
        }

        // strict: false reads any characters two at a time, as the library's five functions do:
        // another key's ciphertext gives meaningless text, not an error; bytes that are not
        // UTF-8 become U+FFFD.
        public string Decrypt(string ciphertext, bool strict)
        {
            return Encoding.UTF8.GetString(DecryptBytes(ciphertext, strict));
        }

        // Decrypts a ciphertext into the text's bytes, as they are.
        public byte[] DecryptBytes(string ciphertext)
        {
            return DecryptBytes(ciphertext, true);
        }

        public byte[] DecryptBytes(string ciphertext, bool strict)
        {
            byte[] hex = Velmora.Utf8Bytes(ciphertext, "ciphertext");
            string refused = "refused: the ciphertext is " + hex.Length + " characters, over the " +
                             Velmora.MaxCiphertextLength + " a ciphertext may have";
            uint flags = strict ? 1u : 0u;
            return Run("KVX_DecodeWithKey", hex, hex.Length / 2 + 17, refused,
                       (byte[] buffer, out UIntPtr length) =>
                           VelmoraNative.KVX_DecodeWithKey(handle, hex, (UIntPtr)hex.Length, flags, buffer,
                                                           (UIntPtr)buffer.Length, out length));
        }

        public void Dispose()
        {
            handle.Dispose();
        }

        delegate int Into(byte[] buffer, out UIntPtr length);

        // One call into a buffer of the size expected, and a second into one of the size the
        // library asks for if that was too small. The result comes without its zero byte.
        static byte[] Run(string call, byte[] input, int size, string refused, Into into)
        {
            int result = 0;
            UIntPtr length = UIntPtr.Zero;
            byte[] buffer = null;
            for (int attempt = 0; attempt < 2; attempt++)
            {
                buffer = new byte[size];
                result = Velmora.Call(() => into(buffer, out length));
                if (result != (int)VelmoraResult.BufferTooSmall)
                    break;
                size = (int)length.ToUInt64();
            }
            if (result != (int)VelmoraResult.Ok)
            {
                string detail = result == (int)VelmoraResult.Refused ? refused
                                : result == (int)VelmoraResult.ZeroByte ? "refused: the input holds a zero byte"
                                                                         : null;
                throw VelmoraException.For(result, call, detail);
            }
            byte[] output = new byte[(int)length.ToUInt64() - 1];
            Array.Copy(buffer, output, output.Length);
            return output;
        }
    }

    // The calls of 1.0, over the key of the last SetUserText.
    public static class Velmora
    {
        public const int MaxTextBytes = 4096;
        public const int MaxCiphertextLength = 8224;

        internal const string Library = "Velmora";
        const string LinuxLibrary = "libVelmora.so.1";

        // Strict: a string with a lone surrogate is refused rather than silently changed.
        static readonly UTF8Encoding Utf8 = new UTF8Encoding(false, true);

        // Replacing the key disposes nothing: a thread still encrypting with the previous one
        // holds it, and its finalizer wipes it once nothing does.
        static volatile VelmoraKey current;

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

        // The loaded library's version as MAJOR * 10000 + MINOR * 100 + PATCH (10000 is 1.0.0).
        public static int LibraryVersion
        {
            get { return Call(() => VelmoraNative.KVX_GetVersion()); }
        }

        // Makes the key of the static Encrypt and Decrypt from a user text. On an error the
        // previous key stays in force.
        public static void SetUserText(string userText)
        {
            current = new VelmoraKey(userText);
        }

        // The user text as UTF-8 bytes.
        public static void SetUserText(byte[] utf8UserText)
        {
            current = new VelmoraKey(utf8UserText);
        }

        public static string Encrypt(string text)
        {
            return Current("Encrypt").Encrypt(text);
        }

        public static string Encrypt(byte[] utf8Text)
        {
            return Current("Encrypt").Encrypt(utf8Text);
        }

        public static string Decrypt(string ciphertext)
        {
            return Current("Decrypt").Decrypt(ciphertext);
        }

        public static string Decrypt(string ciphertext, bool strict)
        {
            return Current("Decrypt").Decrypt(ciphertext, strict);
        }

        public static byte[] DecryptBytes(string ciphertext)
        {
            return Current("DecryptBytes").DecryptBytes(ciphertext);
        }

        public static byte[] DecryptBytes(string ciphertext, bool strict)
        {
            return Current("DecryptBytes").DecryptBytes(ciphertext, strict);
        }

        static VelmoraKey Current(string call)
        {
            VelmoraKey key = current;
            if (key == null)
                throw new VelmoraNotReadyException(call, "not ready: set a user text first (Velmora.SetUserText)");
            return key;
        }

        internal static byte[] Utf8Bytes(string text, string parameter)
        {
            if (text == null)
                throw new ArgumentNullException(parameter);
            return Utf8.GetBytes(text);
        }

        internal static int Call(Func<int> call)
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
    }

    static class VelmoraNative
    {
        // Cdecl and exact names on every platform; buffers are byte arrays, which the runtime
        // pins and passes as pointers without converting anything; size_t is UIntPtr.
        [DllImport(Velmora.Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int KVX_CreateKey(out VelmoraKeyHandle key, byte[] userText, UIntPtr userTextLength);

        [DllImport(Velmora.Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int KVX_EncodeWithKey(VelmoraKeyHandle key, byte[] text, UIntPtr textLength,
                                                     [Out] byte[] buffer, UIntPtr bufferSize, out UIntPtr length);

        [DllImport(Velmora.Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int KVX_DecodeWithKey(VelmoraKeyHandle key, byte[] hexText, UIntPtr hexLength,
                                                     uint flags, [Out] byte[] buffer, UIntPtr bufferSize,
                                                     out UIntPtr length);

        [DllImport(Velmora.Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int KVX_DestroyKey(IntPtr key);

        [DllImport(Velmora.Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int KVX_GetVersion();
    }
}
