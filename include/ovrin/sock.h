// The socket layer's services to packet buffers: the error queue that
// transmit time stamps are reported through.
#pragma once

#include <ovrin/compiler.h>

struct sk_buff;
struct sock;

__BEGIN_DECLS
// Queues the packet on the socket's error queue, charged to it: 0, or a
// negative errno with the packet left to the caller.
int sock_queue_err_skb(struct sock *sk, struct sk_buff *skb);
__END_DECLS
