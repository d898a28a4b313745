// Stand-in for IPv4 device configuration until IPv4 exists: no device
// has an address, so the interface list (SIOCGIFCONF) has no entries,
// and the address requests answer -EINVAL.
#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>

extern "C" {

int inet_gifconf(struct net_device *, user_ptr<char>, int, int)
{
	return 0;
}

int devinet_ioctl(struct net *, unsigned int, struct ifreq *)
{
	return -EINVAL;
}

} // extern "C"
