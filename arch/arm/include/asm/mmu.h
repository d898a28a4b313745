// The processor-specific part of an address space.
#pragma once

typedef struct {
	// User address of this address space's "[sigpage]" mapping (0: none).
	unsigned long sigpage;
} mm_context_t;
