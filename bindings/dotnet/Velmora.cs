// Velmora for .NET: the library's keys for C# hosts. The NuGet package Velmora.Net holds this
// file built as Velmora.Net.dll (Velmora.Net.csproj) and the native library for each platform
// (see README.md beside it); a project may instead add this one file to its sources. The same
// file builds for .NET Framework 4 (and mono), .NET Standard 2.0 and .NET 6 and later.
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
// another ciphertext of the same non-ASCII text. Nothing is replaced on the way: Decrypt throws
// VelmoraRefusedException for a text whose bytes are not UTF-8, which DecryptBytes gives as they
// are, and a string with a lone surrogate throws the encoder's ArgumentException. Decrypt takes
// only ciphertexts of its key unless told strict: false. Any result but OK throws the VelmoraException subclass for its code,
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
#if VELMORA_NULLABLE
using System.Diagnostics.CodeAnalysis;
#endif
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
#if !NET8_0_OR_GREATER
using System.Runtime.Serialization;
#endif
using System.Text;
#if NETCOREAPP3_0_OR_GREATER
using System.Reflection;
#endif

namespace VelmoraSdk
{
    /// <summary>The library's result codes. A code that a later library may add comes through as its value.</summary>
    public enum VelmoraResult
    {
        /// <summary>Done.</summary>
        Ok = 0,
        /// <summary>No device identifier on this machine, or no user text set yet.</summary>
        NotReady = 1,
        /// <summary>An empty user text, a text over 4096 bytes or a ciphertext over 8224 characters.</summary>
        Refused = 2,
        /// <summary>Memory ran out inside the library; nothing changed.</summary>
        OutOfMemory = 3,
        /// <summary>The buffer given was too small (the binding retries once with the size asked for).</summary>
        BufferTooSmall = 4,
        /// <summary>The text or user text holds a zero byte.</summary>
        ZeroByte = 5,
        /// <summary>Not a ciphertext of this key, or damaged.</summary>
        NotCiphertext = 6,
        /// <summary>The key is not alive in the library (its state was released at exit).</summary>
        NotAKey = 7,
    }

    /// <summary>
    /// A result other than <see cref="VelmoraResult.Ok"/>; the message says what was refused, or what to
    /// do about it. Each code has a subclass of its own.
    /// </summary>
#if !NET8_0_OR_GREATER
    [Serializable]
#endif
    [NullableContext(1)]
    public class VelmoraException : Exception
    {
        /// <summary>The code of an exception made without one (by the standard constructors).</summary>
        public const VelmoraResult NoResult = (VelmoraResult)(-1);

        /// <summary>An exception with no code and the runtime's message.</summary>
        public VelmoraException() : this(NoResult, null, (Exception)null) { }

        /// <summary>An exception with no code and a message.</summary>
        /// <param name="message">What went wrong.</param>
        public VelmoraException(string message) : this(NoResult, message, (Exception)null) { }

        /// <summary>An exception with no code, a message and its cause.</summary>
        /// <param name="message">What went wrong.</param>
        /// <param name="innerException">The exception that caused this one, or null.</param>
        public VelmoraException(string message, [AllowNull] Exception innerException) : this(NoResult, message, innerException) { }

        /// <summary>The exception of a library call's result code.</summary>
        /// <param name="result">The code.</param>
        /// <param name="call">The library function that returned it.</param>
        public VelmoraException(VelmoraResult result, string call)
            : this(result, call, (string)null)
        {
        }

        /// <summary>The exception of a library call's result code, with what was refused.</summary>
        /// <param name="result">The code.</param>
        /// <param name="call">The library function that returned it.</param>
        /// <param name="detail">What was refused, or null for the code's own description.</param>
        public VelmoraException(VelmoraResult result, string call, [AllowNull] string detail)
            : base(call + ": " + (detail ?? Describe(result)))
        {
            Result = result;
        }

        /// <summary>The exception of a code with a message and its cause (for subclasses).</summary>
        /// <param name="result">The code.</param>
        /// <param name="message">The whole message, or null for the runtime's.</param>
        /// <param name="innerException">The exception that caused this one, or null.</param>
        protected VelmoraException(VelmoraResult result, [AllowNull] string message, [AllowNull] Exception innerException)
            : base(message, innerException)
        {
            Result = result;
        }

#if !NET8_0_OR_GREATER
        /// <summary>An exception read back from its serialized form.</summary>
        /// <param name="info">The serialized data.</param>
        /// <param name="context">Where it comes from.</param>
        protected VelmoraException(SerializationInfo info, StreamingContext context)
            : base(info, context)
        {
            Result = (VelmoraResult)info.GetInt32("VelmoraResult");
        }
#endif

        /// <summary>The library's result code, or <see cref="NoResult"/>.</summary>
        public VelmoraResult Result { get; private set; }

#if !NET8_0_OR_GREATER
        /// <summary>Serializes the exception with its result code.</summary>
        /// <param name="info">The serialized data.</param>
        /// <param name="context">Where it goes.</param>
        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("VelmoraResult", (int)Result);
        }
#endif

        // The exception of a code's own class.
        internal static VelmoraException For(int result, string call, string detail)
        {
            switch ((VelmoraResult)result)
            {
                case VelmoraResult.NotReady: return new VelmoraNotReadyException(call, detail);
                case VelmoraResult.Refused: return new VelmoraRefusedException(VelmoraResult.Refused, call, detail);
                case VelmoraResult.OutOfMemory: return new VelmoraOutOfMemoryException(call, true);
                case VelmoraResult.BufferTooSmall: return new VelmoraBufferTooSmallException(call, true);
                case VelmoraResult.ZeroByte: return new VelmoraZeroByteException(call, detail);
                case VelmoraResult.NotCiphertext: return new VelmoraNotCiphertextException(call, true);
                case VelmoraResult.NotAKey: return new VelmoraNotAKeyException(call, true);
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

    /// <summary>No device identifier on this machine, or no user text set yet.</summary>
#if !NET8_0_OR_GREATER
    [Serializable]
#endif
    [NullableContext(1)]
    public sealed class VelmoraNotReadyException : VelmoraException
    {
        /// <summary>An exception of this code with the runtime's message.</summary>
        public VelmoraNotReadyException() : base(VelmoraResult.NotReady, null, (Exception)null) { }

        /// <summary>An exception of this code with a message.</summary>
        /// <param name="message">What went wrong.</param>
        public VelmoraNotReadyException(string message) : base(VelmoraResult.NotReady, message, (Exception)null) { }

        /// <summary>An exception of this code with a message and its cause.</summary>
        /// <param name="message">What went wrong.</param>
        /// <param name="innerException">The exception that caused this one, or null.</param>
        public VelmoraNotReadyException(string message, [AllowNull] Exception innerException) : base(VelmoraResult.NotReady, message, innerException) { }

        /// <summary>The result of a library call, with what was refused.</summary>
        /// <param name="call">The library function that returned it.</param>
        /// <param name="detail">What was refused, or null for the code's own description.</param>
        public VelmoraNotReadyException(string call, [AllowNull] string detail) : base(VelmoraResult.NotReady, call, detail) { }

#if !NET8_0_OR_GREATER
        /// <summary>An exception read back from its serialized form.</summary>
        /// <param name="info">The serialized data.</param>
        /// <param name="context">Where it comes from.</param>
        private VelmoraNotReadyException(SerializationInfo info, StreamingContext context) : base(info, context) { }
#endif
    }

    /// <summary>A refused input: an empty user text, a text or ciphertext over its limit, a decrypted text that is not UTF-8.</summary>
#if !NET8_0_OR_GREATER
    [Serializable]
#endif
    [NullableContext(1)]
    public class VelmoraRefusedException : VelmoraException
    {
        /// <summary>An exception of this code with the runtime's message.</summary>
        public VelmoraRefusedException() : base(VelmoraResult.Refused, null, (Exception)null) { }

        /// <summary>An exception of this code with a message.</summary>
        /// <param name="message">What went wrong.</param>
        public VelmoraRefusedException(string message) : base(VelmoraResult.Refused, message, (Exception)null) { }

        /// <summary>An exception of this code with a message and its cause.</summary>
        /// <param name="message">What went wrong.</param>
        /// <param name="innerException">The exception that caused this one, or null.</param>
        public VelmoraRefusedException(string message, [AllowNull] Exception innerException) : base(VelmoraResult.Refused, message, innerException) { }

        /// <summary>The refusal of a library call, with what was refused.</summary>
        /// <param name="result">The code (Refused, or ZeroByte for the subclass).</param>
        /// <param name="call">The library function that refused.</param>
        /// <param name="detail">What was refused, or null for the code's own description.</param>
        public VelmoraRefusedException(VelmoraResult result, string call, [AllowNull] string detail) : base(result, call, detail) { }

        /// <summary>The exception of a code with a message and its cause (for subclasses).</summary>
        /// <param name="result">The code.</param>
        /// <param name="message">The whole message, or null for the runtime's.</param>
        /// <param name="innerException">The exception that caused this one, or null.</param>
        protected VelmoraRefusedException(VelmoraResult result, [AllowNull] string message, [AllowNull] Exception innerException)
            : base(result, message, innerException) { }

#if !NET8_0_OR_GREATER
        /// <summary>An exception read back from its serialized form.</summary>
        /// <param name="info">The serialized data.</param>
        /// <param name="context">Where it comes from.</param>
        protected VelmoraRefusedException(SerializationInfo info, StreamingContext context) : base(info, context) { }
#endif
    }

    /// <summary>A refusal of its own code: the text holds a zero byte, which would end it on the way back.</summary>
#if !NET8_0_OR_GREATER
    [Serializable]
#endif
    [NullableContext(1)]
    public sealed class VelmoraZeroByteException : VelmoraRefusedException
    {
        /// <summary>An exception of this code with the runtime's message.</summary>
        public VelmoraZeroByteException() : base(VelmoraResult.ZeroByte, null, (Exception)null) { }

        /// <summary>An exception of this code with a message.</summary>
        /// <param name="message">What went wrong.</param>
        public VelmoraZeroByteException(string message) : base(VelmoraResult.ZeroByte, message, (Exception)null) { }

        /// <summary>An exception of this code with a message and its cause.</summary>
        /// <param name="message">What went wrong.</param>
        /// <param name="innerException">The exception that caused this one, or null.</param>
        public VelmoraZeroByteException(string message, [AllowNull] Exception innerException) : base(VelmoraResult.ZeroByte, message, innerException) { }

        /// <summary>The result of a library call, with what was refused.</summary>
        /// <param name="call">The library function that returned it.</param>
        /// <param name="detail">What was refused, or null for the code's own description.</param>
        public VelmoraZeroByteException(string call, [AllowNull] string detail) : base(VelmoraResult.ZeroByte, call, detail) { }

#if !NET8_0_OR_GREATER
        /// <summary>An exception read back from its serialized form.</summary>
        /// <param name="info">The serialized data.</param>
        /// <param name="context">Where it comes from.</param>
        private VelmoraZeroByteException(SerializationInfo info, StreamingContext context) : base(info, context) { }
#endif
    }

    /// <summary>Memory ran out inside the library; nothing changed, the call may be tried again.</summary>
#if !NET8_0_OR_GREATER
    [Serializable]
#endif
    [NullableContext(1)]
    public sealed class VelmoraOutOfMemoryException : VelmoraException
    {
        /// <summary>An exception of this code with the runtime's message.</summary>
        public VelmoraOutOfMemoryException() : base(VelmoraResult.OutOfMemory, null, (Exception)null) { }

        /// <summary>An exception of this code with a message.</summary>
        /// <param name="message">What went wrong.</param>
        public VelmoraOutOfMemoryException(string message) : base(VelmoraResult.OutOfMemory, message, (Exception)null) { }

        /// <summary>An exception of this code with a message and its cause.</summary>
        /// <param name="message">What went wrong.</param>
        /// <param name="innerException">The exception that caused this one, or null.</param>
        public VelmoraOutOfMemoryException(string message, [AllowNull] Exception innerException) : base(VelmoraResult.OutOfMemory, message, innerException) { }

        // The result of a library call: the message names the call and the code's description.
        internal VelmoraOutOfMemoryException(string call, bool fromCall) : base(VelmoraResult.OutOfMemory, call) { }

#if !NET8_0_OR_GREATER
        /// <summary>An exception read back from its serialized form.</summary>
        /// <param name="info">The serialized data.</param>
        /// <param name="context">Where it comes from.</param>
        private VelmoraOutOfMemoryException(SerializationInfo info, StreamingContext context) : base(info, context) { }
#endif
    }

    /// <summary>The library asked for a larger buffer twice: not the library this binding is for.</summary>
#if !NET8_0_OR_GREATER
    [Serializable]
#endif
    [NullableContext(1)]
    public sealed class VelmoraBufferTooSmallException : VelmoraException
    {
        /// <summary>An exception of this code with the runtime's message.</summary>
        public VelmoraBufferTooSmallException() : base(VelmoraResult.BufferTooSmall, null, (Exception)null) { }

        /// <summary>An exception of this code with a message.</summary>
        /// <param name="message">What went wrong.</param>
        public VelmoraBufferTooSmallException(string message) : base(VelmoraResult.BufferTooSmall, message, (Exception)null) { }

        /// <summary>An exception of this code with a message and its cause.</summary>
        /// <param name="message">What went wrong.</param>
        /// <param name="innerException">The exception that caused this one, or null.</param>
        public VelmoraBufferTooSmallException(string message, [AllowNull] Exception innerException) : base(VelmoraResult.BufferTooSmall, message, innerException) { }

        // The result of a library call: the message names the call and the code's description.
        internal VelmoraBufferTooSmallException(string call, bool fromCall) : base(VelmoraResult.BufferTooSmall, call) { }

#if !NET8_0_OR_GREATER
        /// <summary>An exception read back from its serialized form.</summary>
        /// <param name="info">The serialized data.</param>
        /// <param name="context">Where it comes from.</param>
        private VelmoraBufferTooSmallException(SerializationInfo info, StreamingContext context) : base(info, context) { }
#endif
    }

    /// <summary>Not a ciphertext of this key: not whole blocks of 32 hexadecimal digits, made under another key, or damaged.</summary>
#if !NET8_0_OR_GREATER
    [Serializable]
#endif
    [NullableContext(1)]
    public sealed class VelmoraNotCiphertextException : VelmoraException
    {
        /// <summary>An exception of this code with the runtime's message.</summary>
        public VelmoraNotCiphertextException() : base(VelmoraResult.NotCiphertext, null, (Exception)null) { }

        /// <summary>An exception of this code with a message.</summary>
        /// <param name="message">What went wrong.</param>
        public VelmoraNotCiphertextException(string message) : base(VelmoraResult.NotCiphertext, message, (Exception)null) { }

        /// <summary>An exception of this code with a message and its cause.</summary>
        /// <param name="message">What went wrong.</param>
        /// <param name="innerException">The exception that caused this one, or null.</param>
        public VelmoraNotCiphertextException(string message, [AllowNull] Exception innerException) : base(VelmoraResult.NotCiphertext, message, innerException) { }

        // The result of a library call: the message names the call and the code's description.
        internal VelmoraNotCiphertextException(string call, bool fromCall) : base(VelmoraResult.NotCiphertext, call) { }

#if !NET8_0_OR_GREATER
        /// <summary>An exception read back from its serialized form.</summary>
        /// <param name="info">The serialized data.</param>
        /// <param name="context">Where it comes from.</param>
        private VelmoraNotCiphertextException(SerializationInfo info, StreamingContext context) : base(info, context) { }
#endif
    }

    /// <summary>The key is not alive in the library (its state was released at exit).</summary>
#if !NET8_0_OR_GREATER
    [Serializable]
#endif
    [NullableContext(1)]
    public sealed class VelmoraNotAKeyException : VelmoraException
    {
        /// <summary>An exception of this code with the runtime's message.</summary>
        public VelmoraNotAKeyException() : base(VelmoraResult.NotAKey, null, (Exception)null) { }

        /// <summary>An exception of this code with a message.</summary>
        /// <param name="message">What went wrong.</param>
        public VelmoraNotAKeyException(string message) : base(VelmoraResult.NotAKey, message, (Exception)null) { }

        /// <summary>An exception of this code with a message and its cause.</summary>
        /// <param name="message">What went wrong.</param>
        /// <param name="innerException">The exception that caused this one, or null.</param>
        public VelmoraNotAKeyException(string message, [AllowNull] Exception innerException) : base(VelmoraResult.NotAKey, message, innerException) { }

        // The result of a library call: the message names the call and the code's description.
        internal VelmoraNotAKeyException(string call, bool fromCall) : base(VelmoraResult.NotAKey, call) { }

#if !NET8_0_OR_GREATER
        /// <summary>An exception read back from its serialized form.</summary>
        /// <param name="info">The serialized data.</param>
        /// <param name="context">Where it comes from.</param>
        private VelmoraNotAKeyException(SerializationInfo info, StreamingContext context) : base(info, context) { }
#endif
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

    /// <summary>
    /// A key made from this machine's device identifier and a user text. Usable from any number
    /// of threads at once; dispose it when done (that wipes its material in the library).
    /// </summary>
    [NullableContext(1)]
    public sealed class VelmoraKey : IDisposable
    {
        readonly VelmoraKeyHandle handle;

        /// <summary>Makes the key of a user text, taken as UTF-8.</summary>
        /// <param name="userText">The user text, not empty.</param>
        /// <exception cref="ArgumentNullException"><paramref name="userText"/> is null.</exception>
        /// <exception cref="VelmoraException">A result other than Ok, as the subclass of its code.</exception>
        public VelmoraKey(string userText)
            : this(Velmora.Utf8Bytes(userText, "userText"))
        {
        }

        /// <summary>Makes the key of a user text given as its UTF-8 bytes.</summary>
        /// <param name="utf8UserText">The user text's bytes, not empty and without a zero byte.</param>
        /// <exception cref="ArgumentNullException"><paramref name="utf8UserText"/> is null.</exception>
        /// <exception cref="VelmoraException">A result other than Ok, as the subclass of its code.</exception>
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

        /// <summary>Encrypts a text of up to <see cref="Velmora.MaxTextBytes"/> bytes as UTF-8 into upper-case hexadecimal.</summary>
        /// <param name="text">The text.</param>
        /// <returns>The ciphertext.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="text"/> is null.</exception>
        /// <exception cref="VelmoraException">A result other than Ok, as the subclass of its code.</exception>
        public string Encrypt(string text)
        {
            return Encrypt(Velmora.Utf8Bytes(text, "text"));
        }

        /// <summary>Encrypts a text given as its UTF-8 bytes.</summary>
        /// <param name="utf8Text">The text's bytes.</param>
        /// <returns>The ciphertext.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="utf8Text"/> is null.</exception>
        /// <exception cref="VelmoraException">A result other than Ok, as the subclass of its code.</exception>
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

        /// <summary>
        /// Decrypts a ciphertext (either case) into the text, strictly: only a ciphertext this key
        /// makes is taken, anything else throws <see cref="VelmoraNotCiphertextException"/>. A text
        /// whose bytes are not UTF-8 throws <see cref="VelmoraRefusedException"/>, never comes back
        /// changed; <see cref="DecryptBytes(string)"/> gives its bytes.
        /// </summary>
        /// <param name="ciphertext">The ciphertext.</param>
        /// <returns>The text.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="ciphertext"/> is null.</exception>
        /// <exception cref="VelmoraException">A result other than Ok, as the subclass of its code.</exception>
        public string Decrypt(string ciphertext)
        {
            return Decrypt(ciphertext, true);
        }

        /// <summary>
        /// Decrypts a ciphertext; <paramref name="strict"/> false reads any characters two at a time, as the
        /// library's five functions do: another key's ciphertext gives meaningless bytes, not an error.
        /// A text whose bytes are not UTF-8 throws <see cref="VelmoraRefusedException"/> either way;
        /// <see cref="DecryptBytes(string, bool)"/> gives them as they are.
        /// </summary>
        /// <param name="ciphertext">The ciphertext.</param>
        /// <param name="strict">Whether only this key's ciphertexts are taken.</param>
        /// <returns>The text.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="ciphertext"/> is null.</exception>
        /// <exception cref="VelmoraException">A result other than Ok, as the subclass of its code.</exception>
        public string Decrypt(string ciphertext, bool strict)
        {
            byte[] text = DecryptBytes(ciphertext, strict);
            try
            {
                return Velmora.Utf8.GetString(text);
            }
            catch (DecoderFallbackException)
            {
                // Not its inner exception: that names the bytes, and the text is a secret.
                throw new VelmoraRefusedException(VelmoraResult.Refused, "Decrypt",
                                                  "refused: the text is not UTF-8 (DecryptBytes gives its bytes)");
            }
        }

        /// <summary>Decrypts a ciphertext strictly into the text's bytes, as they are.</summary>
        /// <param name="ciphertext">The ciphertext.</param>
        /// <returns>The text's bytes.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="ciphertext"/> is null.</exception>
        /// <exception cref="VelmoraException">A result other than Ok, as the subclass of its code.</exception>
        public byte[] DecryptBytes(string ciphertext)
        {
            return DecryptBytes(ciphertext, true);
        }

        /// <summary>Decrypts a ciphertext into the text's bytes, as they are.</summary>
        /// <param name="ciphertext">The ciphertext.</param>
        /// <param name="strict">Whether only this key's ciphertexts are taken.</param>
        /// <returns>The text's bytes.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="ciphertext"/> is null.</exception>
        /// <exception cref="VelmoraException">A result other than Ok, as the subclass of its code.</exception>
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

        /// <summary>Destroys the key in the library, which wipes its material; its calls then throw ObjectDisposedException.</summary>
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

    /// <summary>The calls of 1.0, over the key of the last <see cref="SetUserText(string)"/>.</summary>
    [NullableContext(1)]
    public static class Velmora
    {
        /// <summary>The longest text, in UTF-8 bytes.</summary>
        public const int MaxTextBytes = 4096;
        /// <summary>The longest ciphertext, in characters.</summary>
        public const int MaxCiphertextLength = 8224;

        internal const string Library = "Velmora";
        const string LinuxLibrary = "libVelmora.so.1";

        // Strict both ways: a string with a lone surrogate, or bytes that are not UTF-8, are refused
        // rather than silently changed.
        internal static readonly UTF8Encoding Utf8 = new UTF8Encoding(false, true);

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

        /// <summary>The loaded library's version as MAJOR * 10000 + MINOR * 100 + PATCH (10000 is 1.0.0).</summary>
        public static int LibraryVersion
        {
            get { return Call(() => VelmoraNative.KVX_GetVersion()); }
        }

        /// <summary>Makes the key of the static Encrypt and Decrypt from a user text. On an error the previous key stays in force.</summary>
        /// <param name="userText">The user text, not empty.</param>
        /// <exception cref="ArgumentNullException"><paramref name="userText"/> is null.</exception>
        /// <exception cref="VelmoraException">A result other than Ok, as the subclass of its code.</exception>
        public static void SetUserText(string userText)
        {
            current = new VelmoraKey(userText);
        }

        /// <summary>Makes the key of the static calls from a user text given as its UTF-8 bytes.</summary>
        /// <param name="utf8UserText">The user text's bytes.</param>
        /// <exception cref="ArgumentNullException"><paramref name="utf8UserText"/> is null.</exception>
        /// <exception cref="VelmoraException">A result other than Ok, as the subclass of its code.</exception>
        public static void SetUserText(byte[] utf8UserText)
        {
            current = new VelmoraKey(utf8UserText);
        }

        /// <summary>Encrypts a text with the key of the last SetUserText.</summary>
        /// <param name="text">The input.</param>
        /// <returns>The result.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="text"/> is null.</exception>
        /// <exception cref="VelmoraException">A result other than Ok, as the subclass of its code.</exception>
        public static string Encrypt(string text)
        {
            return Current("Encrypt").Encrypt(text);
        }

        /// <summary>Encrypts a text given as its UTF-8 bytes with the key of the last SetUserText.</summary>
        /// <param name="utf8Text">The input.</param>
        /// <returns>The result.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="utf8Text"/> is null.</exception>
        /// <exception cref="VelmoraException">A result other than Ok, as the subclass of its code.</exception>
        public static string Encrypt(byte[] utf8Text)
        {
            return Current("Encrypt").Encrypt(utf8Text);
        }

        /// <summary>Decrypts a ciphertext strictly with the key of the last SetUserText.</summary>
        /// <param name="ciphertext">The input.</param>
        /// <returns>The result.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="ciphertext"/> is null.</exception>
        /// <exception cref="VelmoraException">A result other than Ok, as the subclass of its code.</exception>
        public static string Decrypt(string ciphertext)
        {
            return Current("Decrypt").Decrypt(ciphertext);
        }

        /// <summary>Decrypts a ciphertext with the key of the last SetUserText; strict false as VelmoraKey.Decrypt(string, bool).</summary>
        /// <param name="ciphertext">The input.</param>
        /// <param name="strict">Whether only the key's ciphertexts are taken.</param>
        /// <returns>The result.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="ciphertext"/> is null.</exception>
        /// <exception cref="VelmoraException">A result other than Ok, as the subclass of its code.</exception>
        public static string Decrypt(string ciphertext, bool strict)
        {
            return Current("Decrypt").Decrypt(ciphertext, strict);
        }

        /// <summary>Decrypts a ciphertext strictly into its bytes with the key of the last SetUserText.</summary>
        /// <param name="ciphertext">The input.</param>
        /// <returns>The result.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="ciphertext"/> is null.</exception>
        /// <exception cref="VelmoraException">A result other than Ok, as the subclass of its code.</exception>
        public static byte[] DecryptBytes(string ciphertext)
        {
            return Current("DecryptBytes").DecryptBytes(ciphertext);
        }

        /// <summary>Decrypts a ciphertext into its bytes with the key of the last SetUserText.</summary>
        /// <param name="ciphertext">The input.</param>
        /// <param name="strict">Whether only the key's ciphertexts are taken.</param>
        /// <returns>The result.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="ciphertext"/> is null.</exception>
        /// <exception cref="VelmoraException">A result other than Ok, as the subclass of its code.</exception>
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
#if VELMORA_PACKAGE
                throw new DllNotFoundException(
                    "Velmora: the native library was not found. The package's runtimes/RID/native files must " +
                    "lie beside the program (Velmora.dll and LibMareth.dll on Windows, libVelmora.so on Linux, " +
                    "where the system's loader must find libMareth.so.1): .NET copies them, a .NET Framework " +
                    "or mono build needs them copied (see the package's README).",
                    e);
#else
                throw new DllNotFoundException(
                    "Velmora: the library was not found. On Windows, Velmora.dll and LibMareth.dll must lie " +
                    "beside the program; on Linux, libVelmora.so.1 where the system's loader finds it, and " +
                    "under mono PROGRAM.exe.config needs the dllmap line of the binding's App.config.",
                    e);
#endif
            }
        }
    }

    static partial class VelmoraNative
    {
        // Cdecl and exact names on every platform; buffers are byte arrays, which the runtime
        // pins and passes as pointers without converting anything; size_t is UIntPtr. On .NET 7
        // and later the marshalling is generated at build time (no run-time stubs, trimming and
        // Native AOT keep it as it is).
#if NET7_0_OR_GREATER
        [LibraryImport(Velmora.Library, EntryPoint = "KVX_CreateKey")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int KVX_CreateKey(out VelmoraKeyHandle key, byte[] userText, UIntPtr userTextLength);

        [LibraryImport(Velmora.Library, EntryPoint = "KVX_EncodeWithKey")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int KVX_EncodeWithKey(VelmoraKeyHandle key, byte[] text, UIntPtr textLength,
                                                      [Out] byte[] buffer, UIntPtr bufferSize, out UIntPtr length);

        [LibraryImport(Velmora.Library, EntryPoint = "KVX_DecodeWithKey")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int KVX_DecodeWithKey(VelmoraKeyHandle key, byte[] hexText, UIntPtr hexLength,
                                                      uint flags, [Out] byte[] buffer, UIntPtr bufferSize,
                                                      out UIntPtr length);

        [LibraryImport(Velmora.Library, EntryPoint = "KVX_DestroyKey")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int KVX_DestroyKey(IntPtr key);

        [LibraryImport(Velmora.Library, EntryPoint = "KVX_GetVersion")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int KVX_GetVersion();
#else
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
#endif
    }
}

// Nullable annotations. With VELMORA_NULLABLE (C# 8 and later, in a nullable annotation context:
// the package's project sets both) the compiler emits them itself, and [AllowNull] marks the
// parameters that take null. Without it (mcs, or a host's own build), stand-ins of the same names
// that mean nothing and never reach the assembly (a compiler refuses the real ones in source).
#if VELMORA_NULLABLE && !NETCOREAPP3_0_OR_GREATER && !NETSTANDARD2_1_OR_GREATER
namespace System.Diagnostics.CodeAnalysis
{
    [AttributeUsage(AttributeTargets.Field | AttributeTargets.Parameter | AttributeTargets.Property, Inherited = false)]
    sealed class AllowNullAttribute : Attribute
    {
    }
}
#endif

namespace VelmoraSdk
{
    [AttributeUsage(AttributeTargets.All, AllowMultiple = false, Inherited = false)]
    [System.Diagnostics.Conditional("VELMORA_STAND_IN_ATTRIBUTES")]
    sealed class NullableAttribute : Attribute
    {
        public NullableAttribute(byte flag)
        {
        }
    }

    [AttributeUsage(AttributeTargets.All, AllowMultiple = false, Inherited = false)]
    [System.Diagnostics.Conditional("VELMORA_STAND_IN_ATTRIBUTES")]
    sealed class NullableContextAttribute : Attribute
    {
        public NullableContextAttribute(byte flag)
        {
        }
    }
#if !VELMORA_NULLABLE
    [AttributeUsage(AttributeTargets.Field | AttributeTargets.Parameter | AttributeTargets.Property, Inherited = false)]
    [System.Diagnostics.Conditional("VELMORA_STAND_IN_ATTRIBUTES")]
    sealed class AllowNullAttribute : Attribute
    {
    }
#endif
}
