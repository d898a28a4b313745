// Stand-ins for what the TCP send and receive calls reach of TCP parts
// not built yet: the client side of Fast Open (refused, as with the
// client bit of tcp_fastopen off).  Weak, so the real ones replace these
// without an edit.
#include <ovrin/errno.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>

extern "C" {

__weak int tcp_sendmsg_fastopen(struct sock *sk, struct msghdr *msg, int *copied, size_t size)
{
	return -EOPNOTSUPP;
}
}
