// The frequency core with a fake driver: registration refusals, the policy
// the performance governor moves to its maximum, the unlisted boot
// frequency, QoS limits reaching the governor, transitions as notifiers
// and statistics see them, governor switches that fail, and the queries.
#include "cpufreq_fixture.h"
#include "../../../../drivers/cpufreq/cpufreq_internal.h"

#include <ovrin/mm.h>
#include <ovrin/string.h>

using namespace cpufreq_test;

namespace {

int noop_setpolicy(struct cpufreq_policy *)
{
	return 0;
}

unsigned int intermediate(struct cpufreq_policy *, unsigned int)
{
	return 0;
}

int online_op(struct cpufreq_policy *)
{
	return 0;
}

struct recorder {
	struct notifier_block nb;
	unsigned int calls;
	unsigned long stage[8];
	unsigned int old_freq[8], new_freq[8];
};
recorder rec;

int record(struct notifier_block *, unsigned long stage, void *data)
{
	auto *f = static_cast<struct cpufreq_freqs *>(data);
	if (rec.calls < 8) {
		rec.stage[rec.calls] = stage;
		rec.old_freq[rec.calls] = f->old;
		rec.new_freq[rec.calls] = f->new_freq;
	}
	rec.calls++;
	return 0;
}

int failing_start(struct cpufreq_policy *)
{
	return -EIO;
}

} // namespace

OVTEST(cpufreq_core, registration_refusals)
{
	set_table({400000, 1200000}, 400000);
	core_ready();
	const struct {
		void (*spoil)(struct cpufreq_driver *);
		int ret;
	} rows[] = {
		{[](struct cpufreq_driver *d) { d->setpolicy = noop_setpolicy; }, -EINVAL},
		{[](struct cpufreq_driver *d) { d->verify = nullptr; }, -EINVAL},
		{[](struct cpufreq_driver *d) { d->init = nullptr; }, -EINVAL},
		{[](struct cpufreq_driver *d) { d->target_index = nullptr; }, -EINVAL},
		{[](struct cpufreq_driver *d) { d->get_intermediate = intermediate; }, -EINVAL},
		{[](struct cpufreq_driver *d) { d->online = online_op; }, -EINVAL},
	};
	for (const auto &row : rows) {
		struct cpufreq_driver d = make_driver();
		row.spoil(&d);
		EXPECT_EQ(cpufreq_register_driver(&d), row.ret);
		EXPECT_EQ(cpufreq_driver, nullptr);
	}
	EXPECT_EQ(cpufreq_register_driver(nullptr), -EINVAL);

	{
		registered first;
		ASSERT_EQ(first.ret, 0);
		struct cpufreq_driver second = make_driver();
		EXPECT_EQ(cpufreq_register_driver(&second), -EEXIST);
		EXPECT_EQ(cpufreq_unregister_driver(&second), -EINVAL);
	}
	EXPECT_EQ(cpufreq_driver, nullptr);
	EXPECT_EQ(cpufreq_cpu_get(0), nullptr);

	// A get that fails at creation leaves no policy, so no driver.
	set_table({400000, 1200000}, 400000);
	the_fake.get_fails = true;
	ovtest_capture_start();
	{
		registered r;
		EXPECT_EQ(r.ret, -ENODEV);
	}
	ovtest_capture_stop();
	EXPECT_LOGGED("->get() failed");
	EXPECT_EQ(cpufreq_driver, nullptr);
	EXPECT_TRUE(list_empty(&cpufreq_policy_list));

	// A table with a duplicate fails creation the same way.
	set_table({800000, 800000}, 800000);
	ovtest_capture_start();
	{
		registered r;
		EXPECT_EQ(r.ret, -ENODEV);
	}
	ovtest_capture_stop();
	EXPECT_LOGGED("Duplicate freq-table entries: 800000");
}

OVTEST(cpufreq_core, performance_runs_at_the_maximum)
{
	set_table({400000, 1200000}, 400000);
	registered r;
	ASSERT_EQ(r.ret, 0);
	struct cpufreq_policy *policy = r.policy();
	ASSERT_TRUE(policy != nullptr);
	ASSERT_TRUE(policy->governor != nullptr);
	EXPECT_STREQ(policy->governor->name, "performance");
	EXPECT_EQ(policy->cur, 1200000u);
	EXPECT_EQ(the_fake.hw, 1200000u);
	EXPECT_EQ(the_fake.switches, 1u);
	EXPECT_EQ(cpufreq_quick_get(0), 1200000u);
	EXPECT_EQ(cpufreq_quick_get_max(0), 1200000u);
	EXPECT_EQ(cpufreq_get_hw_max_freq(0), 1200000u);

	// Equal to the current frequency: no call; above the maximum: clamped.
	EXPECT_EQ(cpufreq_driver_target(policy, 1200000, CPUFREQ_RELATION_H), 0);
	EXPECT_EQ(cpufreq_driver_target(policy, 5000000, CPUFREQ_RELATION_L), 0);
	EXPECT_EQ(the_fake.switches, 1u);

	// A maximum request below the current frequency reaches the governor
	// through the queued refresh.
	EXPECT_GE(freq_qos_update_request(policy->max_freq_req, 600000), 0);
	flush_work(&policy->update);
	EXPECT_EQ(policy->max, 600000u);
	EXPECT_EQ(policy->cur, 400000u);
	EXPECT_EQ(the_fake.hw, 400000u);
	EXPECT_GE(freq_qos_update_request(policy->max_freq_req, 2147483647), 0);
	flush_work(&policy->update);
	EXPECT_EQ(policy->cur, 1200000u);

	// The hardware moved behind the core's back: one out-of-sync transition.
	the_fake.hw = 400000;
	EXPECT_EQ(cpufreq_get(0), 400000u);
	EXPECT_EQ(policy->cur, 400000u);
	flush_work(&policy->update);
	EXPECT_EQ(policy->cur, 1200000u); // the refresh asked the governor again

	struct cpufreq_policy copy;
	EXPECT_EQ(cpufreq_get_policy(&copy, 0), 0);
	EXPECT_EQ(copy.max, 1200000u);
	EXPECT_EQ(cpufreq_get_policy(nullptr, 0), -EINVAL);
	EXPECT_STREQ(cpufreq_get_current_driver(), "fake");
}

OVTEST(cpufreq_core, unlisted_boot_frequency_and_default_governor)
{
	set_table({800000, 1200000}, 1000000);
	char saved[CPUFREQ_NAME_LEN];
	memcpy(saved, cpufreq_core::default_governor, sizeof saved);
	strscpy(cpufreq_core::default_governor, "nosuch", CPUFREQ_NAME_LEN);
	ovtest_capture_start();
	{
		registered r(CPUFREQ_NEED_INITIAL_FREQ_CHECK);
		ASSERT_EQ(r.ret, 0);
		EXPECT_EQ(r.policy()->cur, 1200000u);
		EXPECT_STREQ(r.policy()->governor->name, "performance");
	}
	ovtest_capture_stop();
	memcpy(cpufreq_core::default_governor, saved, sizeof saved);
	EXPECT_LOGGED("cpufreq: cpufreq_online: CPU0: Running at unlisted initial frequency: 1000000 KHz, "
		      "changing to: 1200000 KHz\n");
	EXPECT_EQ(cpufreq_quick_get(0), 0u);
	EXPECT_EQ(cpufreq_get_policy(nullptr, 0), -EINVAL);
}

OVTEST(cpufreq_core, transitions_notifiers_and_statistics)
{
	set_table({400000, 1200000}, 1200000);
	registered r;
	ASSERT_EQ(r.ret, 0);
	struct cpufreq_policy *policy = r.policy();
	ASSERT_TRUE(policy->stats != nullptr);
	rec = {};
	rec.nb.notifier_call = record;
	ASSERT_EQ(cpufreq_register_notifier(&rec.nb, CPUFREQ_TRANSITION_NOTIFIER), 0);

	down_write(&policy->rwsem);
	EXPECT_EQ(__cpufreq_driver_target(policy, 400000, CPUFREQ_RELATION_L), 0);
	up_write(&policy->rwsem);
	EXPECT_EQ(rec.calls, 2u);
	EXPECT_EQ(rec.stage[0], 0ul);
	EXPECT_EQ(rec.stage[1], 1ul);
	EXPECT_EQ(rec.old_freq[1], 1200000u);
	EXPECT_EQ(rec.new_freq[1], 400000u);
	EXPECT_EQ(policy->stats->total_trans, 1u);
	EXPECT_EQ(policy->stats->trans_table[0 * 2 + 1], 0u);
	EXPECT_EQ(policy->stats->trans_table[1 * 2 + 0], 1u); // 1200000 -> 400000

	// A failing switch is reported as the change and its undoing.
	rec.calls = 0;
	the_fake.fail_switch = -EIO;
	ovtest_capture_start();
	down_write(&policy->rwsem);
	EXPECT_EQ(__cpufreq_driver_target(policy, 1200000, CPUFREQ_RELATION_L), -EIO);
	up_write(&policy->rwsem);
	ovtest_capture_stop();
	EXPECT_LOGGED("Failed to change cpu frequency: -5");
	EXPECT_EQ(rec.calls, 4u);
	EXPECT_EQ(rec.new_freq[3], 400000u);
	EXPECT_EQ(policy->cur, 400000u);
	the_fake.fail_switch = 0;

	// Fast switching cannot start while a transition notifier listens.
	policy->fast_switch_possible = true;
	ovtest_capture_start();
	cpufreq_enable_fast_switch(policy);
	ovtest_capture_stop();
	EXPECT_FALSE(policy->fast_switch_enabled);
	EXPECT_EQ(cpufreq_unregister_notifier(&rec.nb, CPUFREQ_TRANSITION_NOTIFIER), 0);
	cpufreq_enable_fast_switch(policy);
	EXPECT_TRUE(policy->fast_switch_enabled);
	EXPECT_EQ(cpufreq_register_notifier(&rec.nb, CPUFREQ_TRANSITION_NOTIFIER), -EBUSY);
	cpufreq_disable_fast_switch(policy);
	EXPECT_EQ(cpufreq_register_notifier(&rec.nb, 7), -EINVAL);

	// A reset shows at once and is carried out by the next transition.
	char buf[256];
	EXPECT_EQ(cpufreq_stats_store_reset(policy, "1", 1), 1);
	EXPECT_EQ(cpufreq_stats_show_total_trans(policy, buf), 2);
	EXPECT_STREQ(buf, "0\n");
	down_write(&policy->rwsem);
	EXPECT_EQ(__cpufreq_driver_target(policy, 1200000, CPUFREQ_RELATION_L), 0);
	up_write(&policy->rwsem);
	EXPECT_EQ(policy->stats->total_trans, 1u);
	ASSERT_TRUE(cpufreq_stats_show_trans_table(policy, buf) > 0);
	EXPECT_STREQ(buf, "   From  :    To\n"
			  "         :    400000   1200000 \n"
			  "   400000:         0         1 \n"
			  "  1200000:         0         0 \n");
}

OVTEST(cpufreq_core, governor_registry_and_failed_switch)
{
	set_table({400000, 1200000}, 400000);
	registered r;
	ASSERT_EQ(r.ret, 0);
	struct cpufreq_policy *policy = r.policy();

	struct cpufreq_governor shouty = {.name = "PERFORMANCE"};
	EXPECT_EQ(cpufreq_register_governor(&shouty), -EBUSY);
	EXPECT_EQ(cpufreq_register_governor(nullptr), -EINVAL);

	struct cpufreq_governor failing = {.name = "failing", .start = failing_start};
	ASSERT_EQ(cpufreq_register_governor(&failing), 0);
	EXPECT_EQ(find_governor("FAILING"), &failing);
	down_write(&policy->rwsem);
	EXPECT_EQ(cpufreq_set_policy(policy, &failing, 0), -EIO);
	up_write(&policy->rwsem);
	EXPECT_EQ(policy->governor, &cpufreq_gov_performance);
	cpufreq_unregister_governor(&failing);
	EXPECT_EQ(find_governor("failing"), nullptr);

	EXPECT_EQ(cpufreq_parse_policy("Performance"), 2u);
	EXPECT_EQ(cpufreq_parse_policy("powersave"), 1u);
	EXPECT_EQ(cpufreq_parse_policy("ondemand"), 0u);
}

OVTEST(cpufreq_core, transition_delay)
{
	const struct {
		unsigned int delay_us, latency_ns, expected;
	} rows[] = {
		{0, 5000, 5000}, {0, 20000, 10000}, {0, 0, 1000}, {0, 999, 1000}, {250, 5000, 250},
	};
	for (const auto &row : rows) {
		struct cpufreq_policy p = {};
		p.transition_delay_us = row.delay_us;
		p.cpuinfo.transition_latency = row.latency_ns;
		EXPECT_EQ(cpufreq_policy_transition_delay_us(&p), row.expected);
	}
}

// A driver's table may be far longer than a page of text holds: the
// statistics files stop at the page the sysfs read gives them, whole
// lines only, and never write past it.
OVTEST(cpufreq_core, statistics_of_a_long_table_stay_in_their_page)
{
	constexpr unsigned int N = 256;
	constexpr size_t PAGE = 4096;
	static u64 times[N];
	static unsigned int freqs[N];
	auto *trans = static_cast<unsigned int *>(kvzalloc(N * N * sizeof(unsigned int), GFP_KERNEL));
	ASSERT_TRUE(trans != nullptr);
	// About 20 bytes a line of time_in_state: 256 lines overrun a page.
	for (unsigned int i = 0; i < N; i++) {
		freqs[i] = 1000000 + i * 1000;
		times[i] = 100000000000ULL + i;
	}
	struct cpufreq_stats stats = {};
	stats.max_state = stats.state_num = N;
	stats.last_index = ~0u;
	stats.time_in_state = times;
	stats.freq_table = freqs;
	stats.trans_table = trans;
	static struct cpufreq_policy p;
	p.stats = &stats;
	static char buf[2 * PAGE];
	const struct {
		const char *file;
		ssize_t (*show)(struct cpufreq_policy *, char *);
	} files[] = {
		{"time_in_state", cpufreq_stats_show_time_in_state},
		{"trans_table", cpufreq_stats_show_trans_table},
	};
	for (const auto &f : files) {
		t->context = f.file;
		memset(buf, 0x5a, sizeof buf);
		ovtest_capture_start();
		ssize_t len = f.show(&p, buf);
		ovtest_capture_stop();
		EXPECT_TRUE(len < ssize_t(PAGE));
		size_t spoilt = 0;
		for (size_t i = PAGE; i < sizeof buf; i++)
			spoilt += buf[i] != 0x5a;
		EXPECT_EQ(spoilt, size_t(0));
		if (len > 0)
			EXPECT_EQ(buf[len - 1], '\n');
	}
	t->context = nullptr;
	kvfree(trans);
}
