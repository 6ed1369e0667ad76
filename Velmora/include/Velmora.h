/*
 * Velmora: encrypts short texts into hexadecimal ciphertext and back, under a key that the
 * library derives itself from this machine's device identifier and a user text the host sets.
 * The host never holds a key. Bindings: Velmora.hpp (C++17), bindings/ (.NET, Pascal, Python).
 *
 * Usable from C89 and C++. All functions have C linkage, plain undecorated names and the C
 * calling convention (cdecl on 32-bit Windows, stated by VELMORA_CALL), and return one of the
 * VELMORA_RESULT_* codes. On 32-bit Windows they work whatever the caller's stack alignment
 * (the ABI promises 4 bytes, which is all MSVC-built hosts keep).
 *
 * Texts are NUL-terminated byte strings, passed through as bytes: no character set is assumed.
 * Pass texts and user texts as UTF-8: the same characters then give the same key and the same
 * ciphertext in every host on every platform (a Windows host that passes ANSI code page bytes
 * makes other ciphertexts of the same non-ASCII text than a Linux host).
 * Results reach the host in two calls: the first (KVX_EncodeAESCBC, KVX_DecodeAESCBC) reports
 * the length of its result, terminating zero byte included; the second (KVX_GetEncodedData,
 * KVX_GetDecodedData) copies the result into a buffer that the host provides and owns. The
 * library never keeps a pointer the host gave it.
 *
 * Threads: every call holds one process-wide lock, so calls from several threads at once are
 * safe. A result, however, is the last one of its direction in the whole process: a host whose
 * threads encode (or decode) at the same time must keep each encode and its getter together
 * under a lock of its own, or another thread's result may be copied out in between.
 *
 * Process life: when the process exits (or the library is unloaded) the library wipes and
 * releases its state under the same lock; threads still calling then, and exit handlers that
 * run afterwards, get VELMORA_RESULT_NOT_READY from every function. A child of fork can call
 * at once. On Windows, during process termination (when the system has already killed the
 * other threads, perhaps inside a call) the library touches neither its lock nor its state:
 * calls then answer VELMORA_RESULT_NOT_READY.
 *
 * Compatibility: on Linux the library is libVelmora.so.1 and its five functions carry the
 * symbol version VELMORA_1. Every 1.x release keeps them, with these prototypes, results and
 * ciphertexts, so a host built against any 1.x runs with any later one; functions added later
 * get a version node of their own, which the loader names when a host needs a newer library
 * than it finds. Anything incompatible would come as libVelmora.so.2, with VELMORA_2.
 */
#ifndef VELMORA_H
#define VELMORA_H

#define VELMORA_VERSION_MAJOR 1
#define VELMORA_VERSION_MINOR 0
#define VELMORA_VERSION_PATCH 0
/* "MAJOR.MINOR.PATCH", spelled from the three numbers above. */
#define VELMORA_VERSION_TEXT_(number) #number
#define VELMORA_VERSION_TEXT(number) VELMORA_VERSION_TEXT_(number)
#define VELMORA_VERSION_STRING                \
  VELMORA_VERSION_TEXT(VELMORA_VERSION_MAJOR) \
  "." VELMORA_VERSION_TEXT(VELMORA_VERSION_MINOR) "." VELMORA_VERSION_TEXT(VELMORA_VERSION_PATCH)

/* VELMORA_CALL: the calling convention of every function, cdecl on 32-bit Windows, whatever
 * the host compiler's default (MSVC's /Gz or /Gr, Delphi's register) may be.
 * VELMORA_API: on Windows, hosts that link the import library (Velmora.lib or
 * libVelmora.dll.a) call through __declspec(dllimport); the library's own build leaves it
 * off, since Velmora.def lists the exports. Elsewhere it marks the exports visible. */
#if defined(_WIN32) && !defined(_WIN64)
#define VELMORA_CALL __cdecl
#else
#define VELMORA_CALL
#endif

#if defined(_WIN32)
#if defined(VELMORA_BUILDING_LIBRARY)
#define VELMORA_API
#else
#define VELMORA_API __declspec(dllimport)
#endif
#elif defined(VELMORA_BUILDING_LIBRARY)
#define VELMORA_API __attribute__((visibility("default")))
#else
#define VELMORA_API
#endif

/* Resource compilers read this header for the version alone. */
#ifndef RC_INVOKED

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define VELMORA_RESULT_OK 0 /* done */
#define VELMORA_RESULT_NOT_READY                                 \
  1 /* no device identifier on this machine, or no user text set \
       yet; nothing was done */
#define VELMORA_RESULT_REFUSED                                                               \
  2                                /* an argument was refused: a NULL pointer, an empty user \
                                      text, or an input over its limit; nothing was done */
#define VELMORA_RESULT_NO_MEMORY 3 /* memory ran out inside the call; nothing was changed */

/* The longest text KVX_EncodeAESCBC takes, in bytes, and the longest ciphertext
 * KVX_DecodeAESCBC takes, in characters: the ciphertext of a text of the longest length. */
#define VELMORA_MAX_ENCODE_INPUT 4096
#define VELMORA_MAX_DECODE_INPUT 8224

/*
 * KVX_SetUserInfo: sets the user text that, with the device identifier, makes the key.
 * @userText : the text up to its first zero byte; any bytes, UTF-8 recommended.
 * @return :
 *   VELMORA_RESULT_OK        the text is set; the next encode or decode derives the key anew.
 *                            Succeeds even on a machine without a device identifier.
 *   VELMORA_RESULT_REFUSED   userText is NULL or empty; the previous user text stays in force.
 *   VELMORA_RESULT_NOT_READY only after the library's state was released at exit.
 *   VELMORA_RESULT_NO_MEMORY the previous user text stays in force. If the library's state
 *                            could not be built (the first call), the next call builds it again.
 * The first call of the process also fetches the device identifier, once for the process.
 */
VELMORA_API int VELMORA_CALL KVX_SetUserInfo(const char* userText);

/*
 * KVX_EncodeAESCBC: encrypts a text and keeps its ciphertext for KVX_GetEncodedData.
 * @length : receives the ciphertext's length plus one (its terminating zero byte).
 * @text   : the text up to its first zero byte, at most VELMORA_MAX_ENCODE_INPUT bytes;
 *          UTF-8 recommended.
 * @return :
 *   VELMORA_RESULT_OK        *length is written. The ciphertext is upper-case hexadecimal,
 *                            32 characters for every started 16 bytes of text plus its zero.
 *   VELMORA_RESULT_NOT_READY tested first: no device identifier, or no user text set yet.
 *   VELMORA_RESULT_REFUSED   length or text is NULL, or text is over its limit.
 *   VELMORA_RESULT_NO_MEMORY
 * On any result but OK, *length is not written and the previous ciphertext stays available.
 */
VELMORA_API int VELMORA_CALL KVX_EncodeAESCBC(int* length, const char* text);

/*
 * KVX_GetEncodedData: copies the last ciphertext and a zero byte into buffer.
 * @buffer : at least as many bytes as the last successful KVX_EncodeAESCBC reported; the copy
 *          is bounded only by the ciphertext's own length. Before any encode, one zero byte.
 * @return :
 *   VELMORA_RESULT_OK        copied; the same ciphertext can be copied any number of times.
 *   VELMORA_RESULT_NOT_READY tested first; buffer is untouched.
 *   VELMORA_RESULT_REFUSED   buffer is NULL.
 *   VELMORA_RESULT_NO_MEMORY only when this is the first call of the process, which fetches the
 *                            device identifier, and memory runs out on the way; buffer is
 *                            untouched, and the next call tries again.
 */
VELMORA_API int VELMORA_CALL KVX_GetEncodedData(char* buffer);

/*
 * KVX_DecodeAESCBC: decrypts a hexadecimal ciphertext and keeps the text for
 * KVX_GetDecodedData.
 * @length  : receives the text's length plus one (its terminating zero byte).
 * @hexText : the ciphertext up to its first zero byte, at most VELMORA_MAX_DECODE_INPUT
 *            characters; upper- or lower-case digits.
 * @return :
 *   VELMORA_RESULT_OK        *length is written. Nothing about the content is checked: a
 *                            ciphertext made under another key or damaged gives meaningless
 *                            bytes (up to their first zero byte), not an error.
 *   VELMORA_RESULT_NOT_READY tested first: no device identifier, or no user text set yet.
 *   VELMORA_RESULT_REFUSED   length or hexText is NULL, or hexText is over its limit.
 *   VELMORA_RESULT_NO_MEMORY
 * On any result but OK, *length is not written and the previous text stays available.
 */
VELMORA_API int VELMORA_CALL KVX_DecodeAESCBC(int* length, const char* hexText);

/*
 * KVX_GetDecodedData: copies the last decrypted text and a zero byte into buffer.
 * @buffer : at least as many bytes as the last successful KVX_DecodeAESCBC reported. Before
 *          any decode, one zero byte.
 * @return : as KVX_GetEncodedData.
 */
VELMORA_API int VELMORA_CALL KVX_GetDecodedData(char* buffer);

#ifdef __cplusplus
}
#endif

#endif /* RC_INVOKED */

#endif /* VELMORA_H */
