// The tracepoint registry: probes run by priority, duplicates refused, the
// event's key, static call and register hooks following the probe count,
// removal without memory leaving a stub that the next change drops, and
// the modules whose tracepoints are announced.
#include "ovtest.h"
#include "../mm/slab_hooks.h"

#include "kernel/module/internal.h"

#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/module.h>
#include <ovrin/notifier.h>
#include <ovrin/tracepoint.h>

DECLARE_TRACE_EVENT(ovtest_event, (int v), (v))

namespace {

int regs, unregs;
int count_reg()
{
	regs++;
	return 0;
}
void count_unreg()
{
	unregs++;
}

} // namespace

DEFINE_TRACEPOINT_ITER(ovtest_event, (int v), (v))
DEFINE_TRACEPOINT_FN(ovtest_event, count_reg, count_unreg);

namespace {

// Which probes ran, in order: each records its data's tag.
char ran[16];
unsigned nran;

void probe(void *data, int)
{
	if (nran < sizeof(ran) - 1)
		ran[nran++] = *static_cast<const char *>(data);
	ran[nran] = '\0';
}

void other_probe(void *data, int v)
{
	probe(data, v);
}

const char *fire()
{
	nran = 0;
	ran[0] = '\0';
	trace_ovtest_event(1);
	return ran;
}

void *fn(void (*f)(void *, int))
{
	return reinterpret_cast<void *>(f);
}

const char A[] = "a", B[] = "b", C[] = "c";

unsigned nr_funcs(struct tracepoint *tp)
{
	unsigned n = 0;
	for (struct tracepoint_func *f = tp->funcs; f && f->func; f++)
		n++;
	return n;
}

// Without the start-up initcall, released arrays would wait for it.
void release_once()
{
	static bool done;
	if (!done)
		release_early_probes();
	done = true;
}

} // namespace

OVTEST(tracepoint, probes_run_by_priority_and_only_once_each)
{
	release_once();
	struct tracepoint *tp = &__tracepoint_ovtest_event;
	EXPECT_STREQ(fire(), "");
	EXPECT_EQ(tracepoint_probe_register_prio(tp, fn(probe), const_cast<char *>(A), 10), 0);
	EXPECT_EQ(tracepoint_probe_register_prio(tp, fn(probe), const_cast<char *>(B), 20), 0);
	EXPECT_EQ(tracepoint_probe_register_prio(tp, fn(other_probe), const_cast<char *>(C), 10), 0);
	// Higher first; equal priorities in the order they came.
	EXPECT_STREQ(fire(), "bac");

	// The same probe and data again: refused (once with a warning),
	// nothing changes; other data is another probe.
	ovtest_capture_start();
	EXPECT_EQ(tracepoint_probe_register(tp, fn(probe), const_cast<char *>(A)), -EEXIST);
	ovtest_capture_stop();
	EXPECT_EQ(tracepoint_probe_register_prio_may_exist(tp, fn(probe), const_cast<char *>(A), 10), -EEXIST);
	EXPECT_STREQ(fire(), "bac");
	EXPECT_EQ(tracepoint_probe_register(tp, fn(probe), const_cast<char *>(C)), 0);
	EXPECT_STREQ(fire(), "bacc");
	EXPECT_EQ(tracepoint_probe_unregister(tp, fn(probe), const_cast<char *>(C)), 0);

	// No probe at all.
	ovtest_capture_start();
	EXPECT_EQ(tracepoint_probe_register(tp, nullptr, nullptr), -EINVAL);
	ovtest_capture_stop();

	// A null probe takes every one away.
	EXPECT_EQ(tracepoint_probe_unregister(tp, nullptr, nullptr), 0);
	EXPECT_STREQ(fire(), "");
	EXPECT_FALSE(static_key_enabled(&tp->key));
	ovtest_capture_start();
	EXPECT_EQ(tracepoint_probe_unregister(tp, fn(probe), const_cast<char *>(A)), -ENOENT);
	ovtest_capture_stop();
}

// The key, the static call and the register hooks follow the count:
// 0 -> 1 runs regfunc and enables the key with the probe as the call,
// 1 -> 2 makes the iterator the call, back to 0 runs unregfunc.
OVTEST(tracepoint, key_call_and_hooks_follow_the_count)
{
	struct tracepoint *tp = &__tracepoint_ovtest_event;
	regs = unregs = 0;
	EXPECT_EQ(tracepoint_probe_register(tp, fn(probe), const_cast<char *>(A)), 0);
	EXPECT_EQ(regs, 1);
	EXPECT_TRUE(static_key_enabled(&tp->key));
	EXPECT_EQ(tp->static_call_key->func, fn(probe));
	EXPECT_EQ(tracepoint_probe_register(tp, fn(other_probe), const_cast<char *>(B)), 0);
	EXPECT_EQ(regs, 1);
	EXPECT_EQ(tp->static_call_key->func, tp->iterator);
	EXPECT_EQ(tracepoint_probe_unregister(tp, fn(probe), const_cast<char *>(A)), 0);
	EXPECT_EQ(tp->static_call_key->func, fn(other_probe));
	EXPECT_EQ(tracepoint_probe_unregister(tp, fn(other_probe), const_cast<char *>(B)), 0);
	EXPECT_EQ(unregs, 1);
	EXPECT_FALSE(static_key_enabled(&tp->key));
	EXPECT_STREQ(fire(), "");
	EXPECT_EQ(tracepoint_probe_register(tp, fn(probe), const_cast<char *>(A)), 0);
	EXPECT_EQ(regs, 2);
	EXPECT_EQ(tracepoint_probe_unregister(tp, fn(probe), const_cast<char *>(A)), 0);
}

// Removal never fails: without memory for the new array the probe becomes
// a stub in place (the array keeps its length, the others still run in
// order); the next change drops the stub.
OVTEST(tracepoint, removal_without_memory_leaves_a_stub)
{
	struct tracepoint *tp = &__tracepoint_ovtest_event;
	EXPECT_EQ(tracepoint_probe_register_prio(tp, fn(probe), const_cast<char *>(A), 30), 0);
	EXPECT_EQ(tracepoint_probe_register_prio(tp, fn(probe), const_cast<char *>(B), 20), 0);
	EXPECT_EQ(tracepoint_probe_register_prio(tp, fn(probe), const_cast<char *>(C), 10), 0);
	struct tracepoint_func *array = tp->funcs;

	stub_slab_fail_next(1);
	EXPECT_EQ(tracepoint_probe_unregister(tp, fn(probe), const_cast<char *>(B)), 0);
	EXPECT_EQ(tp->funcs, array);
	EXPECT_EQ(nr_funcs(tp), 3u);
	EXPECT_EQ(tp->funcs[1].func, reinterpret_cast<void *>(tp_stub_func));
	EXPECT_EQ(tp->funcs[1].prio, 10);
	EXPECT_STREQ(fire(), "ac");

	// The stub goes with the next registration; the new probe takes its
	// place by priority.
	EXPECT_EQ(tracepoint_probe_register_prio(tp, fn(other_probe), const_cast<char *>(B), 15), 0);
	EXPECT_EQ(nr_funcs(tp), 3u);
	EXPECT_STREQ(fire(), "abc");
	EXPECT_EQ(tracepoint_probe_unregister(tp, fn(probe), const_cast<char *>(A)), 0);
	EXPECT_EQ(tracepoint_probe_unregister(tp, fn(other_probe), const_cast<char *>(B)), 0);
	EXPECT_EQ(tracepoint_probe_unregister(tp, fn(probe), const_cast<char *>(C)), 0);
	EXPECT_FALSE(static_key_enabled(&tp->key));
}

namespace {

struct tracepoint *const module_tracepoints[] = {&__tracepoint_ovtest_event};
const char *announced[4];
unsigned nannounced;

int watch(struct notifier_block *, unsigned long val, void *data)
{
	auto *tp_mod = static_cast<struct tp_module *>(data);
	if (val == MODULE_STATE_COMING && nannounced < 4)
		announced[nannounced++] = tp_mod->mod->name;
	return NOTIFY_OK;
}

struct notifier_block watcher = {.notifier_call = watch};

void follow_modules()
{
	static bool registered;
	if (!registered)
		init_tracepoints();
	registered = true;
}

} // namespace

OVTEST(tracepoint, module_taints)
{
	const struct {
		unsigned long taints;
		bool bad;
	} rows[] = {
		{0, false},
		{1UL << TAINT_OOT_MODULE, false},
		{1UL << TAINT_CRAP | 1UL << TAINT_UNSIGNED_MODULE, false},
		{1UL << TAINT_FORCED_MODULE, true},
		{1UL << TAINT_OOT_MODULE | 1UL << TAINT_FORCED_MODULE, true},
		{1UL << TAINT_PROPRIETARY_MODULE, true},
	};
	for (const auto &row : rows) {
		struct module mod = {};
		mod.taints = row.taints;
		EXPECT_EQ(trace_module_has_bad_taint(&mod), row.bad);
	}
}

// A module's tracepoints are announced when it comes unless its taint is
// bad; a notifier registered later hears of the modules already there.
OVTEST(tracepoint, modules_announced_by_taint)
{
	follow_modules();
	static struct module oot = {}, forced = {};
	struct module *const both[] = {&oot, &forced};
	strscpy(oot.name, "tp_oot", sizeof(oot.name));
	strscpy(forced.name, "tp_forced", sizeof(forced.name));
	oot.taints = 1UL << TAINT_OOT_MODULE;
	forced.taints = 1UL << TAINT_FORCED_MODULE | 1UL << TAINT_OOT_MODULE;
	for (struct module *m : both) {
		m->tracepoints_ptrs = module_tracepoints;
		m->num_tracepoints = 1;
	}
	nannounced = 0;
	EXPECT_EQ(register_tracepoint_module_notifier(&watcher), 0);
	for (struct module *m : both)
		EXPECT_EQ(blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_COMING, m), NOTIFY_OK);
	EXPECT_EQ(nannounced, 1u);
	EXPECT_STREQ(announced[0], "tp_oot");

	// Registered again: the list is replayed.
	EXPECT_EQ(unregister_tracepoint_module_notifier(&watcher), 0);
	nannounced = 0;
	EXPECT_EQ(register_tracepoint_module_notifier(&watcher), 0);
	EXPECT_EQ(nannounced, 1u);
	EXPECT_EQ(unregister_tracepoint_module_notifier(&watcher), 0);
	for (struct module *m : both)
		blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_GOING, m);
	nannounced = 0;
	EXPECT_EQ(register_tracepoint_module_notifier(&watcher), 0);
	EXPECT_EQ(nannounced, 0u);
	EXPECT_EQ(unregister_tracepoint_module_notifier(&watcher), 0);
}
