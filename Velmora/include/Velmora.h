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
 * Keys: beside the five functions, a host may hold keys of its own (KVX_CreateKey and the calls
 * after it). A key is made once from a user text and never changes: any number of threads may
 * use one key, and any number of keys may live at once, with no lock and no result kept between
 * calls. Inputs come with their length, output goes into a buffer the caller passes with its
 * size. Keys share nothing with the five functions but the device identifier, so a host using
 * the five and a plugin using keys in one process never disturb each other. A key gives exactly
 * the ciphertexts the five functions give for the same user text.
 *
 * Compatibility: on Linux the library is libVelmora.so.1 and its functions carry the symbol
 * version VELMORA_1: the five, and the key functions and KVX_GetVersion, which came before the
 * first release and so share its node. Every 1.x release keeps them, with these prototypes,
 * results and ciphertexts, so a host built against any 1.x runs with any later one; functions
 * added after 1.0 get a version node of their own, which the loader names when a host needs a
 * newer library than it finds. The result codes from VELMORA_RESULT_TOO_SMALL on come only from
 * the key functions; the five answer only the codes 0 to 3. Anything incompatible would come as
 * libVelmora.so.2, with VELMORA_2.
 */
#ifndef VELMORA_H
#define VELMORA_H

#define VELMORA_VERSION_MAJOR 1
#define VELMORA_VERSION_MINOR 0
#define VELMORA_VERSION_PATCH 0
/* MAJOR * 10000 + MINOR * 100 + PATCH, as KVX_GetVersion answers it at run time. */
#define VELMORA_VERSION_NUMBER (VELMORA_VERSION_MAJOR * 10000 + VELMORA_VERSION_MINOR * 100 + VELMORA_VERSION_PATCH)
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

#include <stddef.h> /* size_t */

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
/* Done. */
#define VELMORA_RESULT_OK 0
/* No device identifier on this machine, or no user text set yet; nothing was done. */
#define VELMORA_RESULT_NOT_READY 1
/* An argument was refused: a NULL pointer, an empty user text, or an input over its limit;
 * nothing was done. */
#define VELMORA_RESULT_REFUSED 2
/* Memory ran out inside the call; nothing was changed. */
#define VELMORA_RESULT_NO_MEMORY 3
/* From the key functions alone: */
/* The output buffer is too small (or NULL): *length says how many bytes it needs; nothing was
 * written to it. */
#define VELMORA_RESULT_TOO_SMALL 4
/* An input holds a zero byte within its length. */
#define VELMORA_RESULT_ZERO_BYTE 5
/* A strict decode refused the input: not whole blocks of 32 hexadecimal digits, or not a
 * ciphertext this key makes (another key's, or damaged). */
#define VELMORA_RESULT_NOT_CIPHERTEXT 6
/* The key is not a live key of this library: destroyed already, never one, or the library's
 * state was released at exit. */
#define VELMORA_RESULT_NOT_A_KEY 7

/* Flags of KVX_DecodeWithKey. */
#define VELMORA_DECODE_LENIENT 0u /* the five functions' rule: any characters, read two at a time */
#define VELMORA_DECODE_STRICT 1u  /* the command line's rule: only this key's ciphertexts */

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

/* A key a host holds; opaque. A VelmoraKey* is a handle, not an address: the library never
 * follows it, and answers VELMORA_RESULT_NOT_A_KEY to one that is not alive (destroyed, or a
 * value that never was a key: found for any such value, except a destroyed key's handle after
 * its slot has been reused 16384 times). A key may be used by any number of threads at once;
 * destroying it while another thread is still using it is the host's error, but harmless: the
 * key goes when that call is done, and the call's result is sound. */
typedef struct VelmoraKey VelmoraKey;

/*
 * KVX_CreateKey: makes a key from this machine's device identifier and a user text.
 * @key            : receives the key, written only on VELMORA_RESULT_OK.
 * @userText       : userTextLength bytes, any but zero; UTF-8 recommended, as for KVX_SetUserInfo.
 * @userTextLength : its length; no terminator is looked for.
 * @return :
 *   VELMORA_RESULT_OK        *key is written; release it with KVX_DestroyKey.
 *   VELMORA_RESULT_NOT_READY no device identifier on this machine, or the library's state was
 *                            released at exit.
 *   VELMORA_RESULT_REFUSED   key or userText is NULL, or userTextLength is 0.
 *   VELMORA_RESULT_ZERO_BYTE the user text holds a zero byte.
 *   VELMORA_RESULT_NO_MEMORY
 * The key gives the ciphertexts that KVX_SetUserInfo with the same text gives the five functions.
 * The first call of the process that needs it fetches the device identifier, once for the process
 * and the five functions alike. Its material (digest, key and vector texts, round keys) is wiped
 * when it is destroyed, and keys still alive when the library is unloaded or the process exits
 * are wiped then.
 */
VELMORA_API int VELMORA_CALL KVX_CreateKey(VelmoraKey** key, const char* userText, size_t userTextLength);

/*
 * KVX_EncodeWithKey: encrypts a text into buffer.
 * @text       : textLength bytes, any but zero, at most VELMORA_MAX_ENCODE_INPUT; may be NULL
 *               when textLength is 0. Must not overlap buffer.
 * @buffer     : receives the ciphertext, upper-case hexadecimal, and a terminating zero byte.
 * @bufferSize : its size in bytes; nothing is written past it.
 * @length     : receives the bytes the result needs, its zero byte included (32 characters for
 *               every started 16 bytes of text plus its zero, and 1), on OK and on TOO_SMALL.
 * @return :
 *   VELMORA_RESULT_OK
 *   VELMORA_RESULT_NOT_A_KEY  tested first.
 *   VELMORA_RESULT_REFUSED    length is NULL, text is NULL with a length, or the text is over
 *                             its limit.
 *   VELMORA_RESULT_ZERO_BYTE  the text holds a zero byte (which would end it on the way back).
 *   VELMORA_RESULT_TOO_SMALL  buffer is NULL or smaller than *length; nothing was written to it.
 *                             A call with a NULL buffer and size 0 asks the length.
 */
VELMORA_API int VELMORA_CALL KVX_EncodeWithKey(const VelmoraKey* key, const char* text, size_t textLength, char* buffer,
                                               size_t bufferSize, size_t* length);

/*
 * KVX_DecodeWithKey: decrypts a hexadecimal ciphertext into buffer.
 * @hexText    : hexLength characters, any but zero, at most VELMORA_MAX_DECODE_INPUT; upper- or
 *               lower-case digits; may be NULL when hexLength is 0.
 * @flags      : VELMORA_DECODE_STRICT, or VELMORA_DECODE_LENIENT (0).
 *               Strict takes only what this key makes: whole blocks of 32 hexadecimal digits
 *               that decrypt to a text followed by exactly the zero padding the encoder writes
 *               (found for all but about 1 in 300 of another key's ciphertexts); anything else
 *               is VELMORA_RESULT_NOT_CIPHERTEXT. Lenient is KVX_DecodeAESCBC's rule: any
 *               characters, read two at a time, and whatever text comes out, up to its first
 *               zero byte. (Whether strict takes a ciphertext says something about what it
 *               decrypts to: do not answer strangers with it for ciphertexts they choose.)
 * @buffer     : receives the text and a terminating zero byte. One with room for the whole
 *               decrypted stream (hexLength / 2 + 17 bytes always suffice) that does not overlap
 *               hexText is decrypted into: the call allocates nothing, and the stream's bytes after
 *               the text (on NOT_CIPHERTEXT, all of them) are left zero. A smaller buffer is
 *               served through a wiped block of the library's heap and gets only the text.
 * @bufferSize : its size in bytes; nothing is written past it.
 * @length     : receives the bytes the result needs, its zero byte included, on OK and on
 *               TOO_SMALL.
 * @return :
 *   VELMORA_RESULT_OK
 *   VELMORA_RESULT_NOT_A_KEY      tested first.
 *   VELMORA_RESULT_REFUSED        length is NULL, hexText is NULL with a length, hexText is
 *                                 over its limit, or flags holds an unknown flag.
 *   VELMORA_RESULT_ZERO_BYTE      hexText holds a zero byte.
 *   VELMORA_RESULT_NOT_CIPHERTEXT strict only; see flags.
 *   VELMORA_RESULT_TOO_SMALL      buffer is NULL or smaller than *length; nothing was written.
 *   VELMORA_RESULT_NO_MEMORY
 */
VELMORA_API int VELMORA_CALL KVX_DecodeWithKey(const VelmoraKey* key, const char* hexText, size_t hexLength,
                                               unsigned int flags, char* buffer, size_t bufferSize, size_t* length);

/*
 * KVX_DestroyKey: wipes and releases a key; its handle is dead afterwards.
 * @return :
 *   VELMORA_RESULT_OK         also for NULL, which is ignored.
 *   VELMORA_RESULT_NOT_A_KEY  not a live key (destroyed already, or never one); nothing done.
 */
VELMORA_API int VELMORA_CALL KVX_DestroyKey(VelmoraKey* key);

/*
 * KVX_GetVersion: the version of the library that is loaded, as VELMORA_VERSION_NUMBER spells
 * it (10000 is 1.0.0), to compare with the VELMORA_VERSION_NUMBER a host was built against.
 * Needs no state and cannot fail.
 */
VELMORA_API int VELMORA_CALL KVX_GetVersion(void);

/* The type of each function's pointer, for hosts that bind at run time (GetProcAddress, dlsym):
 * KVX_CreateKey_Function create = (KVX_CreateKey_Function)dlsym(library, "KVX_CreateKey"); */
typedef int(VELMORA_CALL* KVX_SetUserInfo_Function)(const char* userText);
typedef int(VELMORA_CALL* KVX_EncodeAESCBC_Function)(int* length, const char* text);
typedef int(VELMORA_CALL* KVX_GetEncodedData_Function)(char* buffer);
typedef int(VELMORA_CALL* KVX_DecodeAESCBC_Function)(int* length, const char* hexText);
typedef int(VELMORA_CALL* KVX_GetDecodedData_Function)(char* buffer);
typedef int(VELMORA_CALL* KVX_CreateKey_Function)(VelmoraKey** key, const char* userText, size_t userTextLength);
typedef int(VELMORA_CALL* KVX_EncodeWithKey_Function)(const VelmoraKey* key, const char* text, size_t textLength,
                                                      char* buffer, size_t bufferSize, size_t* length);
typedef int(VELMORA_CALL* KVX_DecodeWithKey_Function)(const VelmoraKey* key, const char* hexText, size_t hexLength,
                                                      unsigned int flags, char* buffer, size_t bufferSize,
                                                      size_t* length);
typedef int(VELMORA_CALL* KVX_DestroyKey_Function)(VelmoraKey* key);
typedef int(VELMORA_CALL* KVX_GetVersion_Function)(void);

#ifdef __cplusplus
}
#endif

#endif /* RC_INVOKED */

#endif /* VELMORA_H */
