// The SoC-register stand-in's page over the bridge registers (see
// soc_regs.cpp), shared by the time and reboot stand-ins.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// The page's address, mapping it on first use once the vmalloc space exists.
unsigned long stub_soc_bridge_regs(void);
// The page's address without mapping it (for the restart).
unsigned long stub_soc_bridge_regs_mapped(void);
__END_DECLS
