// VELMORA_SANITIZED: 1 in a build under AddressSanitizer or ThreadSanitizer (clang's and gcc's
// spellings), else 0, for the tests that a sanitizer's runtime gets in the way of.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZED 1
#endif
#endif
#if !defined(VELMORA_SANITIZED) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define VELMORA_SANITIZED 1
#endif
#ifndef VELMORA_SANITIZED
#define VELMORA_SANITIZED 0
#endif
