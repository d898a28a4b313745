// The address space record (stand-in until process address spaces are
// built): only the fields the processor's process code reads, the
// per-processor context and the stack start.
#pragma once

#include <asm/mmu.h>

struct mm_struct {
	mm_context_t context;
	unsigned long start_stack;
};
