// The test images' own start-up (start.S, platform.cpp, memory.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// Entered from start.S with the MMU off, on the image's stack.
__noreturn void unit_main(void);
// Every exception the image does not expect ends here (start.S): kind 1
// undefined instruction, 3 prefetch abort, 4 data abort, 0 other.
__noreturn void unit_trap(unsigned long addr, unsigned kind, unsigned long spsr);
// Brings up memory block, page and slab allocators over the image's RAM
// before any case runs.
void unit_memory_init(void);
__END_DECLS
