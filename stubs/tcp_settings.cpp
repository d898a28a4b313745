// Stand-ins for what the net.ipv4 settings files read of TCP parts not
// built yet (weak, so the real one replaces this without an edit): the
// upper-layer protocol registry.  No upper-layer protocol is registered.
#include <ovrin/errno.h>
#include <ovrin/tcp.h>

extern "C" {
__weak void tcp_get_available_ulp(char *buf, size_t maxlen)
{
	if (maxlen)
		buf[0] = '\0';
}
}
