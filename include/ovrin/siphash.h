// SipHash-2-4 keyed hashing.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

typedef struct {
	u64 key[2];
} siphash_key_t;

__BEGIN_DECLS
u64 siphash_1u32(u32 first, const siphash_key_t *key);
__END_DECLS
