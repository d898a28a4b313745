// The task record's life: the cache it comes from and its kernel stack,
// the duplication of the current task's record that a new task starts
// from, the references that keep it and its release after the last; the
// thread limit ("threads-max") the stacks' share of memory sets, and the
// caches of the records tasks share.  What a new process copies and how
// it is started are fork.cpp's.
#include <asm/thread_info.h>
#include <ovrin/bug.h>
#include <ovrin/cgroup.h>
#include <ovrin/cred.h>
#include <ovrin/delayacct.h>
#include <ovrin/fs_struct.h>
#include <ovrin/futex.h>
#include <ovrin/gfp.h>
#include <ovrin/io_uring.h>
#include <ovrin/kthread.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/mmzone.h>
#include <ovrin/nsproxy.h>
#include <ovrin/perf_event.h>
#include <ovrin/random.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/task.h>
#include <ovrin/vm_area.h>
#include <ovrin/vmstat.h>

#include "fork_internal.h"

extern "C" {
struct kmem_cache *task_struct_cachep;
struct kmem_cache *sighand_cachep;
struct kmem_cache *signal_cachep;
}

namespace {

constexpr unsigned int THREAD_SIZE_ORDER = 1;
constexpr int MIN_THREADS = 20;
constexpr int MAX_THREADS = 0x3fffffff;

void set_max_threads(unsigned long nr_pages)
{
	u64 threads = static_cast<u64>(nr_pages) * PAGE_SIZE / (static_cast<u64>(THREAD_SIZE) * 8);
	if (threads > MAX_THREADS)
		threads = MAX_THREADS;
	max_threads = threads < MIN_THREADS ? MIN_THREADS : static_cast<int>(threads);
}

void account_kernel_stack(struct task_struct *tsk, int account)
{
	struct page *page = virt_to_page(tsk->stack);
	mod_node_page_state(page_pgdat(page), NR_KERNEL_STACK_KB, account * (THREAD_SIZE / 1024));
}

void free_thread_stack(struct task_struct *tsk)
{
	free_pages(reinterpret_cast<unsigned long>(tsk->stack), THREAD_SIZE_ORDER);
	tsk->stack = nullptr;
}

} // namespace

struct task_struct *dup_task_struct(struct task_struct *orig)
{
	auto *tsk = static_cast<struct task_struct *>(kmem_cache_alloc(task_struct_cachep, GFP_KERNEL));
	if (!tsk)
		return nullptr;
	unsigned long stack = __get_free_pages(GFP_KERNEL | __GFP_ZERO | __GFP_ACCOUNT, THREAD_SIZE_ORDER);
	if (!stack) {
		kmem_cache_free(task_struct_cachep, tsk);
		return nullptr;
	}
	// A byte copy: the record holds no object with a copy of its own.
	memcpy(static_cast<void *>(tsk), static_cast<const void *>(orig), sizeof *tsk);
	tsk->stack = reinterpret_cast<void *>(stack);
	// The parent's pending control-group delay stays the parent's.
	tsk->throttle_queue = nullptr;
	tsk->use_memdelay = false;

	// The running stack's record, which a test's hand-made stack may hold
	// instead of the task's own.
	struct thread_info *ti = task_thread_info(tsk);
	*ti = *current_thread_info();
	ti->task = tsk;
	ti->flags &= ~_TIF_NEED_RESCHED;
	set_task_stack_end_magic(tsk);
	tsk->stack_canary = get_random_u32();

	tsk->rcu_users = 2;
	tsk->usage = 1;
	tsk->wake_q.next = nullptr;
	tsk->pf_io_worker = nullptr;
	tsk->worker_private = nullptr;
	INIT_LIST_HEAD(&tsk->ptrace_entry);
	INIT_LIST_HEAD(&tsk->ptraced);
	futex_init_task(tsk);
	// Its own events come with the fork's inheritance, later.
	tsk->perf_event_ctxp[perf_hw_context] = nullptr;
	tsk->perf_event_ctxp[perf_sw_context] = nullptr;
	mutex_init(&tsk->perf_event_mutex);
	INIT_LIST_HEAD(&tsk->perf_event_list);
	tsk->delays = nullptr;
	// The chain is the child's only once copy_seccomp counted it.
	tsk->seccomp.mode = 0;
	tsk->seccomp.filter = nullptr;
	atomic_set(&tsk->seccomp.filter_count, 0);
	ti->flags &= ~_TIF_SECCOMP;
	account_kernel_stack(tsk, 1);
	return tsk;
}

namespace {

void sighand_ctor(void *data)
{
	auto *sighand = static_cast<struct sighand_struct *>(data);
	spin_lock_init(&sighand->siglock);
	init_waitqueue_head(&sighand->signalfd_wqh);
}

} // namespace

extern "C" void set_task_stack_end_magic(struct task_struct *tsk)
{
	*end_of_stack(tsk) = STACK_END_MAGIC;
}

extern "C" char *__get_task_comm(char *buf, size_t size, struct task_struct *task)
{
	ovrin::spin_lock_guard lock(task->alloc_lock);
	strscpy(buf, task->comm, size);
	return buf;
}

extern "C" void set_task_comm(struct task_struct *tsk, const char *name)
{
	ovrin::spin_lock_guard lock(tsk->alloc_lock);
	strscpy(tsk->comm, name, sizeof tsk->comm);
}

extern "C" void free_task(struct task_struct *tsk)
{
	if (tsk->state == TASK_DEAD) {
		account_kernel_stack(tsk, -1);
		free_thread_stack(tsk);
	} else {
		// The stack may still be in use: leak it rather than reuse it.
		WARN_ON(1);
	}
	io_uring_free(tsk);
	kfree(tsk->pi_state_cache);
	kmem_cache_free(task_struct_cachep, tsk);
}

extern "C" struct task_struct *get_task_struct(struct task_struct *p)
{
	unsigned long flags = arch_local_irq_save();
	p->usage++;
	arch_local_irq_restore(flags);
	return p;
}

extern "C" void put_task_struct(struct task_struct *p)
{
	unsigned long flags = arch_local_irq_save();
	int left = --p->usage;
	arch_local_irq_restore(flags);
	if (left == 0)
		__put_task_struct(p);
}

extern "C" void __put_task_struct(struct task_struct *tsk)
{
	WARN_ON(!tsk->exit_state);
	WARN_ON(tsk->usage);
	WARN_ON(tsk == current);
	// The boot task is not the cache's.
	if (tsk == &init_task)
		return;
	security_task_free(tsk);
	exit_creds(tsk);
	put_signal_struct(tsk->signal);
	free_kthread_struct(tsk);
	delayacct_tsk_free(tsk);
	cgroup_free(tsk);
	free_task(tsk);
}

namespace {
void delayed_put_task_struct(struct callback_head *rhp)
{
	struct task_struct *tsk = container_of(rhp, struct task_struct, rcu);
	perf_event_delayed_put(tsk);
	put_task_struct(tsk);
}
} // namespace

extern "C" void put_task_struct_rcu_user(struct task_struct *task)
{
	unsigned long flags = arch_local_irq_save();
	int left = --task->rcu_users;
	arch_local_irq_restore(flags);
	if (left == 0)
		call_rcu(&task->rcu, delayed_put_task_struct);
}

extern "C" void __init fork_init(void)
{
	task_struct_cachep = kmem_cache_create("task_struct", sizeof(struct task_struct), 32, SLAB_PANIC, nullptr);
	// Thread stacks may take an eighth of the RAM there is, not of what
	// is left once the kernel took its share.
	unsigned long pages = static_cast<unsigned long>(memblock_phys_mem_size() >> PAGE_SHIFT);
	set_max_threads(pages ? pages : totalram_pages());
	init_task.signal->rlim[RLIMIT_NPROC].rlim_cur = max_threads / 2;
	init_task.signal->rlim[RLIMIT_NPROC].rlim_max = max_threads / 2;
	init_task.signal->rlim[RLIMIT_SIGPENDING] = init_task.signal->rlim[RLIMIT_NPROC];
	for (auto &limit : init_user_ns.ucount_max)
		limit = max_threads / 2;
}

extern "C" void __init proc_caches_init(void)
{
	sighand_cachep = kmem_cache_create("sighand_cache", sizeof(struct sighand_struct), 0,
					   SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_TYPESAFE_BY_RCU, sighand_ctor);
	signal_cachep = kmem_cache_create("signal_cache", sizeof(struct signal_struct), 0,
					  SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	vm_area_cachep = kmem_cache_create("vm_area_struct", sizeof(struct vm_area_struct), 4, SLAB_PANIC, nullptr);
	fs_cachep =
		kmem_cache_create("fs_cache", sizeof(struct fs_struct), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	nsproxy_cache_init();
}

// "threads-max": the limit is changed only by a write the handler took.
extern "C" int sysctl_max_threads(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	static int min = 1, max = MAX_THREADS;
	int threads = max_threads;
	struct ctl_table t = *table;
	t.data = &threads;
	t.extra1 = &min;
	t.extra2 = &max;
	int ret = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	max_threads = threads;
	return 0;
}
