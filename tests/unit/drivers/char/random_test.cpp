// The random generator: readiness from credited entropy (the early and
// ready thresholds, one "crng init done"), the ready notifiers, the
// boot loader's seed and "random.trust_bootloader", the base generation's
// reserved value, getrandom's flags and faulting buffers.
#include "ovtest.h"
#include "../../arch/arm/lib/user_window.h"
#include "rng_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/notifier.h>
#include <ovrin/random.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>

namespace {

int occurrences(const char *hay, const char *needle)
{
	int n = 0;
	for (const char *p = strstr(hay, needle); p; p = strstr(p + 1, needle))
		n++;
	return n;
}

int ready_calls;
int on_ready(struct notifier_block *, unsigned long, void *)
{
	ready_calls++;
	return NOTIFY_DONE;
}

} // namespace

OVTEST(random, early_then_ready_thresholds)
{
	empty_rng rng;
	unsigned long gen = base_crng.generation;

	_credit_init_bits(127);
	EXPECT_EQ(crng_init, int(CRNG_EMPTY));
	_credit_init_bits(1);
	EXPECT_EQ(crng_init, int(CRNG_EARLY));
	EXPECT_FALSE(rng_is_initialized());
	EXPECT_EQ(base_crng.generation, gen); // the early key is not a reseed

	ovtest_capture_start();
	_credit_init_bits(128);
	_credit_init_bits(64);
	ovtest_capture_stop();
	EXPECT_EQ(crng_init, int(CRNG_READY));
	EXPECT_TRUE(rng_is_initialized());
	EXPECT_EQ(input_pool.init_bits, 256u);
	EXPECT_EQ(base_crng.generation, gen + 1);
	EXPECT_EQ(occurrences(ovtest_captured(), "random: crng init done\n"), 1);
}

OVTEST(random, three_hundred_bits_at_once_are_ready)
{
	empty_rng rng;
	ready_calls = 0;
	struct notifier_block nb = {.notifier_call = on_ready};
	ASSERT_EQ(register_random_ready_notifier(&nb), 0);

	ovtest_capture_start();
	_credit_init_bits(300);
	ovtest_capture_stop();
	EXPECT_EQ(crng_init, int(CRNG_READY));
	EXPECT_EQ(input_pool.init_bits, 256u);
	EXPECT_EQ(occurrences(ovtest_captured(), "random: crng init done\n"), 1);
	EXPECT_EQ(ready_calls, 1);
	EXPECT_EQ(unregister_random_ready_notifier(&nb), 0);

	// Once ready, a notifier is refused and never called.
	EXPECT_EQ(register_random_ready_notifier(&nb), -EALREADY);
	_credit_init_bits(300);
	EXPECT_EQ(ready_calls, 1);
}

// The seed arrives during the device-tree scan, before the early options:
// it is credited only once random_init knows whether to trust it.
OVTEST(random, bootloader_seed_waits_for_trust_option)
{
	static const u8 seed[32] = {1, 2, 3, 4, 5, 6, 7, 8};
	const struct {
		const char *row;
		bool trust;
		bool ready;
	} rows[] = {
		{"trusted", true, true},
		{"random.trust_bootloader=0", false, false},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		empty_rng rng;
		random_options_known = false;
		add_bootloader_randomness(seed, sizeof seed);
		EXPECT_EQ(crng_init, int(CRNG_EMPTY));
		// The option is parsed between the scan and random_init.
		trust_bootloader = r.trust;
		ovtest_capture_start();
		EXPECT_EQ(random_init(""), 0);
		ovtest_capture_stop();
		EXPECT_EQ(rng_is_initialized(), r.ready);
		EXPECT_EQ(ovtest_captured_contains("random: crng init done"), r.ready);
		EXPECT_EQ(input_pool.init_bits, r.ready ? 256u : 0u);
	}
}

// A per-CPU generator starts at the reserved generation: the base must
// never take it, or the first draw would skip the refresh from the base.
OVTEST(random, base_generation_skips_reserved_value)
{
	empty_rng rng;
	_credit_init_bits(256);
	base_crng.generation = 0xfffffffeUL;
	crng_reseed();
	EXPECT_EQ(base_crng.generation, 0UL);

	u8 before[CHACHA_KEY_SIZE];
	memcpy(before, crngs.key, sizeof before);
	crngs.generation = ~0UL;
	(void)get_random_u64();
	EXPECT_EQ(crngs.generation, 0UL);
	EXPECT_NE(memcmp(before, crngs.key, sizeof before), 0);
}

OVTEST(random, outputs_differ_and_erase_their_key)
{
	empty_rng rng;
	_credit_init_bits(256);
	u8 a[100] = {}, b[100] = {};
	get_random_bytes(a, sizeof a);
	u8 key[CHACHA_KEY_SIZE];
	memcpy(key, crngs.key, sizeof key);
	get_random_bytes(b, sizeof b);
	EXPECT_NE(memcmp(a, b, sizeof a), 0);
	EXPECT_NE(memcmp(a + 64, b + 64, 36), 0); // the block tail too
	EXPECT_NE(memcmp(key, crngs.key, sizeof key), 0);
	EXPECT_NE(get_random_u32(), get_random_u32());
}

OVTEST(random, getrandom_flags)
{
	user_window w;
	const struct {
		const char *row;
		unsigned int flags;
		bool ready;
		long want; // -1: the full count
	} rows[] = {
		{"random and insecure", GRND_RANDOM | GRND_INSECURE, true, -EINVAL},
		{"unknown bit", 0x8, true, -EINVAL},
		{"high bit", 0x80000000u, false, -EINVAL},
		{"non-blocking before ready", GRND_NONBLOCK, false, -EAGAIN},
		{"random non-blocking before ready", GRND_NONBLOCK | GRND_RANDOM, false, -EAGAIN},
		{"insecure before ready", GRND_INSECURE, false, -1},
		{"insecure non-blocking before ready", GRND_INSECURE | GRND_NONBLOCK, false, -1},
		{"blocking after ready", 0, true, -1},
		{"random after ready", GRND_RANDOM, true, -1},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		empty_rng rng;
		if (r.ready)
			_credit_init_bits(256);
		memset(backing[0], 0, 100);
		long ret = sys_getrandom(w.at<char>(PG_RW0, 0), 100, r.flags);
		EXPECT_EQ(ret, r.want < 0 && r.want != -1 ? r.want : 100);
		static const u8 zero[100] = {};
		EXPECT_EQ(memcmp(backing[0], zero, 100) != 0, r.want == -1);
	}
}

OVTEST(random, getrandom_counts_and_faults)
{
	user_window w;
	empty_rng rng;
	_credit_init_bits(256);
	const struct {
		const char *row;
		unsigned page;
		unsigned long off;
		size_t count;
		long want;
	} rows[] = {
		{"nothing asked", PG_RW0, 0, 0, 0},
		{"a key's worth", PG_RW0, 0, 32, 32},
		{"a block and a byte", PG_RW0, 0, 33, 33},
		{"across pages", PG_RW0, PAGE - 64, 64, 64},
		{"into a hole: the count done", PG_RW0, PAGE - 8, 100, 8},
		{"short read into a hole", PG_RW0, PAGE - 8, 20, 8},
		{"a hole", PG_HOLE, 0, 16, -EFAULT},
		{"read-only", PG_RO, 0, 16, -EFAULT},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		EXPECT_EQ(sys_getrandom(w.at<char>(r.page, r.off), r.count, 0), r.want);
	}
}
