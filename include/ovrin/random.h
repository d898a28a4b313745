// The kernel's random number generator: an input pool hashed with BLAKE2s
// that gathers unpredictable events, and a ChaCha20 generator with fast key
// erasure, reseeded from the pool on a time schedule.  Callable from any
// context except where a function says it sleeps.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <uapi/ovrin/random.h>

struct ctl_table;
struct file_operations;
struct gendisk;
struct notifier_block;

__BEGIN_DECLS
// The entries of /proc/sys/kernel/random.
extern struct ctl_table random_table[];
// Generator output, whether or not the pool is initialised yet.
void get_random_bytes(void *buf, int nbytes);
u32 get_random_u32(void);
u64 get_random_u64(void);
// The processor's random instruction: there is none, so always 0.
int get_random_bytes_arch(void *buf, int nbytes);
bool rng_is_initialized(void);
// Sleeps until the generator is initialised: 0, or the negative error of
// an interrupted wait.
int wait_for_random_bytes(void);
// 0 when registered, -EALREADY when the pool is already initialised (the
// notifier is then never called).
int register_random_ready_notifier(struct notifier_block *nb);
int unregister_random_ready_notifier(struct notifier_block *nb);

// Entropy sources.  Mixes data into the pool without crediting it.
void add_device_randomness(const void *buf, size_t size);
// The timing of an interrupt on line irq; IRQs masked.
void add_interrupt_randomness(int irq);
void add_input_randomness(unsigned int type, unsigned int code, unsigned int value);
// A disk's completion; nothing for a disk without the state
// rand_initialize_disk gives it (which may sleep; freed with the disk).
void add_disk_randomness(struct gendisk *disk);
void rand_initialize_disk(struct gendisk *disk);
// A hardware generator's output, credited with entropy bits; once the
// pool is initialised the feeding thread then sleeps a minute.
void add_hwgenerator_randomness(const void *buf, size_t size, size_t entropy);
// A seed from the boot loader (the device tree's "rng-seed"): mixed at
// once, credited (unless "random.trust_bootloader=0") once the early boot
// options are known.
void add_bootloader_randomness(const void *buf, size_t size);

// The files /dev/random (waits for the generator to be initialised) and
// /dev/urandom (never waits).
extern const struct file_operations random_fops;
extern const struct file_operations urandom_fops;

__END_DECLS
