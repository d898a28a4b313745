// Function-tracing clients on three traced functions in the image's data,
// recorded as a module's sites: which sites call which entry code, which
// callback the entry code reaches (one client directly, several through
// the dispatcher), the register-frame entry, the sysctl switch, the
// recursion guard and clients sharing the global sets.
#include "ovtest.h"

#include "../../image/image.h"
#include "ftrace_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/sysctl.h>

namespace {

constinit traced_text tt;

struct seen_calls {
	int calls[traced_text::N];
	unsigned long last_ip;
	unsigned long last_parent;
	struct ftrace_ops *last_op;
	bool last_regs;
};

constinit seen_calls seen_a, seen_b, seen_r;

void note(seen_calls &s, unsigned long ip, unsigned long parent, struct ftrace_ops *op, struct pt_regs *regs)
{
	int f = tt.function_of(ip);
	if (f >= 0)
		s.calls[f]++;
	s.last_ip = ip;
	s.last_parent = parent;
	s.last_op = op;
	s.last_regs = regs != nullptr;
}

void client_a_func(unsigned long ip, unsigned long parent, struct ftrace_ops *op, struct pt_regs *regs)
{
	note(seen_a, ip, parent, op, regs);
}

void client_b_func(unsigned long ip, unsigned long parent, struct ftrace_ops *op, struct pt_regs *regs)
{
	note(seen_b, ip, parent, op, regs);
}

void client_r_func(unsigned long ip, unsigned long parent, struct ftrace_ops *op, struct pt_regs *regs)
{
	note(seen_r, ip, parent, op, regs);
}

constinit struct ftrace_ops client_a = {.func = client_a_func, .flags = FTRACE_OPS_FL_RECURSION_SAFE};
constinit struct ftrace_ops client_b = {.func = client_b_func, .flags = FTRACE_OPS_FL_RECURSION_SAFE};
constinit struct ftrace_ops client_r = {.func = client_r_func,
					.flags = FTRACE_OPS_FL_RECURSION_SAFE | FTRACE_OPS_FL_SAVE_REGS};

void reset_seen()
{
	seen_a = {};
	seen_b = {};
	seen_r = {};
}

// A fresh client: no sets, not started.
void fresh(struct ftrace_ops &ops, ftrace_func_t func, unsigned long flags)
{
	if (ops.flags & FTRACE_OPS_FL_INITIALIZED)
		ftrace_free_filter(&ops);
	ops = {};
	ops.func = func;
	ops.flags = flags;
}

unsigned long entry(void (*e)(void))
{
	return reinterpret_cast<unsigned long>(e);
}

unsigned long cb(ftrace_func_t f)
{
	return reinterpret_cast<unsigned long>(f);
}

} // namespace

OVTEST(ftrace_clients, one_client_is_called_directly_several_through_the_dispatcher)
{
	ASSERT_TRUE(tt.load());
	reset_seen();
	fresh(client_a, client_a_func, FTRACE_OPS_FL_RECURSION_SAFE);
	fresh(client_b, client_b_func, FTRACE_OPS_FL_RECURSION_SAFE);

	// A wants function 0 only.
	ASSERT_EQ(ftrace_set_filter_ip(&client_a, tt.sites[0], 0, 1), 0);
	ASSERT_EQ(register_ftrace_function(&client_a), 0);
	EXPECT_TRUE(tt.site_calls(0, entry(ftrace_caller)));
	EXPECT_TRUE(tt.site_is_nop(1));
	EXPECT_EQ(cb(ftrace_trace_function), cb(client_a_func));
	EXPECT_TRUE(function_trace_op == &client_a);
	EXPECT_EQ(tt.call(0, 2, 3), 5);
	EXPECT_EQ(tt.call(1, 2, 3), 5);
	EXPECT_EQ(seen_a.calls[0], 1);
	EXPECT_EQ(seen_a.calls[1], 0);
	EXPECT_EQ(seen_a.last_ip, tt.sites[0]);
	EXPECT_TRUE(seen_a.last_op == &client_a);
	EXPECT_FALSE(seen_a.last_regs);

	// Registering it again is refused.
	EXPECT_EQ(register_ftrace_function(&client_a), -EBUSY);

	// B wants everything: two clients share function 0, the dispatcher
	// tests each one's sets.
	ASSERT_EQ(register_ftrace_function(&client_b), 0);
	EXPECT_EQ(tt.count(0), 2UL);
	EXPECT_EQ(tt.count(1), 1UL);
	EXPECT_EQ(cb(ftrace_trace_function), cb(ftrace_ops_list_func));
	EXPECT_TRUE(tt.site_calls(1, entry(ftrace_caller)));
	EXPECT_EQ(tt.call(0, 1, 1), 2);
	EXPECT_EQ(tt.call(1, 1, 1), 2);
	EXPECT_EQ(seen_a.calls[0], 2);
	EXPECT_EQ(seen_a.calls[1], 0);
	EXPECT_EQ(seen_b.calls[0], 1);
	EXPECT_EQ(seen_b.calls[1], 1);
	EXPECT_TRUE(seen_b.last_op == &client_b);

	// A leaves: B alone is called directly again, function 0 still calls.
	ASSERT_EQ(unregister_ftrace_function(&client_a), 0);
	EXPECT_EQ(cb(ftrace_trace_function), cb(client_b_func));
	EXPECT_EQ(tt.count(0), 1UL);
	EXPECT_TRUE(tt.site_calls(0, entry(ftrace_caller)));
	EXPECT_EQ(tt.call(0, 1, 1), 2);
	EXPECT_EQ(seen_a.calls[0], 2);
	EXPECT_EQ(seen_b.calls[0], 2);
	EXPECT_EQ(unregister_ftrace_function(&client_a), -EBUSY);

	// B's notrace set takes function 2 out, exactly that site.
	ASSERT_EQ(ftrace_set_notrace(&client_b, nullptr, 0, 1), 0);
	EXPECT_TRUE(tt.site_calls(2, entry(ftrace_caller)));
	struct ftrace_hash *nt = alloc_ftrace_hash(FTRACE_HASH_DEFAULT_BITS);
	ASSERT_TRUE(nt);
	ASSERT_EQ(add_hash_entry(nt, tt.sites[2]), 0);
	{
		ovrin::mutex_guard regex(client_b.func_hash->regex_lock);
		ovrin::mutex_guard lock(ftrace_lock);
		ASSERT_EQ(ftrace_hash_move_and_update_ops(&client_b, &client_b.func_hash->notrace_hash, nt, 0), 0);
	}
	free_ftrace_hash(nt);
	EXPECT_TRUE(tt.site_is_nop(2));
	EXPECT_TRUE(tt.site_calls(1, entry(ftrace_caller)));
	EXPECT_EQ(tt.call(2, 1, 1), 2);
	EXPECT_EQ(seen_b.calls[2], 0);

	// The last client leaves: every site back to the no-operation.
	ASSERT_EQ(unregister_ftrace_function(&client_b), 0);
	for (int f = 0; f < traced_text::N; f++) {
		EXPECT_TRUE(tt.site_is_nop(f));
		EXPECT_EQ(tt.count(f), 0UL);
	}
	EXPECT_EQ(cb(ftrace_trace_function), cb(ftrace_stub));
	EXPECT_EQ(tt.call(0, 1, 1), 2);
	EXPECT_EQ(seen_b.calls[0], 2);
	tt.unload();
}

OVTEST(ftrace_clients, a_register_frame_client_moves_the_site_and_back)
{
	ASSERT_TRUE(tt.load());
	reset_seen();
	fresh(client_a, client_a_func, FTRACE_OPS_FL_RECURSION_SAFE);
	fresh(client_r, client_r_func, FTRACE_OPS_FL_RECURSION_SAFE | FTRACE_OPS_FL_SAVE_REGS);
	ASSERT_EQ(ftrace_set_filter_ip(&client_a, tt.sites[0], 0, 1), 0);
	ASSERT_EQ(ftrace_set_filter_ip(&client_r, tt.sites[0], 0, 1), 0);
	ASSERT_EQ(register_ftrace_function(&client_a), 0);
	EXPECT_TRUE(tt.site_calls(0, entry(ftrace_caller)));

	ASSERT_EQ(register_ftrace_function(&client_r), 0);
	EXPECT_TRUE(tt.site_calls(0, entry(ftrace_regs_caller)));
	EXPECT_TRUE(tt.flags(0) & FTRACE_FL_REGS_EN);
	EXPECT_EQ(tt.call(0, 4, 5), 9);
	EXPECT_EQ(seen_r.calls[0], 1);
	EXPECT_TRUE(seen_r.last_regs);
	EXPECT_EQ(seen_a.calls[0], 1);

	// The frame client leaves: a modify-call puts the plain entry back.
	unsigned int writes = unit_ftrace_site_writes;
	ASSERT_EQ(unregister_ftrace_function(&client_r), 0);
	EXPECT_EQ(unit_ftrace_site_writes, writes + 1);
	EXPECT_TRUE(tt.site_calls(0, entry(ftrace_caller)));
	EXPECT_FALSE(tt.flags(0) & (FTRACE_FL_REGS | FTRACE_FL_REGS_EN));
	EXPECT_EQ(tt.call(0, 4, 5), 9);
	EXPECT_EQ(seen_r.calls[0], 1);
	EXPECT_EQ(seen_a.calls[0], 2);
	ASSERT_EQ(unregister_ftrace_function(&client_a), 0);
	EXPECT_TRUE(tt.site_is_nop(0));
	tt.unload();
}

namespace {

int write_ftrace_enabled(const char *value)
{
	struct ctl_table t = {};
	t.procname = "ftrace_enabled";
	t.data = &ftrace_enabled;
	t.maxlen = sizeof(int);
	t.mode = 0644;
	char buf[8];
	size_t len = strlen(value);
	memcpy(buf, value, len + 1);
	loff_t pos = 0;
	return ftrace_enable_sysctl(&t, 1, buf, &len, &pos);
}

} // namespace

OVTEST(ftrace_clients, the_sysctl_switches_every_site_without_unregistering)
{
	ASSERT_TRUE(tt.load());
	reset_seen();
	fresh(client_b, client_b_func, FTRACE_OPS_FL_RECURSION_SAFE);
	ASSERT_EQ(register_ftrace_function(&client_b), 0);
	EXPECT_TRUE(tt.site_calls(1, entry(ftrace_caller)));

	ASSERT_EQ(write_ftrace_enabled("0"), 0);
	for (int f = 0; f < traced_text::N; f++) {
		EXPECT_TRUE(tt.site_is_nop(f));
		EXPECT_EQ(tt.count(f), 1UL);
	}
	EXPECT_EQ(tt.call(1, 1, 1), 2);
	EXPECT_EQ(seen_b.calls[1], 0);
	// The same value again changes nothing.
	unsigned int writes = unit_ftrace_site_writes;
	ASSERT_EQ(write_ftrace_enabled("0"), 0);
	EXPECT_EQ(unit_ftrace_site_writes, writes);

	ASSERT_EQ(write_ftrace_enabled("1"), 0);
	for (int f = 0; f < traced_text::N; f++)
		EXPECT_TRUE(tt.site_calls(f, entry(ftrace_caller)));
	EXPECT_EQ(cb(ftrace_trace_function), cb(client_b_func));
	EXPECT_EQ(tt.call(1, 1, 1), 2);
	EXPECT_EQ(seen_b.calls[1], 1);

	// A permanent client keeps tracing on.
	client_b.flags |= FTRACE_OPS_FL_PERMANENT;
	EXPECT_EQ(write_ftrace_enabled("0"), -EBUSY);
	EXPECT_EQ(ftrace_enabled, 1);
	EXPECT_TRUE(tt.site_calls(1, entry(ftrace_caller)));
	client_b.flags &= ~FTRACE_OPS_FL_PERMANENT;
	ASSERT_EQ(unregister_ftrace_function(&client_b), 0);
	tt.unload();
}

namespace {

constinit int recursion_depth, recursion_calls;

// A client without its own guard: each call runs the traced function
// again from inside the callback.
void recursing_func(unsigned long, unsigned long, struct ftrace_ops *, struct pt_regs *)
{
	recursion_calls++;
	if (++recursion_depth < 5)
		tt.call(0, 1, 1);
	recursion_depth--;
}

constinit struct ftrace_ops recursing = {.func = recursing_func};

} // namespace

OVTEST(ftrace_clients, recursion_reaches_the_callback_once_more_then_stops)
{
	ASSERT_TRUE(tt.load());
	fresh(recursing, recursing_func, 0);
	ASSERT_EQ(ftrace_set_filter_ip(&recursing, tt.sites[0], 0, 1), 0);
	ASSERT_EQ(register_ftrace_function(&recursing), 0);
	// Not recursion-safe: reached through the guarding wrapper.
	EXPECT_EQ(cb(ftrace_trace_function), cb(ftrace_ops_assist_func));
	recursion_calls = recursion_depth = 0;
	EXPECT_EQ(tt.call(0, 2, 2), 4);
	// Its context bit, then the transition bit, then nothing.
	EXPECT_EQ(recursion_calls, 2);
	EXPECT_EQ(current->trace_recursion, 0UL);
	ASSERT_EQ(unregister_ftrace_function(&recursing), 0);
	tt.unload();
}

OVTEST(ftrace_clients, a_killed_tracer_refuses_everything)
{
	ASSERT_TRUE(tt.load());
	fresh(client_a, client_a_func, FTRACE_OPS_FL_RECURSION_SAFE);
	ftrace_kill();
	EXPECT_EQ(register_ftrace_function(&client_a), -ENODEV);
	EXPECT_EQ(ftrace_set_filter_ip(&client_a, tt.sites[0], 0, 1), -ENODEV);
	EXPECT_EQ(write_ftrace_enabled("0"), -ENODEV);
	EXPECT_TRUE(tt.site_is_nop(0));
	ftrace_disabled = 0;
	ftrace_enabled = 1;
	tt.unload();
}

OVTEST(ftrace_clients, clients_sharing_the_global_sets_are_each_counted_once)
{
	ASSERT_TRUE(tt.load());
	fresh(client_a, client_a_func, FTRACE_OPS_FL_RECURSION_SAFE);
	fresh(client_b, client_b_func, FTRACE_OPS_FL_RECURSION_SAFE);
	ftrace_ops_set_global_filter(&client_a);
	ftrace_ops_set_global_filter(&client_b);
	ASSERT_EQ(ftrace_set_filter_ip(&client_a, tt.sites[0], 0, 1), 0);
	// Each start and stop counts its own client, whoever shares the sets.
	ASSERT_EQ(register_ftrace_function(&client_a), 0);
	EXPECT_EQ(tt.count(0), 1ul);
	ASSERT_EQ(register_ftrace_function(&client_b), 0);
	EXPECT_EQ(tt.count(0), 2ul);
	// A new set moves every started client sharing it.
	ASSERT_EQ(ftrace_set_filter_ip(&client_b, tt.sites[1], 0, 1), 0);
	EXPECT_EQ(tt.count(0), 0ul);
	EXPECT_EQ(tt.count(1), 2ul);
	EXPECT_EQ(unregister_ftrace_function(&client_a), 0);
	EXPECT_EQ(tt.count(1), 1ul);
	EXPECT_TRUE(tt.site_calls(1, entry(ftrace_caller)));
	EXPECT_EQ(unregister_ftrace_function(&client_b), 0);
	EXPECT_EQ(tt.count(1), 0ul);
	EXPECT_TRUE(tt.site_is_nop(1));
	// The global sets go back to empty for the cases that follow.
	EXPECT_EQ(ftrace_set_filter(&client_a, nullptr, 0, 1), 0);
	tt.unload();
}
