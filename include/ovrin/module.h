// Loadable modules: what the rest of the kernel asks of the module list.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// The "Modules linked in:" line of oops and bad-page reports.
void print_modules(void);
__END_DECLS
