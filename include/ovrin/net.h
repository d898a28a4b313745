// The network core's settings (net.core in /proc/sys) and services every
// network layer shares: the message rate limit.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/init.h>
#include <ovrin/skbuff.h>
#include <ovrin/types.h>

// What a socket's buffers are charged per packet, and the default and
// smallest buffer sizes built from it.
#define SK_MEM_OVERHEAD SKB_TRUESIZE(256)
#define SK_MEM_PACKETS 256
#define SK_WMEM_MAX (SK_MEM_OVERHEAD * SK_MEM_PACKETS)
#define SK_RMEM_MAX (SK_MEM_OVERHEAD * SK_MEM_PACKETS)
#define SOCK_MIN_SNDBUF (2 * (2048 + SKB_DATA_ALIGN(sizeof(struct sk_buff))))
#define SOCK_MIN_RCVBUF (2048 + SKB_DATA_ALIGN(sizeof(struct sk_buff)))

__BEGIN_DECLS
// Socket buffer limits and defaults (bytes).
extern int sysctl_wmem_max;
extern int sysctl_rmem_max;
extern int sysctl_wmem_default;
extern int sysctl_rmem_default;
// Option memory a socket may hold (bytes).
extern int sysctl_optmem_max;
// Fragments a stream socket puts into one packet.
extern int sysctl_max_skb_frags;
// Packets a CPU's receive backlog holds.
extern int netdev_max_backlog;
// Packets one transmit round may send: dev_weight times
// dev_weight_tx_bias.
extern int weight_p;
extern int dev_weight_tx_bias;
extern int dev_tx_weight;
// Bytes of freed routing-trie nodes after which the trie's writer waits
// for a grace period.
extern unsigned int sysctl_fib_sync_mem;
// Where a new namespace's IPv4 device defaults come from (0-3).
extern int sysctl_devconf_inherit_init_net;

// Whether a networking message may be printed now: a shared limit of
// bursts of 10 every 5 seconds.
int net_ratelimit(void);

// Registers net.core (start-up).
int sysctl_core_init(void);
__END_DECLS
