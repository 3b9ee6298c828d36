/* lwIP's view of the compiler and platform (POSIX: Linux, macOS). */
#ifndef KV_LWIP_ARCH_CC_H
#define KV_LWIP_ARCH_CC_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#ifndef BYTE_ORDER
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define BYTE_ORDER BIG_ENDIAN
#else
#define BYTE_ORDER LITTLE_ENDIAN
#endif
#endif

/* Diagnostics go to standard error (standard output carries korvane-mesh's
 * events). A broken invariant of the stack ends the process rather than
 * letting it go on with damaged state. */
#define LWIP_PLATFORM_DIAG(x) \
    do {                      \
        kv_lwip_diag x;       \
    } while (0)
#define LWIP_PLATFORM_ASSERT(x)                                                        \
    do {                                                                               \
        fprintf(stderr, "lwIP assertion \"%s\" failed at %s:%d\n", x, __FILE__, __LINE__); \
        abort();                                                                       \
    } while (0)

#ifdef __cplusplus
extern "C" {
#endif
uint32_t kv_lwip_random(void);
void kv_lwip_diag(const char* format, ...);
#ifdef __cplusplus
}
#endif

#endif
