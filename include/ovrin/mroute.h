// IPv4 multicast routing as start-up reaches it.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
int ip_mr_init(void);
__END_DECLS
