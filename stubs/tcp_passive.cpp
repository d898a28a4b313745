// Stand-ins for what a listener's requests and children call of TCP parts
// not built yet (weak, so the real ones replace these without an edit):
// the metrics cache and Fast Open: no peer is proven and no Fast Open
// child.
#include <ovrin/dst.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/jiffies.h>
#include <ovrin/math64.h>
#include <ovrin/random.h>
#include <ovrin/skbuff.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <ovrin/timekeeping.h>

extern "C" {

// No metrics are kept: no peer has proved itself.
__weak bool tcp_peer_is_proven(struct request_sock *req, struct dst_entry *dst)
{
	return false;
}

// No Fast Open server: every SYN waits for its handshake.
__weak struct sock *tcp_try_fastopen(struct sock *sk, struct sk_buff *skb, struct request_sock *req,
				     struct tcp_fastopen_cookie *foc, const struct dst_entry *dst)
{
	return nullptr;
}

} // extern "C"
