// Quality-of-service constraints: which request wins for each kind, when a
// change is told (return value, notifier chain, trace events), the misuse
// of requests refused and left without effect, flag sets, and the
// frequency limits with their defaults for a missing policy.
#include "ovtest.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/pm_qos.h>
#include <ovrin/trace_power.h>

namespace {

struct chain_log {
	int calls;
	unsigned long last;
} told;

int note_change(struct notifier_block *, unsigned long value, void *)
{
	told.calls++;
	told.last = value;
	return NOTIFY_OK;
}

struct event_log {
	int targets, updates;
	int action, prev, curr;
} events;

void on_target(void *, int action, int prev, int curr)
{
	events.targets++;
	events.action = action;
	events.prev = prev;
	events.curr = curr;
}

void on_update(void *, s32)
{
	events.updates++;
}

// The trace probes attached for a case and detached after it.
class traced {
public:
	traced()
	{
		events = {};
		tracepoint_probe_register(&__tracepoint_pm_qos_update_target, reinterpret_cast<void *>(on_target),
					  nullptr);
		tracepoint_probe_register(&__tracepoint_pm_qos_update_request, reinterpret_cast<void *>(on_update),
					  nullptr);
	}
	~traced()
	{
		tracepoint_probe_unregister(&__tracepoint_pm_qos_update_target, reinterpret_cast<void *>(on_target),
					    nullptr);
		tracepoint_probe_unregister(&__tracepoint_pm_qos_update_request, reinterpret_cast<void *>(on_update),
					    nullptr);
	}
	traced(const traced &) = delete;
	traced &operator=(const traced &) = delete;
};

} // namespace

// Each kind picks its own winner; a removal falls back to the next one and
// an empty list to the no-constraint value; the chain hears only changes.
OVTEST(pm_qos, constraint_winner_and_chain)
{
	struct row {
		enum pm_qos_type type;
		int a, b; // two requests
		int with_both, after_removing_a;
	} rows[] = {
		{PM_QOS_MIN, 100, 50, 50, 50},
		{PM_QOS_MIN, 50, 100, 50, 100},
		{PM_QOS_MAX, 300000, 600000, 600000, 600000},
		{PM_QOS_MAX, 600000, 300000, 600000, 300000},
	};
	for (const row &r : rows) {
		BLOCKING_NOTIFIER_HEAD(chain);
		struct notifier_block nb = {};
		nb.notifier_call = note_change;
		blocking_notifier_chain_register(&chain, &nb);
		struct pm_qos_constraints c = {};
		plist_head_init(&c.list);
		c.target_value = c.default_value = c.no_constraint_value = 7;
		c.type = r.type;
		c.notifiers = &chain;
		told = {};
		struct plist_node a = {}, b = {};
		EXPECT_EQ(pm_qos_update_target(&c, &a, PM_QOS_ADD_REQ, r.a), 1);
		pm_qos_update_target(&c, &b, PM_QOS_ADD_REQ, r.b);
		EXPECT_EQ(pm_qos_read_value(&c), r.with_both);
		EXPECT_EQ(pm_qos_update_target(&c, &a, PM_QOS_REMOVE_REQ, -1),
			  r.after_removing_a != r.with_both ? 1 : 0);
		EXPECT_EQ(pm_qos_read_value(&c), r.after_removing_a);
		EXPECT_EQ(told.last, (unsigned long)r.after_removing_a);
		int calls = told.calls;
		// An action that is none of the three changes nothing.
		EXPECT_EQ(pm_qos_update_target(&c, &b, pm_qos_req_action(7), 1), 0);
		EXPECT_EQ(told.calls, calls);
		EXPECT_EQ(pm_qos_update_target(&c, &b, PM_QOS_REMOVE_REQ, -1), 1);
		EXPECT_EQ(pm_qos_read_value(&c), 7);
		// -1 is the default value.
		EXPECT_EQ(pm_qos_update_target(&c, &a, PM_QOS_ADD_REQ, -1), 0);
		EXPECT_EQ(a.prio, 7);
		pm_qos_update_target(&c, &a, PM_QOS_REMOVE_REQ, -1);
	}
}

// An update moves a request to its place in the order.
OVTEST(pm_qos, update_reorders)
{
	struct pm_qos_constraints c = {};
	plist_head_init(&c.list);
	c.no_constraint_value = c.default_value = 1000;
	c.type = PM_QOS_MIN;
	struct plist_node a = {}, b = {};
	pm_qos_update_target(&c, &a, PM_QOS_ADD_REQ, 10);
	pm_qos_update_target(&c, &b, PM_QOS_ADD_REQ, 20);
	EXPECT_EQ(pm_qos_update_target(&c, &a, PM_QOS_UPDATE_REQ, 30), 1);
	EXPECT_EQ(pm_qos_read_value(&c), 20);
	EXPECT_EQ(pm_qos_update_target(&c, &b, PM_QOS_UPDATE_REQ, 40), 1);
	EXPECT_EQ(pm_qos_read_value(&c), 30);
	pm_qos_update_target(&c, &a, PM_QOS_REMOVE_REQ, -1);
	pm_qos_update_target(&c, &b, PM_QOS_REMOVE_REQ, -1);
	EXPECT_EQ(pm_qos_read_value(&c), 1000);
}

// The system's latency limit: the smallest request, the default with none;
// an update to the same value is traced but changes nothing; misuse is
// refused and leaves the limit alone.
OVTEST(pm_qos, cpu_latency_requests)
{
	traced probes;
	EXPECT_EQ(cpu_latency_qos_limit(), PM_QOS_CPU_LATENCY_DEFAULT_VALUE);
	struct pm_qos_request r1 = {}, r2 = {};
	EXPECT_FALSE(cpu_latency_qos_request_active(&r1));
	cpu_latency_qos_add_request(&r1, 100);
	cpu_latency_qos_add_request(&r2, 50);
	EXPECT_TRUE(cpu_latency_qos_request_active(&r1));
	EXPECT_EQ(cpu_latency_qos_limit(), 50);

	int targets = events.targets;
	cpu_latency_qos_update_request(&r2, 50);
	EXPECT_EQ(events.updates, 1);
	EXPECT_EQ(events.targets, targets);

	cpu_latency_qos_update_request(&r2, 200);
	EXPECT_EQ(events.targets, targets + 1);
	EXPECT_EQ(events.action, int(PM_QOS_UPDATE_REQ));
	EXPECT_EQ(events.prev, 50);
	EXPECT_EQ(events.curr, 100);
	EXPECT_EQ(cpu_latency_qos_limit(), 100);

	ovtest_capture_start();
	cpu_latency_qos_add_request(&r1, 1); // already added
	EXPECT_LOGGED("cpu_latency_qos_add_request called for already added request");
	EXPECT_EQ(cpu_latency_qos_limit(), 100);
	struct pm_qos_request idle = {};
	cpu_latency_qos_update_request(&idle, 1);
	EXPECT_LOGGED("cpu_latency_qos_update_request called for unknown object");
	cpu_latency_qos_remove_request(&idle);
	EXPECT_LOGGED("cpu_latency_qos_remove_request called for unknown object");
	ovtest_capture_stop();
	EXPECT_EQ(cpu_latency_qos_limit(), 100);
	cpu_latency_qos_add_request(nullptr, 1);

	cpu_latency_qos_remove_request(&r1);
	EXPECT_FALSE(cpu_latency_qos_request_active(&r1));
	EXPECT_EQ(cpu_latency_qos_limit(), 200);
	cpu_latency_qos_remove_request(&r2);
	EXPECT_EQ(cpu_latency_qos_limit(), PM_QOS_CPU_LATENCY_DEFAULT_VALUE);
}

OVTEST(pm_qos, flag_sets)
{
	struct pm_qos_flags set = {};
	INIT_LIST_HEAD(&set.list);
	struct pm_qos_flags_request a = {}, b = {};
	EXPECT_TRUE(pm_qos_update_flags(&set, &a, PM_QOS_ADD_REQ, 0x1));
	EXPECT_TRUE(pm_qos_update_flags(&set, &b, PM_QOS_ADD_REQ, 0x6));
	EXPECT_EQ(set.effective_flags, 0x7);
	EXPECT_FALSE(pm_qos_update_flags(&set, &b, PM_QOS_UPDATE_REQ, 0x7));
	EXPECT_TRUE(pm_qos_update_flags(&set, &b, PM_QOS_UPDATE_REQ, 0x2));
	EXPECT_EQ(set.effective_flags, 0x3);
	EXPECT_TRUE(pm_qos_update_flags(&set, &a, PM_QOS_REMOVE_REQ, 0));
	EXPECT_EQ(set.effective_flags, 0x2);
	EXPECT_TRUE(pm_qos_update_flags(&set, &b, PM_QOS_REMOVE_REQ, 0));
	EXPECT_EQ(set.effective_flags, 0);
}

// A policy's limits: the largest minimum and the smallest maximum, told on
// each side's own chain; requests that cannot be taken are refused and
// leave nothing behind.
OVTEST(pm_qos, frequency_limits)
{
	struct freq_constraints qos;
	freq_constraints_init(&qos);
	EXPECT_EQ(freq_qos_read_value(&qos, FREQ_QOS_MIN), 0);
	EXPECT_EQ(freq_qos_read_value(&qos, FREQ_QOS_MAX), S32_MAX);
	EXPECT_EQ(freq_qos_read_value(nullptr, FREQ_QOS_MIN), 0);
	EXPECT_EQ(freq_qos_read_value(static_cast<freq_constraints *>(ERR_PTR(-ENOENT)), FREQ_QOS_MAX), S32_MAX);

	struct notifier_block nb = {};
	nb.notifier_call = note_change;
	EXPECT_EQ(freq_qos_add_notifier(&qos, FREQ_QOS_MAX, &nb), 0);
	EXPECT_EQ(freq_qos_add_notifier(&qos, FREQ_QOS_MAX, nullptr), -EINVAL);
	told = {};

	struct freq_qos_request max1 = {}, max2 = {}, min1 = {}, min2 = {};
	EXPECT_EQ(freq_qos_add_request(&qos, &max1, FREQ_QOS_MAX, 1000000), 1);
	EXPECT_EQ(freq_qos_add_request(&qos, &max2, FREQ_QOS_MAX, 800000), 1);
	EXPECT_EQ(freq_qos_add_request(&qos, &min1, FREQ_QOS_MIN, 300000), 1);
	EXPECT_EQ(freq_qos_add_request(&qos, &min2, FREQ_QOS_MIN, 600000), 1);
	EXPECT_EQ(freq_qos_read_value(&qos, FREQ_QOS_MAX), 800000);
	EXPECT_EQ(freq_qos_read_value(&qos, FREQ_QOS_MIN), 600000);
	EXPECT_EQ(told.calls, 2); // the maximum's chain only
	EXPECT_EQ(told.last, 800000UL);

	EXPECT_EQ(freq_qos_update_request(&max2, 800000), 0);
	EXPECT_EQ(freq_qos_update_request(&max2, 1200000), 1);
	EXPECT_EQ(freq_qos_read_value(&qos, FREQ_QOS_MAX), 1000000);
	EXPECT_EQ(freq_qos_add_request(&qos, &max2, FREQ_QOS_MAX, 1), -EINVAL); // active
	EXPECT_EQ(freq_qos_read_value(&qos, FREQ_QOS_MAX), 1000000);

	struct freq_qos_request odd = {};
	EXPECT_EQ(freq_qos_add_request(&qos, &odd, freq_qos_req_type(3), 1), -EINVAL);
	EXPECT_TRUE(odd.qos == nullptr);
	EXPECT_EQ(int(odd.type), 0);
	EXPECT_EQ(freq_qos_add_request(nullptr, &odd, FREQ_QOS_MIN, 1), -EINVAL);
	EXPECT_EQ(freq_qos_update_request(&odd, 5), -EINVAL);
	EXPECT_EQ(freq_qos_remove_request(&odd), -EINVAL);
	EXPECT_EQ(freq_qos_remove_request(nullptr), -EINVAL);

	EXPECT_EQ(freq_qos_remove_request(&min2), 1);
	EXPECT_EQ(freq_qos_read_value(&qos, FREQ_QOS_MIN), 300000);
	EXPECT_TRUE(min2.qos == nullptr);
	freq_qos_remove_request(&min1);
	freq_qos_remove_request(&max1);
	freq_qos_remove_request(&max2);
	EXPECT_EQ(freq_qos_read_value(&qos, FREQ_QOS_MAX), S32_MAX);
	EXPECT_EQ(freq_qos_remove_notifier(&qos, FREQ_QOS_MAX, &nb), 0);
}
