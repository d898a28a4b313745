// Stand-in for the network device core's look-ups until devices can be
// registered: no namespace has a device by any name or index.
#include <ovrin/netdevice.h>

extern "C" {

struct net_device *dev_get_by_name(struct net *, const char *)
{
	return nullptr;
}

struct net_device *dev_get_by_index(struct net *, int)
{
	return nullptr;
}

} // extern "C"
