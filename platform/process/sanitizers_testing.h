// Which sanitizer a test program is built with, for the tests whose memory bounds the sanitizer's own memory hides.
#pragma once

// g++ and clang tell of the sanitizers in different ways.
#if defined(__SANITIZE_ADDRESS__)
#define ZQ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ZQ_ADDRESS_SANITIZER
#define ZQ_ADDRESS_SANITIZER 0
#endif

// ThreadSanitizer's shadow memory is as large as AddressSanitizer's.
#if defined(__SANITIZE_THREAD__)
#define ZQ_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZQ_THREAD_SANITIZER 1
#endif
#endif
#ifndef ZQ_THREAD_SANITIZER
#define ZQ_THREAD_SANITIZER 0
#endif
