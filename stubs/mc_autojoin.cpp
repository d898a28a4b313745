// Stand-in for the multicast group membership an address flagged for
// auto-join asks of its device, until IGMP exists: no group can be
// joined, so such an address is refused; leaving has nothing to undo.
#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>

extern "C" int ip_mc_autojoin_config(struct net *, bool join, const struct in_ifaddr *)
{
	return join ? -EOPNOTSUPP : 0;
}
