// The clock trace events: each gating step of a node (parents first on the
// way up, children first on the way down) in pairs around the provider,
// the completion even of an operation that failed, rate and parent
// changes with their values, phase, and the duty cycle whose completion
// only a clock with its own operation announces.
#include "ovtest.h"
#include "clk_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/trace_clk.h>
#include <ovrin/tracepoint.h>

using namespace clk_test;

namespace {

// Every event attached for the recorder's life, logged as "event name"
// or "event name value" lines.
class recorder {
public:
	recorder()
	{
		log[0] = 0;
		for (const auto &e : plain)
			tracepoint_probe_register(e.tp, reinterpret_cast<void *>(on_plain), const_cast<char *>(e.name));
		tracepoint_probe_register(&__tracepoint_clk_set_rate, reinterpret_cast<void *>(on_rate),
					  const_cast<char *>("set_rate"));
		tracepoint_probe_register(&__tracepoint_clk_set_rate_complete, reinterpret_cast<void *>(on_rate),
					  const_cast<char *>("set_rate_complete"));
		tracepoint_probe_register(&__tracepoint_clk_set_parent, reinterpret_cast<void *>(on_parent),
					  const_cast<char *>("set_parent"));
		tracepoint_probe_register(&__tracepoint_clk_set_parent_complete, reinterpret_cast<void *>(on_parent),
					  const_cast<char *>("set_parent_complete"));
		tracepoint_probe_register(&__tracepoint_clk_set_phase, reinterpret_cast<void *>(on_phase),
					  const_cast<char *>("set_phase"));
		tracepoint_probe_register(&__tracepoint_clk_set_phase_complete, reinterpret_cast<void *>(on_phase),
					  const_cast<char *>("set_phase_complete"));
		tracepoint_probe_register(&__tracepoint_clk_set_duty_cycle, reinterpret_cast<void *>(on_duty),
					  const_cast<char *>("set_duty"));
		tracepoint_probe_register(&__tracepoint_clk_set_duty_cycle_complete, reinterpret_cast<void *>(on_duty),
					  const_cast<char *>("set_duty_complete"));
	}
	~recorder()
	{
		for (const auto &e : plain)
			tracepoint_probe_unregister(e.tp, reinterpret_cast<void *>(on_plain),
						    const_cast<char *>(e.name));
		tracepoint_probe_unregister(&__tracepoint_clk_set_rate, reinterpret_cast<void *>(on_rate),
					    const_cast<char *>("set_rate"));
		tracepoint_probe_unregister(&__tracepoint_clk_set_rate_complete, reinterpret_cast<void *>(on_rate),
					    const_cast<char *>("set_rate_complete"));
		tracepoint_probe_unregister(&__tracepoint_clk_set_parent, reinterpret_cast<void *>(on_parent),
					    const_cast<char *>("set_parent"));
		tracepoint_probe_unregister(&__tracepoint_clk_set_parent_complete, reinterpret_cast<void *>(on_parent),
					    const_cast<char *>("set_parent_complete"));
		tracepoint_probe_unregister(&__tracepoint_clk_set_phase, reinterpret_cast<void *>(on_phase),
					    const_cast<char *>("set_phase"));
		tracepoint_probe_unregister(&__tracepoint_clk_set_phase_complete, reinterpret_cast<void *>(on_phase),
					    const_cast<char *>("set_phase_complete"));
		tracepoint_probe_unregister(&__tracepoint_clk_set_duty_cycle, reinterpret_cast<void *>(on_duty),
					    const_cast<char *>("set_duty"));
		tracepoint_probe_unregister(&__tracepoint_clk_set_duty_cycle_complete,
					    reinterpret_cast<void *>(on_duty), const_cast<char *>("set_duty_complete"));
	}
	recorder(const recorder &) = delete;
	recorder &operator=(const recorder &) = delete;

	void clear() { log[0] = 0; }
	static inline char log[1024];

private:
	struct event {
		struct tracepoint *tp;
		const char *name;
	};
	static inline const event plain[] = {
		{&__tracepoint_clk_prepare, "prepare"},
		{&__tracepoint_clk_prepare_complete, "prepare_complete"},
		{&__tracepoint_clk_enable, "enable"},
		{&__tracepoint_clk_enable_complete, "enable_complete"},
		{&__tracepoint_clk_disable, "disable"},
		{&__tracepoint_clk_disable_complete, "disable_complete"},
		{&__tracepoint_clk_unprepare, "unprepare"},
		{&__tracepoint_clk_unprepare_complete, "unprepare_complete"},
	};
	static void add(const char *text)
	{
		size_t used = strlen(log);
		snprintf(log + used, sizeof log - used, "%s\n", text);
	}
	static const char *name(struct clk_core *c) { return c && c->name ? c->name : "(null)"; }
	static void on_plain(void *data, struct clk_core *core)
	{
		char line[64];
		snprintf(line, sizeof line, "%s %s", static_cast<const char *>(data), name(core));
		add(line);
	}
	static void on_rate(void *data, struct clk_core *core, unsigned long rate)
	{
		char line[64];
		snprintf(line, sizeof line, "%s %s %lu", static_cast<const char *>(data), name(core), rate);
		add(line);
	}
	static void on_parent(void *data, struct clk_core *core, struct clk_core *parent)
	{
		char line[64];
		snprintf(line, sizeof line, "%s %s %s", static_cast<const char *>(data), name(core),
			 parent ? parent->name : "none");
		add(line);
	}
	static void on_phase(void *data, struct clk_core *core, int phase)
	{
		char line[64];
		snprintf(line, sizeof line, "%s %s %d", static_cast<const char *>(data), name(core), phase);
		add(line);
	}
	static void on_duty(void *data, struct clk_core *core, struct clk_duty *duty)
	{
		char line[64];
		snprintf(line, sizeof line, "%s %s %u/%u", static_cast<const char *>(data), name(core), duty->num,
			 duty->den);
		add(line);
	}
};

int phase_set(struct clk_hw *, int)
{
	return 0;
}

int duty_set(struct clk_hw *, struct clk_duty *)
{
	return 0;
}

constexpr struct clk_ops signal_ops = {
	.recalc_rate = tc_recalc,
	.set_phase = phase_set,
	.set_duty_cycle = duty_set,
};

} // namespace

OVTEST(clk_events, gating_pairs_parents_first_up_and_last_down)
{
	clocks c;
	static const char *const up[] = {"tr-osc"};
	struct test_clk *osc = c.add("tr-osc", &gate_ops, 1000);
	struct test_clk *gate = c.add("tr-gate", &gate_ops, 0, up);
	ASSERT_TRUE(osc && gate);
	recorder r;
	ASSERT_EQ(clk_prepare_enable(gate->hw.clk), 0);
	clk_disable_unprepare(gate->hw.clk);
	EXPECT_STREQ(recorder::log,
		     "prepare tr-osc\nprepare_complete tr-osc\nprepare tr-gate\nprepare_complete tr-gate\n"
		     "enable tr-osc\nenable_complete tr-osc\nenable tr-gate\nenable_complete tr-gate\n"
		     "disable tr-gate\ndisable_complete tr-gate\ndisable tr-osc\ndisable_complete tr-osc\n"
		     "unprepare tr-gate\nunprepare_complete tr-gate\nunprepare tr-osc\n"
		     "unprepare_complete tr-osc\n");

	// A failing enable still completes; the parent's is undone.
	ASSERT_EQ(clk_prepare(gate->hw.clk), 0);
	r.clear();
	gate->fail_enable = -EIO;
	EXPECT_EQ(clk_enable(gate->hw.clk), -EIO);
	EXPECT_STREQ(recorder::log, "enable tr-osc\nenable_complete tr-osc\nenable tr-gate\nenable_complete tr-gate\n"
				    "disable tr-osc\ndisable_complete tr-osc\n");
	gate->fail_enable = 0;
	clk_unprepare(gate->hw.clk);
}

OVTEST(clk_events, rate_parent_phase_and_duty_changes)
{
	clocks c;
	struct test_clk *a = c.add("tr-a", &rate_ops, 1000);
	struct test_clk *b = c.add("tr-b", &rate_ops, 2000);
	static const char *const both[] = {"tr-a", "tr-b"};
	struct test_clk *mux = c.add("tr-mux", &mux_ops, 0, both);
	struct test_clk *sig = c.add("tr-sig", &signal_ops, 50);
	ASSERT_TRUE(a && b && mux && sig);
	recorder r;

	EXPECT_EQ(clk_set_rate(a->hw.clk, 1500), 0);
	EXPECT_TRUE(strstr(recorder::log, "set_rate tr-a 1500\nset_rate_complete tr-a 1500\n") != nullptr);
	r.clear();
	EXPECT_EQ(clk_set_parent(mux->hw.clk, b->hw.clk), 0);
	EXPECT_STREQ(recorder::log, "set_parent tr-mux tr-b\nset_parent_complete tr-mux tr-b\n");
	r.clear();
	// A rate only the other input gives switches the parent on the way.
	EXPECT_EQ(clk_set_rate(mux->hw.clk, 1500), 0);
	EXPECT_TRUE(strstr(recorder::log, "set_parent tr-mux tr-a\nset_parent_complete tr-mux tr-a\n"
					  "set_rate tr-mux 1500\nset_rate_complete tr-mux 1500\n") != nullptr);

	r.clear();
	EXPECT_EQ(clk_set_phase(sig->hw.clk, 450), 0);
	EXPECT_EQ(clk_set_phase(a->hw.clk, 90), -EINVAL);
	EXPECT_EQ(clk_set_duty_cycle(sig->hw.clk, 1, 3), 0);
	// Without its own operation or a parent to pass it to, only the start.
	EXPECT_EQ(clk_set_duty_cycle(a->hw.clk, 1, 4), 0);
	EXPECT_STREQ(recorder::log, "set_phase tr-sig 90\nset_phase_complete tr-sig 90\n"
				    "set_phase tr-a 90\nset_phase_complete tr-a 90\n"
				    "set_duty tr-sig 1/3\nset_duty_complete tr-sig 1/3\n"
				    "set_duty tr-a 1/4\n");

	// A protected clock announces nothing.
	r.clear();
	ASSERT_EQ(clk_rate_exclusive_get(sig->hw.clk), 0);
	struct clk *other = clk_hw_create_clk(nullptr, &sig->hw, nullptr, "other");
	ASSERT_TRUE(!IS_ERR(other));
	EXPECT_EQ(clk_set_phase(other, 10), -EBUSY);
	EXPECT_EQ(clk_set_duty_cycle(other, 1, 5), -EBUSY);
	EXPECT_STREQ(recorder::log, "");
	clk_put(other);
	clk_rate_exclusive_put(sig->hw.clk);
}
