// On-chip SRAM: regions of the device tree handed out as pools, with
// partitions for user space and for code run from the SRAM.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct gen_pool;

__BEGIN_DECLS
// Copies size bytes of code from src into dst, which an executable
// partition's pool handed out, and returns the address to call (with
// src's Thumb bit), or null.
void *sram_exec_copy(struct gen_pool *pool, void *dst, void *src, size_t size);
__END_DECLS
