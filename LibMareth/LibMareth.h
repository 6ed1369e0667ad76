/*
 * The device identity library: the machine's device identifier as UTF-16 text. Velmora imports
 * these two functions; any library with them can stand in for this one.
 */
#ifndef LIBMARETH_H
#define LIBMARETH_H

#if defined(_WIN32) && defined(LIBMARETH_BUILDING)
#define LIBMARETH_API __declspec(dllexport)
#elif defined(LIBMARETH_BUILDING)
#define LIBMARETH_API __attribute__((visibility("default")))
#else
#define LIBMARETH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The number of 16-bit units a buffer for the identifier must hold, its zero unit included. */
LIBMARETH_API int KVX_GetIDLength(void);

/* Writes the identifier into buffer (KVX_GetIDLength units) as UTF-16 ending in a zero unit.
 * Returns 0 on success; anything else is failure, and buffer is then left untouched. */
LIBMARETH_API int KVX_GetMareth(unsigned short* buffer);

#ifdef __cplusplus
}
#endif

#endif /* LIBMARETH_H */
