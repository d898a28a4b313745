// The kernel's random number sources.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct notifier_block;

__BEGIN_DECLS
void get_random_bytes(void *buf, int nbytes);
int get_random_bytes_arch(void *buf, int nbytes);
// 0 when registered, -EALREADY when the pool is already initialised.
int register_random_ready_notifier(struct notifier_block *nb);
// A random word from the kernel's generator; never fails.
u32 get_random_u32(void);
// Mixes data into the pool without crediting entropy.
void add_device_randomness(const void *buf, size_t size);
// Mixes in a seed from the boot loader (the device tree's "rng-seed").
void add_bootloader_randomness(const void *buf, size_t size);
// Feeds the timing of an interrupt on line irq; IRQs masked.
void add_interrupt_randomness(int irq);
__END_DECLS
