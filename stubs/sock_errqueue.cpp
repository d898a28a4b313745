// Stand-in for the socket layer's error queue until sockets exist: no
// socket can take a packet, so each one offered is refused (-ENOMEM) and
// left to the caller; what it carried is recorded for tests.
#include <ovrin/errno.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include "sock_errqueue.h"

extern "C" {

constinit struct stub_sock_errqueue_record stub_sock_errqueue = {};

int sock_queue_err_skb(struct sock *sk, struct sk_buff *skb)
{
	const struct sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	stub_sock_errqueue.calls++;
	stub_sock_errqueue.last_sk = sk;
	stub_sock_errqueue.last_errno = serr->ee.ee_errno;
	stub_sock_errqueue.last_origin = serr->ee.ee_origin;
	stub_sock_errqueue.last_info = serr->ee.ee_info;
	stub_sock_errqueue.last_data = serr->ee.ee_data;
	stub_sock_errqueue.last_tstamp = skb->tstamp;
	return -ENOMEM;
}

} // extern "C"
