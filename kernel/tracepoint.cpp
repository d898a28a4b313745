// The tracepoint registry: attaching and detaching probes (a new, sorted
// probe array published for each change, the old one freed after an RCU
// and an SRCU grace period, or kept on a list until start-up can free),
// the event's static key and static call, the modules' tracepoints and
// the notifier that announces them, and the system-call events' switch
// on every thread.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/notifier.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched_signal.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/srcu.h>
#include <ovrin/tracepoint.h>
#include <asm/thread_info.h>

extern "C" {

// The stand-in for a probe that could not be removed for lack of memory.
void tp_stub_func(void)
{
}

} // extern "C"

namespace {

enum tp_func_state {
	TP_FUNC_0,
	TP_FUNC_1,
	TP_FUNC_2,
	TP_FUNC_N,
};

enum tp_transition_sync {
	TP_TRANSITION_SYNC_1_0_1,
	TP_TRANSITION_SYNC_N_2_1,
	_NR_TP_TRANSITION_SYNC,
};

// A transition's pending grace periods: a caller that saw the old single
// probe may still be calling it with the new first data.
struct tp_transition_snapshot {
	unsigned long rcu;
	unsigned long srcu;
	bool ongoing;
};

// The block that holds an array: the RCU head, then the probes.
struct tp_probes {
	struct callback_head rcu;
	struct tracepoint_func probes[];
};

constinit DEFINE_MUTEX(tracepoints_mutex);
constinit DEFINE_MUTEX(tracepoint_module_list_mutex);
constinit LIST_HEAD(tracepoint_module_list);
constinit BLOCKING_NOTIFIER_HEAD(tracepoint_notify_list);
constinit DEFINE_STATIC_SRCU(tracepoint_srcu);
constinit struct tp_transition_snapshot tp_transition_snapshot[_NR_TP_TRANSITION_SYNC];
// Blocks released before RCU callbacks can run, freed by the postcore
// initcall.
constinit bool ok_to_free_tracepoints = false;
constinit struct tp_probes *early_probes = nullptr;
constinit int sys_tracepoint_refcount = 0;

template <typename T>
T *rcu_load(T *const &p)
{
	T *v = READ_ONCE(p);
	barrier();
	return v;
}

template <typename T>
void rcu_publish(T *&p, T *v)
{
	barrier();
	WRITE_ONCE(p, v);
}

void tp_transition_snapshot_take(enum tp_transition_sync sync)
{
	struct tp_transition_snapshot *snapshot = &tp_transition_snapshot[sync];
	snapshot->rcu = 0;
	snapshot->srcu = start_poll_synchronize_srcu(&tracepoint_srcu);
	snapshot->ongoing = true;
}

// Waits for the grace periods a snapshot started, unless they are over.
void tp_rcu_cond_sync(enum tp_transition_sync sync)
{
	struct tp_transition_snapshot *snapshot = &tp_transition_snapshot[sync];
	if (!snapshot->ongoing)
		return;
	synchronize_rcu();
	if (!poll_state_synchronize_srcu(&tracepoint_srcu, snapshot->srcu))
		synchronize_srcu(&tracepoint_srcu);
	snapshot->ongoing = false;
}

struct tracepoint_func *allocate_probes(int count)
{
	auto *p = static_cast<struct tp_probes *>(
		kmalloc(sizeof(struct tp_probes) + count * sizeof(struct tracepoint_func), GFP_KERNEL));
	return p ? p->probes : nullptr;
}

void srcu_free_old_probes(struct callback_head *head)
{
	kfree(container_of(head, struct tp_probes, rcu));
}

void rcu_free_old_probes(struct callback_head *head)
{
	call_srcu(&tracepoint_srcu, head, srcu_free_old_probes);
}

void release_probes(struct tracepoint_func *old)
{
	if (!old)
		return;
	struct tp_probes *tp_probes = container_of(old, struct tp_probes, probes[0]);
	if (!READ_ONCE(ok_to_free_tracepoints)) {
		// The RCU head's link word chains the early blocks.
		tp_probes->rcu.next = reinterpret_cast<struct callback_head *>(early_probes);
		early_probes = tp_probes;
		return;
	}
	// Through RCU, then SRCU: readers of both kinds are done.
	call_rcu(&tp_probes->rcu, rcu_free_old_probes);
}

bool is_stub(const struct tracepoint_func *f)
{
	return f->func == reinterpret_cast<void *>(tp_stub_func);
}

struct tracepoint_func *func_add(struct tracepoint_func **funcs, struct tracepoint_func *tp_func, int prio)
{
	int nr_probes = 0, stub_funcs = 0, pos = -1;
	struct tracepoint_func *old = *funcs;

	if (WARN_ON(!tp_func->func))
		return static_cast<struct tracepoint_func *>(ERR_PTR(-EINVAL));

	if (old) {
		for (nr_probes = 0; old[nr_probes].func; nr_probes++) {
			if (pos < 0 && old[nr_probes].prio < prio)
				pos = nr_probes;
			if (old[nr_probes].func == tp_func->func && old[nr_probes].data == tp_func->data)
				return static_cast<struct tracepoint_func *>(ERR_PTR(-EEXIST));
			if (is_stub(&old[nr_probes]))
				stub_funcs++;
		}
	}
	struct tracepoint_func *n = allocate_probes(nr_probes + 2 - stub_funcs);
	if (!n)
		return static_cast<struct tracepoint_func *>(ERR_PTR(-ENOMEM));
	if (old) {
		if (stub_funcs) {
			// The stubs drop out; the new probe goes before the
			// first of lower priority among the others.
			int j = 0;
			pos = -1;
			for (int i = 0; i < nr_probes; i++) {
				if (is_stub(&old[i]))
					continue;
				if (pos < 0 && old[i].prio < prio)
					pos = j++;
				n[j++] = old[i];
			}
			if (pos < 0)
				pos = j++;
			nr_probes = j - 1;
		} else {
			if (pos < 0) {
				pos = nr_probes;
				for (int i = 0; i < nr_probes; i++)
					n[i] = old[i];
			} else {
				for (int i = 0; i < pos; i++)
					n[i] = old[i];
				for (int i = pos; i < nr_probes; i++)
					n[i + 1] = old[i];
			}
		}
	} else {
		pos = 0;
	}
	n[pos] = *tp_func;
	n[nr_probes + 1].func = nullptr;
	*funcs = n;
	return old;
}

struct tracepoint_func *func_remove(struct tracepoint_func **funcs, struct tracepoint_func *tp_func)
{
	int nr_probes = 0, nr_del = 0;
	struct tracepoint_func *old = *funcs;

	if (!old)
		return static_cast<struct tracepoint_func *>(ERR_PTR(-ENOENT));

	// A null probe removes every one.
	if (tp_func->func) {
		for (nr_probes = 0; old[nr_probes].func; nr_probes++) {
			if ((old[nr_probes].func == tp_func->func && old[nr_probes].data == tp_func->data) ||
			    is_stub(&old[nr_probes]))
				nr_del++;
		}
	}

	if (nr_probes - nr_del == 0) {
		*funcs = nullptr;
		return old;
	}
	struct tracepoint_func *n = allocate_probes(nr_probes - nr_del + 1);
	if (n) {
		int j = 0;
		for (int i = 0; old[i].func; i++)
			if ((old[i].func != tp_func->func || old[i].data != tp_func->data) && !is_stub(&old[i]))
				n[j++] = old[i];
		n[nr_probes - nr_del].func = nullptr;
		*funcs = n;
	} else {
		// No memory: the probe becomes a stub in place; the array
		// stays, and nothing is released.
		for (int i = 0; old[i].func; i++) {
			if (old[i].func == tp_func->func && old[i].data == tp_func->data) {
				WRITE_ONCE(old[i].func, reinterpret_cast<void *>(tp_stub_func));
				old[i].prio = old[i + 1].func ? old[i + 1].prio : -1;
			}
		}
		*funcs = old;
	}
	return old;
}

enum tp_func_state nr_func_state(const struct tracepoint_func *tp_funcs)
{
	if (!tp_funcs)
		return TP_FUNC_0;
	if (!tp_funcs[1].func)
		return TP_FUNC_1;
	if (!tp_funcs[2].func)
		return TP_FUNC_2;
	return TP_FUNC_N;
}

void tracepoint_update_call(struct tracepoint *tp, struct tracepoint_func *tp_funcs)
{
	if (!tp->static_call_key)
		return;
	void *func = tp->iterator;
	if (nr_func_state(tp_funcs) == TP_FUNC_1)
		func = tp_funcs[0].func;
	WRITE_ONCE(tp->static_call_key->func, func);
}

int tracepoint_add_func(struct tracepoint *tp, struct tracepoint_func *func, int prio, bool warn)
{
	if (tp->regfunc && !static_key_enabled(&tp->key)) {
		int ret = tp->regfunc();
		if (ret < 0)
			return ret;
	}

	struct tracepoint_func *tp_funcs = tp->funcs;
	struct tracepoint_func *old = func_add(&tp_funcs, func, prio);
	if (IS_ERR(old)) {
		WARN_ON_ONCE(warn && PTR_ERR(old) != -ENOMEM);
		return int(PTR_ERR(old));
	}

	switch (nr_func_state(tp_funcs)) {
	case TP_FUNC_1: // 0 -> 1
		tp_rcu_cond_sync(TP_TRANSITION_SYNC_1_0_1);
		tracepoint_update_call(tp, tp_funcs);
		rcu_publish(tp->funcs, tp_funcs);
		static_key_enable(&tp->key);
		break;
	case TP_FUNC_2: // 1 -> 2
		tracepoint_update_call(tp, tp_funcs);
		[[fallthrough]];
	case TP_FUNC_N: // n -> n + 1
		rcu_publish(tp->funcs, tp_funcs);
		// A caller may still run the old first probe with the new
		// first data.
		if (old && tp_funcs[0].data != old[0].data)
			tp_transition_snapshot_take(TP_TRANSITION_SYNC_N_2_1);
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}
	release_probes(old);
	return 0;
}

int tracepoint_remove_func(struct tracepoint *tp, struct tracepoint_func *func)
{
	struct tracepoint_func *tp_funcs = tp->funcs;
	struct tracepoint_func *old = func_remove(&tp_funcs, func);
	if (WARN_ON_ONCE(IS_ERR(old)))
		return int(PTR_ERR(old));

	// Changed in place, as memory ran out: nothing to publish.
	if (tp_funcs == old)
		return 0;

	switch (nr_func_state(tp_funcs)) {
	case TP_FUNC_0: // 1 -> 0
		if (tp->unregfunc && static_key_enabled(&tp->key))
			tp->unregfunc();
		static_key_disable(&tp->key);
		tracepoint_update_call(tp, tp_funcs);
		rcu_publish(tp->funcs, tp_funcs);
		tp_transition_snapshot_take(TP_TRANSITION_SYNC_1_0_1);
		break;
	case TP_FUNC_1: // 2 -> 1
		rcu_publish(tp->funcs, tp_funcs);
		if (tp_funcs[0].data != old[0].data)
			tp_transition_snapshot_take(TP_TRANSITION_SYNC_N_2_1);
		tp_rcu_cond_sync(TP_TRANSITION_SYNC_N_2_1);
		tracepoint_update_call(tp, tp_funcs);
		break;
	case TP_FUNC_2: // n -> n - 1 (n > 2)
	case TP_FUNC_N:
		rcu_publish(tp->funcs, tp_funcs);
		if (tp_funcs[0].data != old[0].data)
			tp_transition_snapshot_take(TP_TRANSITION_SYNC_N_2_1);
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}
	release_probes(old);
	return 0;
}

bool tp_module_has_tracepoints(struct module *mod)
{
	return mod->num_tracepoints != 0;
}

int tracepoint_module_coming(struct module *mod)
{
	if (!tp_module_has_tracepoints(mod) || trace_module_has_bad_taint(mod))
		return 0;
	ovrin::mutex_guard g(tracepoint_module_list_mutex);
	auto *tp_mod = static_cast<struct tp_module *>(kmalloc(sizeof(struct tp_module), GFP_KERNEL));
	if (!tp_mod)
		return -ENOMEM;
	tp_mod->mod = mod;
	list_add_tail(&tp_mod->list, &tracepoint_module_list);
	blocking_notifier_call_chain(&tracepoint_notify_list, MODULE_STATE_COMING, tp_mod);
	return 0;
}

void tracepoint_module_going(struct module *mod)
{
	if (!tp_module_has_tracepoints(mod))
		return;
	{
		ovrin::mutex_guard g(tracepoint_module_list_mutex);
		struct tp_module *tp_mod;
		list_for_each_entry(tp_mod, &tracepoint_module_list, list) {
			if (tp_mod->mod == mod) {
				blocking_notifier_call_chain(&tracepoint_notify_list, MODULE_STATE_GOING, tp_mod);
				list_del(&tp_mod->list);
				kfree(tp_mod);
				break;
			}
		}
	}
	// Probes still attached to a leaving module's events.
	for (unsigned int i = 0; i < mod->num_tracepoints; i++)
		WARN_ON_ONCE(mod->tracepoints_ptrs[i]->funcs);
}

int tracepoint_module_notify(struct notifier_block *, unsigned long val, void *data)
{
	auto *mod = static_cast<struct module *>(data);
	int ret = 0;
	switch (val) {
	case MODULE_STATE_COMING:
		ret = tracepoint_module_coming(mod);
		break;
	case MODULE_STATE_GOING:
		tracepoint_module_going(mod);
		break;
	}
	return notifier_from_errno(ret);
}

constinit struct notifier_block tracepoint_module_nb = {
	.notifier_call = tracepoint_module_notify,
	.priority = 0,
};

// Tells nb of every module with tracepoints loaded now, as arriving or
// leaving (state); the caller holds the module list's mutex.
void tracepoint_notify_loaded_modules(struct notifier_block *nb, unsigned long state)
{
	struct tp_module *tp_mod;
	list_for_each_entry(tp_mod, &tracepoint_module_list, list)
		(void)nb->notifier_call(nb, state, tp_mod);
}

} // namespace

extern "C" {

int tracepoint_probe_register_prio_may_exist(struct tracepoint *tp, void *probe, void *data, int prio)
{
	struct tracepoint_func tp_func = {probe, data, prio};
	ovrin::mutex_guard g(tracepoints_mutex);
	return tracepoint_add_func(tp, &tp_func, prio, false);
}
EXPORT_SYMBOL_GPL(tracepoint_probe_register_prio_may_exist);

int tracepoint_probe_register_prio(struct tracepoint *tp, void *probe, void *data, int prio)
{
	struct tracepoint_func tp_func = {probe, data, prio};
	ovrin::mutex_guard g(tracepoints_mutex);
	return tracepoint_add_func(tp, &tp_func, prio, true);
}
EXPORT_SYMBOL_GPL(tracepoint_probe_register_prio);

int tracepoint_probe_register(struct tracepoint *tp, void *probe, void *data)
{
	return tracepoint_probe_register_prio(tp, probe, data, TRACEPOINT_DEFAULT_PRIO);
}
EXPORT_SYMBOL_GPL(tracepoint_probe_register);

void tracepoint_synchronize_unregister(void)
{
	synchronize_srcu(&tracepoint_srcu);
	synchronize_rcu();
}

int tracepoint_probe_unregister(struct tracepoint *tp, void *probe, void *data)
{
	struct tracepoint_func tp_func = {probe, data, 0};
	ovrin::mutex_guard g(tracepoints_mutex);
	return tracepoint_remove_func(tp, &tp_func);
}
EXPORT_SYMBOL_GPL(tracepoint_probe_unregister);

void for_each_kernel_tracepoint(void (*fct)(struct tracepoint *tp, void *priv), void *priv)
{
	for (struct tracepoint *const *iter = __start___tracepoints_ptrs; iter < __stop___tracepoints_ptrs; iter++)
		fct(*iter, priv);
}
EXPORT_SYMBOL_GPL(for_each_kernel_tracepoint);

bool trace_module_has_bad_taint(struct module *mod)
{
	return mod->taints & ~((1UL << TAINT_OOT_MODULE) | (1UL << TAINT_CRAP) | (1UL << TAINT_UNSIGNED_MODULE));
}

int register_tracepoint_module_notifier(struct notifier_block *nb)
{
	ovrin::mutex_guard g(tracepoint_module_list_mutex);
	int ret = blocking_notifier_chain_register(&tracepoint_notify_list, nb);
	if (ret)
		return ret;
	tracepoint_notify_loaded_modules(nb, MODULE_STATE_COMING);
	return 0;
}
EXPORT_SYMBOL_GPL(register_tracepoint_module_notifier);

int unregister_tracepoint_module_notifier(struct notifier_block *nb)
{
	ovrin::mutex_guard g(tracepoint_module_list_mutex);
	int ret = blocking_notifier_chain_unregister(&tracepoint_notify_list, nb);
	if (ret)
		return ret;
	tracepoint_notify_loaded_modules(nb, MODULE_STATE_GOING);
	return 0;
}
EXPORT_SYMBOL_GPL(unregister_tracepoint_module_notifier);

int syscall_regfunc(void)
{
	if (!sys_tracepoint_refcount) {
		ovrin::spin_lock_irqsave_guard g(tasklist_lock);
		struct task_struct *p, *t;
		for_each_process(p)
			for_each_thread(p, t)
				task_thread_info(t)->flags |= _TIF_SYSCALL_TRACEPOINT;
	}
	sys_tracepoint_refcount++;
	return 0;
}

void syscall_unregfunc(void)
{
	sys_tracepoint_refcount--;
	if (!sys_tracepoint_refcount) {
		ovrin::spin_lock_irqsave_guard g(tasklist_lock);
		struct task_struct *p, *t;
		for_each_process(p)
			for_each_thread(p, t)
				task_thread_info(t)->flags &= ~_TIF_SYSCALL_TRACEPOINT;
	}
}

int __init release_early_probes(void)
{
	WRITE_ONCE(ok_to_free_tracepoints, true);
	while (early_probes) {
		struct tp_probes *tmp = early_probes;
		early_probes = reinterpret_cast<struct tp_probes *>(tmp->rcu.next);
		call_rcu(&tmp->rcu, rcu_free_old_probes);
	}
	return 0;
}

int __init init_tracepoints(void)
{
	int ret = register_module_notifier(&tracepoint_module_nb);
	if (ret)
		pr_warn("Failed to register tracepoint module enter notifier\n");
	return ret;
}

} // extern "C"

postcore_initcall(release_early_probes);
device_initcall(init_tracepoints);
