// IGMP and multicast group membership as sockets and the inet family
// reach them.
#pragma once

#include <ovrin/compiler.h>

struct sk_buff;
struct sock;

__BEGIN_DECLS
int igmp_rcv(struct sk_buff *skb);
// Leaves every group the socket joined (its release).
void ip_mc_drop_socket(struct sock *sk);
__END_DECLS
