// Packet scheduling, as the network core's settings reach it: the kind of
// queueing discipline new transmit queues get.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// The default kind's name into buf (at most len bytes with the NUL).
void qdisc_get_default(char *buf, size_t len);
// Makes the kind of that name the default: 0, -EPERM without
// CAP_NET_ADMIN, -ENOENT when no such kind exists.
int qdisc_set_default(const char *name);
__END_DECLS
