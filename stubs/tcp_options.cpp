// Stand-ins for what the TCP socket options reach of parts not built yet
// (weak, so the real ones replace these without an edit): upper-layer
// protocols and the connection information record.
#include <ovrin/errno.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/tcp.h>

extern "C" {
// No upper-layer protocol is registered.
__weak int tcp_set_ulp(struct sock *sk, const char *name)
{
	return -ENOENT;
}

// The state alone; every other field 0.
__weak void tcp_get_info(struct sock *sk, struct tcp_info *info)
{
	memset(info, 0, sizeof *info);
	info->tcpi_state = u8(sk->sk_state);
}
}
