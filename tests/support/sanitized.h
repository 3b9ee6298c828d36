// Whether this build runs under AddressSanitizer or ThreadSanitizer: tests
// that measure memory or set resource limits skip themselves there, since
// the sanitizers' own shadow memory and allocators make the figures
// meaningless.
#pragma once

namespace kvtest {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace kvtest
