// Concatenation of two NULL-terminated pointer arrays into a new one.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// a then b, NULL-terminated, in GFP_KERNEL memory; null without memory.
void **__memcat_p(void **a, void **b);
__END_DECLS

#define memcat_p(a, b) ((decltype(a))__memcat_p((void **)(a), (void **)(b)))
