// Stand-ins for the parts of TCP that transmission calls before they are
// built: MD5 signatures.  Weak, so the real ones replace these without an
// edit.
#include "tcp_output.h"

#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>

extern "C" {
struct stub_tcp_output_record stub_tcp_output;
}

extern "C" {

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
