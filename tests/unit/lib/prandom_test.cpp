// The pseudo-random generators: the LFSR113 sequence from known seeds
// (values from a reference run once off-target), seeding minimums, byte
// layout and consumption, and the system generator's step and reseeding.
#include "ovtest.h"

#include <ovrin/jiffies.h>
#include <ovrin/prandom.h>
#include <ovrin/timer.h>

OVTEST(prandom, lfsr113_sequence)
{
	struct rnd_state s = {12345, 67890, 13579, 24680};
	const u32 want[] = {0xccfea4a2U, 0x0cd18e80U, 0x644c0cccU, 0x09086e5eU, 0xfc45211eU, 0xc7743ebaU};
	for (u32 w : want)
		EXPECT_EQ(prandom_u32_state(&s), w);
}

// Seed 0 lifts every component to its minimum before the warm-up.
OVTEST(prandom, seeding_lifts_small_seeds)
{
	struct rnd_state s;
	prandom_seed_state(&s, 0);
	EXPECT_EQ(s.s1, 0x840800c1U);
	EXPECT_EQ(s.s2, 0x00800000U);
	EXPECT_EQ(s.s3, 0x20054008U);
	EXPECT_EQ(s.s4, 0x09009020U);
	EXPECT_EQ(prandom_u32_state(&s), 0x11a02440U);
	prandom_seed_state(&s, 0x123456789abcdef0ULL);
	EXPECT_EQ(s.s1, 0xf489630fU);
	EXPECT_EQ(s.s4, 0x91a6e90eU);

	// Seeds from the pool: no component is stuck at zero.
	struct rnd_state full[1] = {};
	prandom_seed_full_state(full);
	EXPECT_TRUE(full[0].s1 && full[0].s2 && full[0].s3 && full[0].s4);
}

OVTEST(prandom, bytes_state_layout_and_consumption)
{
	struct rnd_state a = {12345, 67890, 13579, 24680}, b = a;
	u8 buf[8] = {};
	prandom_bytes_state(&a, buf, 7);
	u32 v0 = prandom_u32_state(&b), v1 = prandom_u32_state(&b);
	EXPECT_EQ(buf[0], u8(v0));
	EXPECT_EQ(buf[3], u8(v0 >> 24));
	EXPECT_EQ(buf[4], u8(v1));
	EXPECT_EQ(buf[6], u8(v1 >> 16));
	EXPECT_EQ(buf[7], 0);
	// Seven bytes took two values: both states are at the same place.
	EXPECT_EQ(a.s1, b.s1);
	EXPECT_EQ(a.s4, b.s4);
}

OVTEST(prandom, siprand_step)
{
	unsigned long noise = net_rand_noise;
	net_rand_noise = 0;
	struct siprand_state s = {1, 2, 3, 4};
	EXPECT_EQ(siprand_u32(&s), 0xb0ce17caU);
	EXPECT_EQ(siprand_u32(&s), 0xdc2bbba7U);
	EXPECT_EQ(siprand_u32(&s), 0xeb39a909U);
	EXPECT_EQ(s.v0, 0x48d2201fU);
	EXPECT_EQ(s.v3, 0x634f9eecU);
	net_rand_noise = 0xdeadbeef;
	struct siprand_state n = {1, 2, 3, 4};
	EXPECT_EQ(siprand_u32(&n), 0x6d1300baU);
	net_rand_noise = noise;
}

OVTEST(prandom, system_bytes_consume_whole_values)
{
	struct siprand_state saved = net_rand_state;
	u8 buf[7];
	prandom_bytes(buf, sizeof buf);
	struct siprand_state after = net_rand_state;
	net_rand_state = saved;
	u32 v0 = prandom_u32(), v1 = prandom_u32();
	EXPECT_EQ(net_rand_state.v0, after.v0);
	EXPECT_EQ(net_rand_state.v2, after.v2);
	EXPECT_EQ(buf[0], u8(v0));
	EXPECT_EQ(buf[4], u8(v1));
	EXPECT_EQ(buf[6], u8(v1 >> 16));
}

OVTEST(prandom, seeding_and_reseeding)
{
	struct siprand_state saved = net_rand_state;

	EXPECT_EQ(prandom_init_early(), 0);
	struct siprand_state early = net_rand_state;
	EXPECT_TRUE(early.v0 || early.v1 || early.v2 || early.v3);

	// The seed mixes into the state and leaves no zero word.
	net_rand_state = {0, 0, 0, 0};
	prandom_seed(0x1234);
	EXPECT_TRUE(net_rand_state.v0 && net_rand_state.v1 && net_rand_state.v2 && net_rand_state.v3);

	// The pool is ready already: the reseed timer is armed at once.
	EXPECT_EQ(prandom_init_late(), 0);
	prandom_reseed(nullptr);
	EXPECT_TRUE(net_rand_state.v0 && net_rand_state.v1 && net_rand_state.v2 && net_rand_state.v3);
	EXPECT_NE(net_rand_state.v0, early.v0);

	// Successive values differ (a stuck generator would repeat).
	u32 a = prandom_u32(), b = prandom_u32();
	EXPECT_NE(a, b);
	EXPECT_LT(prandom_u32_max(10), 10u);

	net_rand_state = saved;
}
