// Static keys: the sites' instructions (a no-operation or a branch, read
// back from the code and run), how often they are rewritten as the count
// moves, the refusals of enable and disable at the wrong count, a module's
// sites of an image key (linked while it comes, patched for the key's
// state, unlinked when it goes) and the deferred last disable.
#include "ovtest.h"
#include "../image/image.h"
#include "actors.h"
#include "deferred.h"

#include "kernel/module/internal.h"

#include <asm/insn.h>
#include <ovrin/jump_label.h>
#include <ovrin/jump_label_ratelimit.h>
#include <ovrin/module.h>
#include <ovrin/notifier.h>

namespace {

DEFINE_STATIC_KEY_FALSE(key_off);
DEFINE_STATIC_KEY_TRUE(key_on);
DEFINE_STATIC_KEY_FALSE(key_linked);
struct static_key_deferred key_deferred = {STATIC_KEY_INIT_FALSE};

noinline bool test_off()
{
	return static_branch_unlikely(&key_off);
}

noinline bool test_off_likely()
{
	return static_branch_likely(&key_off);
}

noinline bool test_on()
{
	return static_branch_likely(&key_on);
}

noinline bool test_linked()
{
	return static_branch_unlikely(&key_linked);
}

noinline bool test_deferred()
{
	return arch_static_branch(&key_deferred.key, false);
}

// The image's first site of a key.
struct jump_entry *first_site(struct static_key *key)
{
	for (struct jump_entry *e = __start___jump_table; e < __stop___jump_table; e++)
		if ((e->key & ~3u) == reinterpret_cast<unsigned long>(key))
			return e;
	return nullptr;
}

u32 site_word(const struct jump_entry *e)
{
	return *reinterpret_cast<const volatile u32 *>(e->code);
}

bool is_branch_to_target(const struct jump_entry *e)
{
	return site_word(e) == u32(arm_gen_branch(e->code, e->target));
}

} // namespace

// The build lays a site out for its key's initial value; the count's
// first enable and last disable rewrite every site, nothing else does.
OVTEST(static_key, sites_follow_the_count_and_change_twice)
{
	struct jump_entry *site = first_site(&key_off.key), *likely_site = nullptr;
	ASSERT_TRUE(site != nullptr);
	for (struct jump_entry *e = site;
	     e < __stop___jump_table && (e->key & ~3u) == u32(reinterpret_cast<unsigned long>(&key_off)); e++)
		if (e->key & 1)
			likely_site = e;
	ASSERT_TRUE(likely_site != nullptr);
	EXPECT_EQ(site_word(site), ARM_NOP_INSN);
	EXPECT_TRUE(is_branch_to_target(likely_site));
	EXPECT_FALSE(test_off());
	EXPECT_FALSE(test_off_likely());

	unsigned long before = unit_jump_label_patches;
	static_key_slow_inc(&key_off.key);
	static_key_slow_inc(&key_off.key);
	EXPECT_EQ(static_key_count(&key_off.key), 2);
	EXPECT_TRUE(is_branch_to_target(site));
	EXPECT_EQ(site_word(likely_site), ARM_NOP_INSN);
	EXPECT_TRUE(test_off());
	EXPECT_TRUE(test_off_likely());
	static_key_slow_dec(&key_off.key);
	EXPECT_TRUE(test_off());
	static_key_slow_dec(&key_off.key);
	EXPECT_FALSE(test_off());
	EXPECT_FALSE(test_off_likely());
	EXPECT_EQ(site_word(site), ARM_NOP_INSN);
	// Two sites, each rewritten on the first enable and the last disable.
	EXPECT_EQ(unit_jump_label_patches - before, 4ul);

	// A key that starts true: its likely site falls through until disabled.
	EXPECT_TRUE(test_on());
	static_branch_disable(&key_on);
	EXPECT_FALSE(test_on());
	static_branch_enable(&key_on);
	EXPECT_TRUE(test_on());
}

OVTEST(static_key, enable_and_disable_refuse_other_counts)
{
	static_key_slow_inc(&key_off.key);
	static_key_slow_inc(&key_off.key);
	unsigned long before = unit_jump_label_patches;
	ovtest_capture_start();
	static_key_enable(&key_off.key);
	static_key_disable(&key_off.key);
	ovtest_capture_stop();
	EXPECT_LOGGED("at kernel/jump_label.cpp");
	EXPECT_EQ(static_key_count(&key_off.key), 2);
	EXPECT_EQ(unit_jump_label_patches, before);
	EXPECT_TRUE(test_off());
	static_key_slow_dec(&key_off.key);
	static_key_slow_dec(&key_off.key);

	// Enable and disable are idempotent at their own counts.
	static_key_enable(&key_off.key);
	static_key_enable(&key_off.key);
	EXPECT_EQ(static_key_count(&key_off.key), 1);
	static_key_disable(&key_off.key);
	static_key_disable(&key_off.key);
	EXPECT_EQ(static_key_count(&key_off.key), 0);
	EXPECT_FALSE(test_off());

	// Decrements past zero are reported (once below it), not prevented.
	ovtest_capture_start();
	static_key_slow_dec(&key_off.key);
	static_key_slow_dec(&key_off.key);
	ovtest_capture_stop();
	EXPECT_EQ(atomic_read(&key_off.key.enabled), -2);
	EXPECT_LOGGED("jump label: negative count!");
	atomic_set(&key_off.key.enabled, 0);
}

namespace {

// A module laid out by hand: its core and init code hold one site each of
// an image key, its table lists them.
struct fake_module {
	struct module mod = {};
	u32 core_code[1024] __aligned(4096) = {};
	u32 init_code[1024] __aligned(4096) = {};
	struct jump_entry entries[2] = {};

	fake_module(struct static_key *key)
	{
		strscpy(mod.name, "jl_fake", sizeof(mod.name));
		mod.core_layout = {core_code,	      sizeof(core_code), sizeof(core_code),
				   sizeof(core_code), sizeof(core_code), {}};
		mod.init_layout = {init_code,	      sizeof(init_code), sizeof(init_code),
				   sizeof(init_code), sizeof(init_code), {}};
		core_code[0] = init_code[0] = ARM_NOP_INSN;
		u32 k = u32(reinterpret_cast<unsigned long>(key));
		// Listed out of order: the loader sorts.
		entries[0] = {addr(&core_code[0]), addr(&core_code[8]), k};
		entries[1] = {addr(&init_code[0]), addr(&init_code[8]), k};
		mod.jump_entries = entries;
		mod.num_jump_entries = 2;
	}
	static u32 addr(const void *p) { return u32(reinterpret_cast<unsigned long>(p)); }
	bool core_branches() const { return core_code[0] != ARM_NOP_INSN; }
	bool init_branches() const { return init_code[0] != ARM_NOP_INSN; }
};

// The test image runs no initcalls: the key's module notifier once.
void follow_modules()
{
	static bool registered;
	if (!registered) {
		jump_label_init_module();
		registered = true;
	}
}

} // namespace

// A module using an enabled image key gets its sites (init ones too)
// patched while it comes and follows the key from then on; when it goes
// the key holds the image's own sites again.
OVTEST(static_key, module_sites_of_an_image_key)
{
	follow_modules();
	static fake_module fm(&key_linked.key);
	struct jump_entry *image_site = first_site(&key_linked.key);
	ASSERT_TRUE(image_site != nullptr);
	static_branch_enable(&key_linked);

	ASSERT_EQ(add_unformed_module(&fm.mod), 0);
	fm.mod.state = MODULE_STATE_COMING;
	EXPECT_EQ(blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_COMING, &fm.mod), NOTIFY_OK);
	EXPECT_TRUE(fm.core_branches());
	EXPECT_TRUE(fm.init_branches());
	EXPECT_TRUE(key_linked.key.type & JUMP_TYPE_LINKED);

	// While it comes, both of its sites follow the key.
	static_branch_disable(&key_linked);
	EXPECT_FALSE(fm.core_branches());
	EXPECT_FALSE(fm.init_branches());
	EXPECT_FALSE(test_linked());
	// Live: its init code is no longer patched.
	fm.mod.state = MODULE_STATE_LIVE;
	static_branch_enable(&key_linked);
	EXPECT_TRUE(fm.core_branches());
	EXPECT_FALSE(fm.init_branches());
	EXPECT_TRUE(test_linked());

	fm.mod.state = MODULE_STATE_GOING;
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_GOING, &fm.mod);
	EXPECT_EQ(key_linked.key.type, reinterpret_cast<unsigned long>(image_site));
	static_branch_disable(&key_linked);
	EXPECT_FALSE(test_linked());
	module_unlink_unformed(&fm.mod);
}

// The last disable of a deferred key waits its timeout; a re-enable
// before then patches nothing.
OVTEST(static_key, deferred_last_disable)
{
	jump_label_rate_limit(&key_deferred, 10);
	static_key_slow_inc(&key_deferred.key);
	EXPECT_TRUE(test_deferred());
	static_key_slow_dec_deferred(&key_deferred);
	EXPECT_TRUE(test_deferred());
	actors::pass_ticks(5);
	rcu_test::run_workers();
	EXPECT_TRUE(test_deferred());
	actors::pass_ticks(6);
	rcu_test::run_workers();
	EXPECT_FALSE(test_deferred());

	// Taken again within the delay: the sites never changed.
	static_key_slow_inc(&key_deferred.key);
	static_key_slow_dec_deferred(&key_deferred);
	unsigned long before = unit_jump_label_patches;
	static_key_slow_inc(&key_deferred.key);
	actors::pass_ticks(11);
	rcu_test::run_workers();
	EXPECT_TRUE(test_deferred());
	EXPECT_EQ(unit_jump_label_patches, before);
	static_key_slow_dec(&key_deferred.key);
	static_key_deferred_flush(&key_deferred);
}
