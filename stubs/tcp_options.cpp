// Stand-in for what the TCP socket options reach of a part not built yet
// (weak, so the real one replaces it without an edit): upper-layer
// protocols.
#include <ovrin/errno.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>

extern "C" {
// No upper-layer protocol is registered.
__weak int tcp_set_ulp(struct sock *sk, const char *name)
{
	return -ENOENT;
}
}
