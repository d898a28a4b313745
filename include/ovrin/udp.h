// UDP as the inet family reaches it: the transport, its receive handler,
// start-up and /proc files, and the poll of datagram sockets.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct file;
struct net_protocol;
struct poll_table_struct;
struct proto;
struct sk_buff;
struct socket;

__BEGIN_DECLS
extern struct proto udp_prot;
int udp_rcv(struct sk_buff *skb);
int udp_err(struct sk_buff *skb, u32 info);
__poll_t udp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait);
void udp_init(void);
void udplite4_register(void);
int udp4_proc_init(void);
void udp4_proc_exit(void);
__END_DECLS
