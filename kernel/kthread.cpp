// Kernel threads: every one but process 1 is forked by kthreadd, so that
// all inherit one clean context (signals ignored, no user space).  A
// creator queues a request and waits; the new thread reports back and
// sleeps until its owner wakes or stops it.  The stop and park protocols,
// per-CPU marking, and a kernel thread's borrowing of a user address
// space.
#include <asm/cmpxchg.h>
#include <asm/uaccess.h>
#include <ovrin/freezer.h>
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/cgroup.h>
#include <ovrin/completion.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/kthread.h>
#include <ovrin/list.h>
#include <ovrin/mm_struct.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/task.h>
#include <ovrin/trace_sched.h>

extern "C" {
constinit struct task_struct *kthreadd_task = nullptr;
}

namespace {

enum KTHREAD_BITS {
	KTHREAD_IS_PER_CPU = 0,
	KTHREAD_SHOULD_STOP,
	KTHREAD_SHOULD_PARK,
};

// One per kernel thread, made by the thread itself, freed with its task.
struct kthread {
	unsigned long flags;
	unsigned int cpu;
	int (*threadfn)(void *);
	void *data;
	mm_segment_t oldfs;
	struct completion parked;
	struct completion exited;
	struct cgroup_subsys_state *blkcg_css;
};

// A pending creation.  done is the creator's completion; whichever side
// gives up the request takes it with an exchange, and the side that finds
// it gone frees the request.
struct kthread_create_info {
	int (*threadfn)(void *);
	void *data;
	int node;
	struct task_struct *result;
	struct completion *done;
	struct list_head list;
};

// Only process context touches the list, and nothing sleeps inside the
// few lines that do: no lock is needed on this one-CPU, non-preemptible
// kernel.
constinit LIST_HEAD(kthread_create_list);

// Kernel-thread flags: processes with a record of their own.
struct kthread *to_kthread(struct task_struct *k)
{
	WARN_ON(!(k->flags & PF_KTHREAD));
	return static_cast<struct kthread *>(k->worker_private);
}

// The same for a task that may not be a kernel thread at all.
struct kthread *__to_kthread(struct task_struct *p)
{
	return (p->flags & PF_KTHREAD) ? static_cast<struct kthread *>(p->worker_private) : nullptr;
}

void set_kthread_bit(struct kthread *k, int bit)
{
	ovrin::irq_save_guard irqs;
	k->flags |= 1UL << bit;
}

void clear_kthread_bit(struct kthread *k, int bit)
{
	ovrin::irq_save_guard irqs;
	k->flags &= ~(1UL << bit);
}

bool kthread_bit(const struct kthread *k, int bit)
{
	return k && (READ_ONCE(k->flags) & (1UL << bit));
}

// Waits for c.  The boot task, which the scheduler made the idle task
// (and on which the test images run), cannot sleep: it lets the others
// run until c is done.
void kthread_wait(struct completion *c, bool killable, bool *killed = nullptr)
{
	if (is_idle_task(current)) {
		ovrin::irq_save_guard irqs;
		while (!try_wait_for_completion(c))
			schedule();
		return;
	}
	if (!killable) {
		wait_for_completion(c);
		return;
	}
	*killed = wait_for_completion_killable(c) != 0;
}

void __kthread_parkme(struct kthread *self)
{
	for (;;) {
		{
			// A state ordinary wake-ups do not end.
			ovrin::irq_save_guard irqs;
			set_current_state(TASK_PARKED);
		}
		if (!kthread_bit(self, KTHREAD_SHOULD_PARK))
			break;
		complete(&self->parked);
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

// The first code a new kernel thread runs.
int kthread(void *arg)
{
	auto *create = static_cast<struct kthread_create_info *>(arg);
	int (*threadfn)(void *) = create->threadfn;
	void *data = create->data;

	auto *self = static_cast<struct kthread *>(kzalloc(sizeof(struct kthread), GFP_KERNEL));
	current->worker_private = self;

	struct completion *done = xchg(&create->done, nullptr);
	if (!done) {
		// The creator was killed and gave up: nobody wants this thread.
		kfree(create);
		do_exit(-EINTR);
	}
	if (!self) {
		create->result = static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
		complete(done);
		do_exit(-ENOMEM);
	}
	self->threadfn = threadfn;
	self->data = data;
	init_completion(&self->exited);
	init_completion(&self->parked);
	// The exit path completes it.
	current->vfork_done = &self->exited;

	// Asleep before the function until the owner wakes or stops it.
	__set_current_state(TASK_UNINTERRUPTIBLE);
	create->result = current;
	complete(done);
	schedule();

	int ret = -EINTR;
	if (!kthread_bit(self, KTHREAD_SHOULD_STOP)) {
		__kthread_parkme(self);
		ret = threadfn(data);
	}
	do_exit(ret);
}

void create_kthread(struct kthread_create_info *create)
{
	// Shared file-system information and descriptor table, SIGCHLD.
	int pid = kernel_thread(kthread, create, CF_SHARE_FS | CF_SHARE_FILES | SIGCHLD);
	if (pid < 0) {
		struct completion *done = xchg(&create->done, nullptr);
		if (!done) {
			kfree(create);
			return;
		}
		create->result = static_cast<struct task_struct *>(ERR_PTR(pid));
		complete(done);
	}
}

} // namespace

extern "C" struct task_struct *__kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
							const char namefmt[], va_list args)
{
	struct completion done;
	init_completion(&done);
	auto *create =
		static_cast<struct kthread_create_info *>(kmalloc(sizeof(struct kthread_create_info), GFP_KERNEL));
	if (!create)
		return static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
	create->threadfn = threadfn;
	create->data = data;
	create->node = node;
	create->result = nullptr;
	create->done = &done;
	list_add_tail(&create->list, &kthread_create_list);
	wake_up_process(kthreadd_task);

	bool killed = false;
	kthread_wait(&done, true, &killed);
	if (killed) {
		// Taken back before kthreadd got to it: kthreadd frees it.
		if (xchg(&create->done, nullptr))
			return static_cast<struct task_struct *>(ERR_PTR(-EINTR));
		// kthreadd (or the thread) is completing it right now.
		wait_for_completion(&done);
	}
	struct task_struct *task = create->result;
	if (!IS_ERR(task)) {
		char name[sizeof task->comm];
		vsnprintf(name, sizeof name, namefmt, args);
		set_task_comm(task, name);
	}
	kfree(create);
	return task;
}

extern "C" struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
						      const char namefmt[], ...)
{
	va_list args;
	va_start(args, namefmt);
	struct task_struct *task = __kthread_create_on_node(threadfn, data, node, namefmt, args);
	va_end(args);
	return task;
}

extern "C" struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
						     const char *namefmt)
{
	struct task_struct *p = kthread_create_on_node(threadfn, data, 0, namefmt, cpu);
	if (IS_ERR(p))
		return p;
	kthread_bind(p, cpu);
	to_kthread(p)->cpu = cpu;
	return p;
}

extern "C" void kthread_set_per_cpu(struct task_struct *k, int cpu)
{
	struct kthread *kthread = __to_kthread(k);
	if (!kthread)
		return;
	WARN_ON_ONCE(!(k->flags & PF_NO_SETAFFINITY));
	if (cpu < 0) {
		clear_kthread_bit(kthread, KTHREAD_IS_PER_CPU);
		return;
	}
	kthread->cpu = static_cast<unsigned int>(cpu);
	set_kthread_bit(kthread, KTHREAD_IS_PER_CPU);
}

extern "C" bool kthread_is_per_cpu(struct task_struct *p)
{
	return kthread_bit(__to_kthread(p), KTHREAD_IS_PER_CPU);
}

extern "C" void *kthread_func(struct task_struct *k)
{
	struct kthread *kthread = __to_kthread(k);
	return kthread ? reinterpret_cast<void *>(kthread->threadfn) : nullptr;
}

extern "C" void *kthread_data(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);
	return kthread ? kthread->data : nullptr;
}

extern "C" void *kthread_probe_data(struct task_struct *k)
{
	struct kthread *kthread = __to_kthread(k);
	return kthread ? READ_ONCE(kthread->data) : nullptr;
}

extern "C" void kthread_bind_mask(struct task_struct *k, const struct cpumask *)
{
	// One CPU: nothing moves; user space may no longer change it.
	ovrin::irq_save_guard irqs;
	k->flags |= PF_NO_SETAFFINITY;
}

extern "C" void kthread_bind(struct task_struct *k, unsigned int)
{
	kthread_bind_mask(k, nullptr);
}

extern "C" int tsk_fork_get_node(struct task_struct *)
{
	return -1;
}

extern "C" void free_kthread_struct(struct task_struct *k)
{
	auto *kthread = static_cast<struct kthread *>(k->worker_private);
	if (!kthread)
		return;
	WARN_ON_ONCE(kthread->blkcg_css);
	k->worker_private = nullptr;
	kfree(kthread);
}

extern "C" __noreturn void kthread_exit(long result)
{
	do_exit(result);
}

extern "C" bool kthread_should_stop(void)
{
	return kthread_bit(__to_kthread(current), KTHREAD_SHOULD_STOP);
}

extern "C" bool __kthread_should_park(struct task_struct *k)
{
	return kthread_bit(__to_kthread(k), KTHREAD_SHOULD_PARK);
}

extern "C" bool kthread_should_park(void)
{
	return __kthread_should_park(current);
}

extern "C" bool kthread_freezable_should_stop(bool *was_frozen)
{
	cond_resched();
	bool frozen = false;
	if (unlikely(freezing(current)))
		frozen = __refrigerator(true);
	if (was_frozen)
		*was_frozen = frozen;
	return kthread_should_stop();
}

extern "C" void kthread_parkme(void)
{
	__kthread_parkme(to_kthread(current));
}

extern "C" int kthread_park(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);
	if (WARN_ON(k->flags & PF_EXITING))
		return -ENOSYS;
	if (WARN_ON_ONCE(kthread_bit(kthread, KTHREAD_SHOULD_PARK)))
		return -EBUSY;
	set_kthread_bit(kthread, KTHREAD_SHOULD_PARK);
	if (k != current) {
		wake_up_process(k);
		kthread_wait(&kthread->parked, false);
	}
	return 0;
}

extern "C" void kthread_unpark(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);
	if (kthread_bit(kthread, KTHREAD_IS_PER_CPU))
		kthread_bind(k, kthread->cpu);
	clear_kthread_bit(kthread, KTHREAD_SHOULD_PARK);
	wake_up_state(k, TASK_PARKED);
}

extern "C" int kthread_stop(struct task_struct *k)
{
	trace_event_unpatched(sched_kthread_stop, k);
	get_task_struct(k);
	struct kthread *kthread = to_kthread(k);
	set_kthread_bit(kthread, KTHREAD_SHOULD_STOP);
	kthread_unpark(k);
	wake_up_process(k);
	kthread_wait(&kthread->exited, false);
	int ret = k->exit_code;
	put_task_struct(k);
	trace_event_unpatched(sched_kthread_stop_ret, ret);
	return ret;
}

extern "C" int kthreadd(void *)
{
	struct task_struct *tsk = current;
	set_task_comm(tsk, "kthreadd");
	// Its children inherit the handlers: every signal ignored, so that
	// they are reaped as they end.
	ignore_signals(tsk);
	tsk->flags |= PF_NOFREEZE;
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (list_empty(&kthread_create_list))
			schedule();
		__set_current_state(TASK_RUNNING);
		while (!list_empty(&kthread_create_list)) {
			struct kthread_create_info *create =
				list_first_entry(&kthread_create_list, struct kthread_create_info, list);
			list_del_init(&create->list);
			create_kthread(create);
		}
	}
}

extern "C" void kthread_use_mm(struct mm_struct *mm)
{
	struct task_struct *tsk = current;
	WARN_ON_ONCE(!(tsk->flags & PF_KTHREAD));
	WARN_ON_ONCE(tsk->mm);
	struct mm_struct *active_mm;
	{
		ovrin::irq_save_guard irqs;
		active_mm = tsk->active_mm;
		if (active_mm != mm) {
			mmgrab(mm);
			tsk->active_mm = mm;
		}
		tsk->mm = mm;
		switch_mm_irqs_off(active_mm, mm);
	}
	// The switch itself waited for interrupts to be on again.
	if (mm->context.switch_pending) {
		mm->context.switch_pending = 0;
		cpu_feroceon_switch_mm(virt_to_phys(mm->pgd), mm);
	}
	if (active_mm != mm && active_mm)
		mmdrop(active_mm);
	struct kthread *kthread = to_kthread(tsk);
	if (kthread)
		kthread->oldfs = get_fs();
	set_fs(USER_DS);
}

extern "C" void kthread_unuse_mm(struct mm_struct *mm)
{
	struct task_struct *tsk = current;
	WARN_ON_ONCE(!(tsk->flags & PF_KTHREAD));
	WARN_ON_ONCE(!tsk->mm);
	struct kthread *kthread = to_kthread(tsk);
	if (kthread)
		set_fs(kthread->oldfs);
	ovrin::irq_save_guard irqs;
	// The space stays the active one until the next switch.
	tsk->mm = nullptr;
}

extern "C" void kthread_associate_blkcg(struct cgroup_subsys_state *css)
{
	if (!(current->flags & PF_KTHREAD))
		return;
	struct kthread *kthread = to_kthread(current);
	if (!kthread)
		return;
	if (kthread->blkcg_css) {
		css_put(kthread->blkcg_css);
		kthread->blkcg_css = nullptr;
	}
	if (css) {
		css_get(css);
		kthread->blkcg_css = css;
	}
}

extern "C" struct cgroup_subsys_state *kthread_blkcg(void)
{
	struct kthread *kthread = __to_kthread(current);
	return kthread ? kthread->blkcg_css : nullptr;
}
