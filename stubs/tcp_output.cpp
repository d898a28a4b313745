// Stand-ins for the parts of TCP that transmission calls before they are
// built: loss recovery (CWR), delivery-rate sampling and MD5
// signatures.  Weak, so the real ones replace these without an
// edit.  Calls are counted in stub_tcp_output for the tests.
#include "tcp_output.h"

#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>

extern "C" {
struct stub_tcp_output_record stub_tcp_output;
}

extern "C" {

// No congestion window reduction: a device's congestion notice is only
// counted.
__weak void tcp_enter_cwr(struct sock *)
{
	stub_tcp_output.enter_cwr++;
}

// No delivery-rate sample is taken.
__weak void tcp_rate_skb_sent(struct sock *, struct sk_buff *) {}

// No signature keys: none, unless a test hands one out.
__weak struct tcp_md5sig_key *tcp_v4_md5_lookup(const struct sock *, const struct sock *)
{
	return stub_tcp_output.md5_key;
}

// The digest is left zero.
__weak int tcp_v4_md5_hash_skb(char *md5_hash, const struct tcp_md5sig_key *, const struct sock *,
			       const struct sk_buff *)
{
	memset(md5_hash, 0, 16);
	return 0;
}

} // extern "C"
