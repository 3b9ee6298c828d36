// What lwIP asks of the platform in a build without an operating system
// layer (lwipopts.h): a millisecond clock, random numbers, initial sequence
// numbers, and a place for its diagnostics.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "crypto.h"

extern "C" {
#include "lwip/arch.h"
#include "lwip/ip_addr.h"
#include "lwip/sys.h"
#include "kv_lwip_hooks.h"
}

namespace {

using Steady = std::chrono::steady_clock;

// The secret of the sequence number function, made once per process.
const wg::Key& isnSecret() {
    static const wg::Key secret = [] {
        wg::Key k;
        wg::randomBytes(k.data(), k.size());
        return k;
    }();
    return secret;
}

}  // namespace

extern "C" u32_t sys_now(void) {
    return u32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch()).count());
}

extern "C" uint32_t kv_lwip_random(void) { return wg::randomU32(); }

// RFC 6528: a clock ticking every 4 microseconds plus a keyed hash of the
// connection's addresses and ports, so that sequence numbers cannot be
// guessed from outside and still grow for one address pair.
extern "C" u32_t kv_lwip_tcp_isn(const ip_addr_t* local_ip, u16_t local_port, const ip_addr_t* remote_ip,
                                 u16_t remote_port) {
    uint8_t tuple[12];
    std::memcpy(tuple, &ip_2_ip4(local_ip)->addr, 4);
    std::memcpy(tuple + 4, &ip_2_ip4(remote_ip)->addr, 4);
    tuple[8] = uint8_t(local_port >> 8);
    tuple[9] = uint8_t(local_port);
    tuple[10] = uint8_t(remote_port >> 8);
    tuple[11] = uint8_t(remote_port);
    wg::Mac f = wg::mac(wg::bytesOf(isnSecret()), {tuple, sizeof tuple});
    uint32_t hash;
    std::memcpy(&hash, f.data(), 4);
    auto ticks = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now().time_since_epoch()).count() / 4;
    return u32_t(uint32_t(ticks) + hash);
}

extern "C" void kv_lwip_diag(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
