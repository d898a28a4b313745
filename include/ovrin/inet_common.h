// The inet family's start-up.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct packet_type;

__BEGIN_DECLS
// The IPv4 handler of the device core.
extern struct packet_type ip_packet_type;
int inet_init(void);
// Milliseconds since midnight UTC, in network order (IP time stamps).
__be32 inet_current_timestamp(void);
__END_DECLS
