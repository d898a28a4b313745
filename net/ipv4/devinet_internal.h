// What the IPv4 device-configuration files share among themselves.
#pragma once

#include <ovrin/compiler.h>

struct rtnl_af_ops;

__BEGIN_DECLS
// The address and netconf handlers of routing netlink (start-up).
void devinet_rtnl_register(void);
// The AF_INET part of link messages: the device's settings.
extern struct rtnl_af_ops inet_af_ops;
// Runs the lifetime check again now (an address's lifetimes changed).
void devinet_lifetime_restart(void);
__END_DECLS
