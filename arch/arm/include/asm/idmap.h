// The identity mapping: virtual equals physical, for the code that turns
// the MMU off under itself.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// Switches to page tables that also map the kernel at its physical address.
void setup_mm_for_reboot(void);
__END_DECLS
