// The random generator's state, shared by its files (the generator, the
// /dev/random and /dev/urandom files, the sysctl files) and by its own
// tests: a test saves it, starts from an empty pool and puts it back
// (random_test.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/crypto/blake2s.h>
#include <ovrin/crypto/chacha.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/ratelimit.h>
#include <ovrin/wait.h>

struct fasync_struct;
struct iov_iter;

enum crng_states { CRNG_EMPTY = 0, CRNG_EARLY = 1, CRNG_READY = 2 };

constexpr unsigned int POOL_BITS = 256;
constexpr unsigned int POOL_READY_BITS = 256;
constexpr unsigned int POOL_EARLY_BITS = 128;

struct random_input_pool {
	struct blake2s_state hash;
	spinlock_t lock;
	unsigned int init_bits;
};

struct random_base_crng {
	u8 key[CHACHA_KEY_SIZE];
	unsigned long birth;
	unsigned long generation;
	spinlock_t lock;
};

struct random_crng {
	u8 key[CHACHA_KEY_SIZE];
	unsigned long generation;
};

// The timing of one source of events (the input core, a disk): the last
// time and the first and second differences before it.
struct timer_rand_state {
	unsigned long last_time;
	long last_delta, last_delta2;
};

struct random_fast_pool {
	u32 pool[4];
	unsigned long last;
	unsigned int count;
};

__BEGIN_DECLS
extern int crng_init;
extern struct random_input_pool input_pool;
extern struct random_base_crng base_crng;
extern struct random_crng crngs;
extern struct random_fast_pool irq_randomness;
extern bool trust_cpu, trust_bootloader;
// Seed bits waiting for the early boot options (see
// add_bootloader_randomness).
extern unsigned int bootloader_pending_bits;
extern bool random_options_known;

// The readiness the device files share with the generator: the wait for
// it, the files that asked for SIGIO at it, and the warnings of urandom
// reads before it (at most 3 a second and "maxwarn" in all unless
// "random.ratelimit_disable" is set; the rest are counted and reported at
// readiness).
extern struct wait_queue_head crng_init_wait;
extern struct fasync_struct *random_fasync_list;
extern struct ratelimit_state urandom_warning;
extern int maxwarn;
extern int ratelimit_disable;

// Mixes bytes into the input pool under its lock; nothing is credited.
void mix_pool_bytes(const void *buf, size_t len);
// Fills the iterator with generator output; the count, or -EFAULT when
// nothing could be copied.  Long transfers yield every 4096 bytes and stop
// there on a pending signal.
ssize_t get_random_bytes_user(struct iov_iter *iter);
// Credits bits of entropy while the generator is not ready.
void _credit_init_bits(size_t bits);
void crng_reseed(void);
// Forgets the batched values, so that the next draw refills.
void random_reset_batches(void);
__END_DECLS

static inline bool crng_ready()
{
	return READ_ONCE(crng_init) >= CRNG_READY;
}
