// The entropy pool's interface to the rest of the kernel: random bytes and
// words, mixing in device data, and the pool-ready notification.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct notifier_block;

__BEGIN_DECLS
void get_random_bytes(void *buf, size_t nbytes);
u32 get_random_u32(void);
// Mixes data into the pool without crediting entropy.
void add_device_randomness(const void *buf, size_t size);
// Calls nb once the pool is initialised: 0, or -EALREADY when it already is.
int register_random_ready_notifier(struct notifier_block *nb);
__END_DECLS
