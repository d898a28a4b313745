// Pseudo-random numbers: the caller-state LFSR113 generator and the system
// generator with its seeding and periodic reseeding.
//
// The system state is updated without a lock: a race between an interrupt
// and the task it interrupted can only lose one update.  Reseeding never
// stores a zero word, so the all-zero fixed point of the rounds is out of
// reach.
#include <ovrin/jiffies.h>
#include <ovrin/errno.h>
#include <ovrin/notifier.h>
#include <ovrin/prandom.h>
#include <ovrin/random.h>
#include <ovrin/timer.h>
#include <ovrin/timex.h>
#include <ovrin/bitops.h>
#include <ovrin/init.h>
#include <ovrin/percpu.h>

namespace {

constexpr u32 PRND_K0 = 0x6c796765; // the HalfSipHash constants
constexpr u32 PRND_K1 = 0x74656462;
constexpr unsigned long RESEED_INTERVAL = 40 * HZ;

// Fills buf with values of next(), 4 bytes a value, least significant
// byte first; the last 1-3 bytes take one more value.
template <class Next>
void fill_bytes(void *buf, size_t n, Next next)
{
	u8 *p = static_cast<u8 *>(buf);
	for (; n >= 4; n -= 4, p += 4) {
		u32 v = next();
		p[0] = u8(v);
		p[1] = u8(v >> 8);
		p[2] = u8(v >> 16);
		p[3] = u8(v >> 24);
	}
	if (n) {
		u32 v = next();
		for (; n; n--, v >>= 8)
			*p++ = u8(v);
	}
}

inline u32 tausworthe(u32 s, unsigned a, unsigned b, u32 c, unsigned d)
{
	return ((s & c) << d) ^ (((s << a) ^ s) >> b);
}

void prandom_warmup(struct rnd_state *state)
{
	for (int i = 0; i < 10; i++)
		prandom_u32_state(state);
}

// One HalfSipHash round.
inline void sipround(u32 &v0, u32 &v1, u32 &v2, u32 &v3)
{
	v0 += v1;
	v1 = rol32(v1, 5);
	v2 += v3;
	v3 = rol32(v3, 8);
	v1 ^= v0;
	v0 = rol32(v0, 16);
	v3 ^= v2;
	v0 += v3;
	v3 = rol32(v3, 7);
	v2 += v1;
	v1 = rol32(v1, 13);
	v3 ^= v0;
	v1 ^= v2;
	v2 = rol32(v2, 16);
}

// v3 ^= m; two rounds; v0 ^= m.
inline void absorb(u32 &v0, u32 &v1, u32 &v2, u32 &v3, u32 m)
{
	v3 ^= m;
	sipround(v0, v1, v2, v3);
	sipround(v0, v1, v2, v3);
	v0 ^= m;
}

constinit struct timer_list seed_timer;

int random_ready_cb(struct notifier_block *nb, unsigned long action, void *data)
{
	return prandom_timer_start(nb, action, data);
}

constinit struct notifier_block random_ready = {
	.notifier_call = random_ready_cb,
};

} // namespace

// Not yet seeded, but not all zero either: the rounds keep an all-zero
// state at zero, so an early caller would get zeroes for ever.
extern "C" {
constinit struct siprand_state net_rand_state = {PRND_K0, PRND_K1, PRND_K0 ^ 1, PRND_K1 ^ 1};
constinit unsigned long net_rand_noise;
}

extern "C" u32 prandom_u32_state(struct rnd_state *state)
{
	state->s1 = tausworthe(state->s1, 6U, 13U, 4294967294U, 18U);
	state->s2 = tausworthe(state->s2, 2U, 27U, 4294967288U, 2U);
	state->s3 = tausworthe(state->s3, 13U, 21U, 4294967280U, 7U);
	state->s4 = tausworthe(state->s4, 3U, 12U, 4294967168U, 13U);
	return state->s1 ^ state->s2 ^ state->s3 ^ state->s4;
}

extern "C" void prandom_bytes_state(struct rnd_state *state, void *buf, size_t nbytes)
{
	fill_bytes(buf, nbytes, [state] { return prandom_u32_state(state); });
}

extern "C" void prandom_seed_full_state(struct rnd_state *pcpu_state)
{
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		struct rnd_state *state = &pcpu_state[cpu];
		u32 seeds[4];
		get_random_bytes(seeds, sizeof seeds);
		state->s1 = __seed(seeds[0], 2U);
		state->s2 = __seed(seeds[1], 8U);
		state->s3 = __seed(seeds[2], 16U);
		state->s4 = __seed(seeds[3], 128U);
		prandom_warmup(state);
	}
}

extern "C" u32 siprand_u32(struct siprand_state *s)
{
	u32 v0 = s->v0, v1 = s->v1, v2 = s->v2, v3 = s->v3;
	u32 n = u32(READ_ONCE(net_rand_noise));
	absorb(v0, v1, v2, v3, n);
	s->v0 = v0;
	s->v1 = v1;
	s->v2 = v2;
	s->v3 = v3;
	return v1 + v3;
}

extern "C" u32 prandom_u32(void)
{
	return siprand_u32(&net_rand_state);
}

extern "C" void prandom_bytes(void *buf, size_t nbytes)
{
	fill_bytes(buf, nbytes, [] { return siprand_u32(&net_rand_state); });
}

extern "C" void prandom_seed(u32 entropy)
{
	add_device_randomness(&entropy, sizeof entropy);
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		struct siprand_state *s = &net_rand_state;
		u32 v0 = s->v0, v1 = s->v1, v2 = s->v2, v3 = s->v3;
		do {
			absorb(v0, v1, v2, v3, entropy);
		} while (!v0 || !v1 || !v2 || !v3);
		s->v0 = v0;
		s->v1 = v1;
		s->v2 = v2;
		s->v3 = v3;
	}
}

extern "C" int prandom_init_early(void)
{
	u32 v0 = u32(jiffies);
	u32 v1 = u32(random_get_entropy());
	u32 v2 = v0 ^ PRND_K0;
	u32 v3 = v1 ^ PRND_K1;
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		absorb(v0, v1, v2, v3, u32(cpu));
		net_rand_state = {v0, v1, v2, v3};
	}
	return 0;
}
core_initcall(prandom_init_early);

extern "C" void prandom_reseed(struct timer_list *)
{
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		u32 v0 = get_random_u32(), v2 = v0 ^ PRND_K0;
		u32 v1 = get_random_u32(), v3 = v1 ^ PRND_K1;
		for (int i = 0; i < 2; i++)
			absorb(v0, v1, v2, v3, get_random_u32());
		// Each word is written once and never as zero.
		struct siprand_state *s = &net_rand_state;
		WRITE_ONCE(s->v0, v0 ? v0 : ~0u);
		WRITE_ONCE(s->v1, v1 ? v1 : ~0u);
		WRITE_ONCE(s->v2, v2 ? v2 : ~0u);
		WRITE_ONCE(s->v3, v3 ? v3 : ~0u);
	}
	unsigned long expires = jiffies + RESEED_INTERVAL + prandom_u32_max(RESEED_INTERVAL);
	mod_timer(&seed_timer, round_jiffies(expires));
}

extern "C" int prandom_timer_start(struct notifier_block *, unsigned long, void *)
{
	mod_timer(&seed_timer, jiffies);
	return 0;
}

extern "C" int prandom_init_late(void)
{
	timer_setup(&seed_timer, prandom_reseed, 0);
	int ret = register_random_ready_notifier(&random_ready);
	if (ret == -EALREADY) {
		prandom_timer_start(&random_ready, 0, nullptr);
		ret = 0;
	}
	return ret;
}
late_initcall(prandom_init_late);
