// Whether this test program is built under AddressSanitizer or
// ThreadSanitizer, which bring an allocator and memory of their own.
#pragma once

namespace zyltest {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZYL_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZYL_TEST_SANITIZED 1
#endif
#ifdef ZYL_TEST_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace zyltest
