// Stand-ins for what the net.ipv4 settings files read of TCP parts not
// built yet (weak, so the real ones replace these without an edit): the
// Fast Open key store and the upper-layer protocol registry.  No key is
// ever set (a namespace shows one all-zero key, and writing one is
// refused), and no upper-layer protocol is registered.
#include <ovrin/errno.h>
#include <ovrin/tcp.h>

extern "C" {
__weak int tcp_fastopen_get_cipher(struct net *net, struct inet_connection_sock *icsk, u64 *key)
{
	return 0;
}

__weak int tcp_fastopen_reset_cipher(struct net *net, struct sock *sk, void *primary_key, void *backup_key)
{
	return -EOPNOTSUPP;
}

__weak void tcp_get_available_ulp(char *buf, size_t maxlen)
{
	if (maxlen)
		buf[0] = '\0';
}
}
