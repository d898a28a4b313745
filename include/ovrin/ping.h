// Ping sockets (ICMP echo without the right to raw sockets) as the inet
// family registers them.
#pragma once

#include <ovrin/compiler.h>

struct proto;

__BEGIN_DECLS
extern struct proto ping_prot;
void ping_init(void);
int ping_proc_init(void);
void ping_proc_exit(void);
__END_DECLS
