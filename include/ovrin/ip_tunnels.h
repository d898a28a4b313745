// The IP tunnel core as start-up reaches it.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
void ip_tunnel_core_init(void);
__END_DECLS
