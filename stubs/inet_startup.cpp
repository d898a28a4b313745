// Stand-ins for the IPv4 services the inet family's start-up, receive
// handlers and socket calls reach before they are built: multicast
// routing.  Weak, so
// the real ones replace these without an edit: start-up steps do
// nothing, receive handlers drop what they are given, and the calls
// answer as a system without the service does.
#include <ovrin/errno.h>
#include <ovrin/igmp.h>
#include <ovrin/ip.h>
#include <ovrin/mroute.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/udp.h>

extern "C" {
__weak int ip_mr_init(void)
{
	return 0;
}
}
