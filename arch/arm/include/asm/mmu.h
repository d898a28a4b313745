// The processor-specific part of an address space.
#pragma once

typedef struct {
	// User address of this address space's "[sigpage]" mapping (0: none).
	unsigned long sigpage;
	// The kernel's vmalloc-area entries last copied into this table: the
	// kernel's own count (init_mm) moves on whenever section mappings of
	// that area change, and a table behind it is brought up to date.
	unsigned int vmalloc_seq;
	// A switch to this space waits for interrupts to be enabled again.
	unsigned int switch_pending;
} mm_context_t;
