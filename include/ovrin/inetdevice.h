// IPv4 device configuration, as the device ioctls reach it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/user_ptr.h>

struct net;
struct net_device;
struct ifreq;

__BEGIN_DECLS
// Writes the device's IPv4 entries of the interface list (each size
// bytes) into buf while len allows, or only counts them when buf is
// null: the bytes written or needed, or a negative errno.
int inet_gifconf(struct net_device *dev, user_ptr<char> buf, int len, int size);
// The IPv4 address requests (SIOCGIFADDR .. SIOCSIFNETMASK).
int devinet_ioctl(struct net *net, unsigned int cmd, struct ifreq *ifr);
__END_DECLS
