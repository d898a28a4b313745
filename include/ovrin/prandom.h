// The fast pseudo-random generators: not for keys or anything an attacker
// must not predict.
//
// The system generator (prandom_u32, prandom_bytes) is a SipHash-style
// permutation of four 32-bit words, weakly seeded at start-up and reseeded
// from the entropy pool every 40 to 80 seconds.  The caller-state generator
// (prandom_u32_state) is L'Ecuyer's LFSR113, reproducible from its seed.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct rnd_state {
	u32 s1, s2, s3, s4;
};

struct siprand_state {
	u32 v0, v1, v2, v3;
};

struct notifier_block;
struct timer_list;

__BEGIN_DECLS
u32 prandom_u32(void);
void prandom_bytes(void *buf, size_t nbytes);
// Mixes extra entropy into the system generator and the entropy pool.
void prandom_seed(u32 entropy);

u32 prandom_u32_state(struct rnd_state *state);
void prandom_bytes_state(struct rnd_state *state, void *buf, size_t nbytes);
// Seeds one state per CPU (one here) from the entropy pool.
void prandom_seed_full_state(struct rnd_state *pcpu_state);

// The system generator's step on a given state, and that state (per CPU:
// one here).  net_rand_noise is stirred in by the network stack.
u32 siprand_u32(struct siprand_state *s);
extern struct siprand_state net_rand_state;
extern unsigned long net_rand_noise;

// Start-up: a weak seed at the core initcall level, then reseeding from the
// entropy pool once it is ready (late initcall, notifier, timer).
int prandom_init_early(void);
int prandom_init_late(void);
int prandom_timer_start(struct notifier_block *nb, unsigned long action, void *data);
void prandom_reseed(struct timer_list *unused);
__END_DECLS

// A uniformly spread value below ep_ro, without a division.
inline u32 prandom_u32_max(u32 ep_ro)
{
	return u32((u64(prandom_u32()) * ep_ro) >> 32);
}

// The smallest seed each component of LFSR113 accepts.
inline u32 __seed(u32 x, u32 m)
{
	return (x < m) ? x + m : x;
}

// Reproducible seeding of a caller state from a 64-bit value.
inline void prandom_seed_state(struct rnd_state *state, u64 seed)
{
	u32 i = u32((seed >> 32) ^ (seed << 10) ^ seed);
	state->s1 = __seed(i, 2U);
	state->s2 = __seed(i, 8U);
	state->s3 = __seed(i, 16U);
	state->s4 = __seed(i, 128U);
	for (int n = 0; n < 10; n++)
		prandom_u32_state(state);
}
