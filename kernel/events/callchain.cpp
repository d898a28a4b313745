// Call chains of samples and of the BPF stack helpers: a per-CPU block of
// four entries (task, soft interrupt, hard interrupt, NMI), allocated
// while anyone may ask for a chain, filled without allocating by the
// architecture's kernel and user walkers between context markers, and the
// two depth limits under /proc/sys/kernel, fixed while the block exists.
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/uaccess.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/mutex.h>
#include <ovrin/perf_event.h>
#include <ovrin/preempt.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sysctl.h>

extern "C" {
int sysctl_perf_event_max_stack;
int sysctl_perf_event_max_contexts_per_stack;
}
BSS_INIT_WORD(perf_max_stack, reinterpret_cast<unsigned long *>(&sysctl_perf_event_max_stack), PERF_DEFAULT_MAX_STACK);
BSS_INIT_WORD(perf_max_contexts, reinterpret_cast<unsigned long *>(&sysctl_perf_event_max_contexts_per_stack),
	      PERF_MAX_CONTEXTS_PER_STACK);

namespace {

// One block per possible CPU (this system has one).
struct callchain_cpus_entries {
	struct rcu_head rcu_head;
	struct perf_callchain_entry *cpu_entries[1];
};

struct callchain_cpus_entries *callchain_cpus_entries;
atomic_t nr_callchain_events;
// Allocation, release and changes of the limits.
struct mutex callchain_mutex;
// The entries in use, per recursion context.
int callchain_recursion[4];
// The chain of a sample that cannot have one.
struct perf_callchain_entry empty_callchain;

size_t entry_size()
{
	return sizeof(struct perf_callchain_entry) +
	       sizeof(u64) * size_t(sysctl_perf_event_max_stack + sysctl_perf_event_max_contexts_per_stack);
}

void release_callchain_buffers_rcu(struct rcu_head *head)
{
	auto *entries = container_of(head, struct callchain_cpus_entries, rcu_head);
	for (auto *block : entries->cpu_entries)
		kfree(block);
	kfree(entries);
}

int alloc_callchain_buffers()
{
	auto *entries = static_cast<struct callchain_cpus_entries *>(
		kzalloc(sizeof(struct callchain_cpus_entries), GFP_KERNEL));
	if (!entries)
		return -ENOMEM;
	for (auto *&block : entries->cpu_entries) {
		block = static_cast<struct perf_callchain_entry *>(kmalloc(4 * entry_size(), GFP_KERNEL));
		if (!block) {
			for (auto *b : entries->cpu_entries)
				kfree(b);
			kfree(entries);
			return -ENOMEM;
		}
	}
	// Filled before it is seen.
	barrier();
	WRITE_ONCE(callchain_cpus_entries, entries);
	return 0;
}

} // namespace

BSS_INIT_LIST_HEAD(callchain_mutex, &callchain_mutex.wait_list);

extern "C" {

int get_callchain_buffers(int event_max_stack)
{
	ovrin::mutex_guard guard(callchain_mutex);
	int count = atomic_inc_return(&nr_callchain_events);
	int err = 0;
	if (WARN_ON_ONCE(count < 1))
		err = -EINVAL;
	else if (event_max_stack > sysctl_perf_event_max_stack)
		err = -EOVERFLOW;
	else if (count == 1)
		err = alloc_callchain_buffers();
	if (err)
		atomic_dec(&nr_callchain_events);
	return err;
}

void put_callchain_buffers(void)
{
	if (!atomic_dec_and_mutex_lock(&nr_callchain_events, &callchain_mutex))
		return;
	struct callchain_cpus_entries *entries = callchain_cpus_entries;
	WRITE_ONCE(callchain_cpus_entries, nullptr);
	mutex_unlock(&callchain_mutex);
	if (entries)
		call_rcu(&entries->rcu_head, release_callchain_buffers_rcu);
}

struct perf_callchain_entry *get_callchain_entry(int *rctx)
{
	*rctx = int(bool(in_nmi())) + int(bool(in_nmi() || in_hardirq())) +
		int(bool(in_nmi() || in_hardirq() || in_serving_softirq()));
	if (callchain_recursion[*rctx]) {
		*rctx = -1;
		return nullptr;
	}
	callchain_recursion[*rctx]++;
	barrier();
	struct callchain_cpus_entries *entries = READ_ONCE(callchain_cpus_entries);
	if (!entries) {
		put_callchain_entry(*rctx);
		return nullptr;
	}
	return reinterpret_cast<struct perf_callchain_entry *>(reinterpret_cast<u8 *>(entries->cpu_entries[0]) +
							       *rctx * entry_size());
}

void put_callchain_entry(int rctx)
{
	barrier();
	callchain_recursion[rctx]--;
}

struct perf_callchain_entry *get_perf_callchain(struct pt_regs *regs, u32 init_nr, bool kernel, bool user,
						u32 max_stack, bool crosstask, bool add_mark)
{
	int rctx;
	struct perf_callchain_entry *entry = get_callchain_entry(&rctx);
	if (!entry)
		return nullptr;
	struct perf_callchain_entry_ctx ctx = {
		.entry = entry,
		.max_stack = max_stack,
		.nr = init_nr,
		.contexts = 0,
		.contexts_maxed = false,
	};
	entry->nr = init_nr;

	if (kernel && !user_mode(regs)) {
		if (add_mark)
			perf_callchain_store_context(&ctx, PERF_CONTEXT_KERNEL);
		perf_callchain_kernel(&ctx, regs);
	}
	if (user) {
		if (!user_mode(regs))
			regs = current->mm ? task_pt_regs(current) : nullptr;
		if (regs && !crosstask) {
			if (add_mark)
				perf_callchain_store_context(&ctx, PERF_CONTEXT_USER);
			mm_segment_t fs = get_fs();
			set_fs(USER_DS);
			perf_callchain_user(&ctx, regs);
			set_fs(fs);
		}
	}
	put_callchain_entry(rctx);
	return entry;
}

struct perf_callchain_entry *perf_callchain(struct perf_event *event, struct pt_regs *regs)
{
	bool kernel = !event->attr.exclude_callchain_kernel;
	bool user = !event->attr.exclude_callchain_user;
	// Another task's user memory is not the one mapped now.
	bool crosstask = event->ctx && event->ctx->task && event->ctx->task != current;
	empty_callchain.nr = 0;
	if (!kernel && !user)
		return &empty_callchain;
	struct perf_callchain_entry *callchain =
		get_perf_callchain(regs, 0, kernel, user, event->attr.sample_max_stack, crosstask, true);
	return callchain ? callchain : &empty_callchain;
}

int perf_event_max_stack_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	auto *value = static_cast<int *>(table->data);
	int new_value = *value;
	struct ctl_table new_table = *table;
	new_table.data = &new_value;
	int ret = proc_dointvec_minmax(&new_table, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	ovrin::mutex_guard guard(callchain_mutex);
	// The entries' size follows the limits.
	if (atomic_read(&nr_callchain_events))
		return -EBUSY;
	*value = new_value;
	return 0;
}

} // extern "C"
