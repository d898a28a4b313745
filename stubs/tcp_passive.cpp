// Stand-ins for what a listener's requests and children call of TCP parts
// not built yet (weak, so the real ones replace these without an edit):
// the metrics cache: no peer is proven.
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

} // extern "C"
