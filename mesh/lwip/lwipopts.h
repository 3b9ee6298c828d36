/* lwIP's compile-time options for korvane-mesh's WireGuard node: one stack
 * per process that terminates the tunnel's IPv4 packets on interfaces of
 * its own (mesh/node/ip_stack.cpp). No operating system layer: the stack
 * runs under one lock of ours, and a thread of ours runs its timers. */
#ifndef KV_LWIPOPTS_H
#define KV_LWIPOPTS_H

/* The raw API under our lock; no sockets, netconns or tcpip thread. */
#define NO_SYS 1
#define SYS_LIGHTWEIGHT_PROT 0
#define LWIP_NETCONN 0
#define LWIP_SOCKET 0
#define LWIP_CALLBACK_API 1

/* Memory from malloc: no fixed pools, so no fixed counts; ip_stack.cpp
 * bounds connections, the accept queue and TIME_WAIT itself. */
#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 1
#define MEM_ALIGNMENT 8

/* IPv4 only, on point-to-point interfaces: no link layer, no
 * fragmentation (the tunnel's MTU is every peer's), no forwarding. */
#define LWIP_IPV4 1
#define LWIP_IPV6 0
#define LWIP_ARP 0
#define LWIP_ETHERNET 0
#define IP_FORWARD 0
#define IP_REASSEMBLY 0
#define IP_FRAG 0
#define LWIP_ICMP 1
#define LWIP_RAW 0
#define LWIP_UDP 0
#define LWIP_DHCP 0
#define LWIP_AUTOIP 0
#define LWIP_IGMP 0
#define LWIP_DNS 0
#define LWIP_HAVE_LOOPIF 0
#define LWIP_NETIF_LOOPBACK 0
/* Whole packets in one buffer, so the interface hands each to the tunnel
 * without copying it together first. */
#define LWIP_NETIF_TX_SINGLE_PBUF 1

/* TCP sized for long paths: a window and send buffer of 4 MiB fill a path
 * of 50 ms at up to 670 Mbit/s (window scaling, shift 7), segments of the
 * tunnel's MTU of 1420 less 40 bytes of headers. */
#define LWIP_TCP 1
#define TCP_MSS 1380
#define LWIP_WND_SCALE 1
#define TCP_RCV_SCALE 7
#define TCP_WND (4 * 1024 * 1024)
#define TCP_SND_BUF (4 * 1024 * 1024)
#define TCP_SND_QUEUELEN (4 * TCP_SND_BUF / TCP_MSS)
#define TCP_SNDLOWAT (16 * TCP_MSS)
/* Acknowledgements carry the window as the reader opens it; a window update
 * of its own only once 256 KiB opened since the last one announced, more
 * than one read takes (the forwarder reads 64 KiB at a time), so a reader
 * that keeps up adds none, and a closed window reopens soon. */
#define TCP_WND_UPDATE_THRESHOLD (TCP_WND / 16)
/* Selective acknowledgements out (2.1 has no SACK-based retransmission of
 * its own), and an out-of-order queue bounded in bytes and in buffers, so
 * that many tiny segments cannot make a window's worth of buffers. */
#define TCP_QUEUE_OOSEQ 1
#define LWIP_TCP_SACK_OUT 1
#define LWIP_TCP_MAX_SACK_NUM 4
#define TCP_OOSEQ_MAX_BYTES TCP_WND
#define TCP_OOSEQ_MAX_PBUFS 4096
/* Half-open connections per listener. */
#define TCP_LISTEN_BACKLOG 1
#define TCP_DEFAULT_LISTEN_BACKLOG 255

/* Initial sequence numbers (RFC 6528) and random numbers (the first local
 * port) from libsodium: mesh/lwip/sys_arch.cpp. */
#define LWIP_HOOK_FILENAME "kv_lwip_hooks.h"
#define LWIP_HOOK_TCP_ISN kv_lwip_tcp_isn
#define LWIP_RAND() kv_lwip_random()

#define LWIP_STATS 0
#define LWIP_NETIF_STATUS_CALLBACK 0
#define LWIP_NETIF_LINK_CALLBACK 0

#endif
