/* The hooks that lwipopts.h names; included by lwIP's sources. */
#ifndef KV_LWIP_HOOKS_H
#define KV_LWIP_HOOKS_H

#include "lwip/ip_addr.h"

#ifdef __cplusplus
extern "C" {
#endif
u32_t kv_lwip_tcp_isn(const ip_addr_t* local_ip, u16_t local_port, const ip_addr_t* remote_ip, u16_t remote_port);
#ifdef __cplusplus
}
#endif

#endif
