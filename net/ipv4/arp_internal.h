// What the ARP protocol and its administration (ioctls, /proc/net/arp)
// share.
#pragma once

#include <ovrin/arp.h>
#include <ovrin/net_namespace.h>

__BEGIN_DECLS
// Makes and removes each namespace's /proc/net/arp.
extern struct pernet_operations arp_net_ops;
// The ioctl flags (ATF_*) an entry's state stands for.
int arp_state_to_flags(const struct neighbour *n);
__END_DECLS
