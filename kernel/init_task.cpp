// The boot task and the records of its thread group: it is the first
// entry of the task list, its own parent and leader, pid 0, root with
// every capability, and later the idle task.  The running task is the one
// its stack's thread_info names.
#include <asm/head.h>
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <ovrin/cred.h>
#include <ovrin/init.h>
#include <ovrin/nsproxy.h>
#include <ovrin/file.h>
#include <ovrin/fs_struct.h>
#include <ovrin/mm_fault.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>

#define INIT_RLIMITS                                                                                                  \
	{                                                                                                             \
		{RLIM_INFINITY, RLIM_INFINITY}, {RLIM_INFINITY, RLIM_INFINITY}, {RLIM_INFINITY, RLIM_INFINITY},       \
			{8UL << 20, RLIM_INFINITY}, {0, RLIM_INFINITY}, {RLIM_INFINITY, RLIM_INFINITY}, {0, 0},       \
			{1024, 4096}, {65536, 65536}, {RLIM_INFINITY, RLIM_INFINITY}, {RLIM_INFINITY, RLIM_INFINITY}, \
			{0, 0}, {819200, 819200}, {0, 0}, {0, 0}, {RLIM_INFINITY, RLIM_INFINITY},                     \
	}

extern "C" {

// Zero-initialised but for its count and empty wait list, which the entry
// code stores with the bss: the action table takes no room in the image.
constinit struct sighand_struct init_sighand;
BSS_INIT_FIELD(init_sighand_count, init_sighand.count.refs.counter, 1);
BSS_INIT_LIST_HEAD(init_sighand_signalfd, &init_sighand.signalfd_wqh.head);

constinit struct signal_struct init_signals = {
	.sigcnt = REFCOUNT_INIT(1),
	.live = ATOMIC_INIT(1),
	.nr_threads = 1,
	.thread_head = {&init_task.thread_node, &init_task.thread_node},
	.wait_chldexit = __WAIT_QUEUE_HEAD_INITIALIZER(init_signals.wait_chldexit),
	.curr_target = &init_task,
	.shared_pending = {.list = LIST_HEAD_INIT(init_signals.shared_pending.list), .signal = {}},
	.multiprocess = {},
	.pids = {&init_struct_pid, &init_struct_pid, &init_struct_pid, &init_struct_pid},
	.rlim = INIT_RLIMITS,
	.cred_guard_mutex = __MUTEX_INITIALIZER(init_signals.cred_guard_mutex),
	.exec_update_lock = __RWSEM_INITIALIZER(init_signals.exec_update_lock),
	// As hrtimer_init would leave it, so that cancelling it at any time
	// is safe.
	.real_timer = {.node = {},
		       ._softexpires = 0,
		       .function = it_real_fn,
		       .base = &hrtimer_bases.clock_base[HRTIMER_BASE_MONOTONIC]},
	.posix_timers = LIST_HEAD_INIT(init_signals.posix_timers),
};

// The boot thread, on init_thread_union (asm/head.h): the kernel image's
// initial thread stack, or the test images' own.
constinit struct task_struct init_task = {
	.state = TASK_RUNNING,
	.stack = &init_thread_union,
	.usage = 2,
	.flags = PF_KTHREAD,
	.prio = DEFAULT_PRIO,
	.static_prio = DEFAULT_PRIO,
	.normal_prio = DEFAULT_PRIO,
	.policy = SCHED_NORMAL,
	.nr_cpus_allowed = 1,
	.cpus_mask = 1,
	.trc_holdout_list = LIST_HEAD_INIT(init_task.trc_holdout_list),
	.active_mm = &init_mm,
	.signal = &init_signals,
	.sas_ss_flags = SS_DISABLE,
	.restart_block = {.fn = do_no_restart_syscall, .poll = {}},
	.tasks = LIST_HEAD_INIT(init_task.tasks),
	.real_parent = &init_task,
	.parent = &init_task,
	.children = LIST_HEAD_INIT(init_task.children),
	.sibling = LIST_HEAD_INIT(init_task.sibling),
	.ptraced = LIST_HEAD_INIT(init_task.ptraced),
	.group_leader = &init_task,
	.thread_pid = &init_struct_pid,
	.pid_links = {{nullptr, &init_struct_pid.tasks[PIDTYPE_PID].first},
		      {nullptr, &init_struct_pid.tasks[PIDTYPE_TGID].first},
		      {nullptr, &init_struct_pid.tasks[PIDTYPE_PGID].first},
		      {nullptr, &init_struct_pid.tasks[PIDTYPE_SID].first}},
	.thread_group = LIST_HEAD_INIT(init_task.thread_group),
	.thread_node = {&init_signals.thread_head, &init_signals.thread_head},
	.real_cred = &init_cred,
	.cred = &init_cred,
	.comm = "swapper",
	.fs = &init_fs,
	.files = &init_files,
	.nsproxy = &init_nsproxy,
	.sighand = &init_sighand,
	.pending = {.list = LIST_HEAD_INIT(init_task.pending.list), .signal = {}},
	.alloc_lock = __SPIN_LOCK_UNLOCKED(init_task.alloc_lock),
	.sysvshm = {.shm_clist = LIST_HEAD_INIT(init_task.sysvshm.shm_clist)},
	.pi_state_list = LIST_HEAD_INIT(init_task.pi_state_list),
	.futex_exit_mutex = __MUTEX_INITIALIZER(init_task.futex_exit_mutex),
	.perf_event_mutex = __MUTEX_INITIALIZER(init_task.perf_event_mutex),
	.perf_event_list = LIST_HEAD_INIT(init_task.perf_event_list),
};
}

// The task's fault record; no task means the current one.
extern "C" struct thread_struct *task_thread(struct task_struct *t)
{
	return &(t ? t : get_current())->thread;
}

extern "C" unsigned int current_personality(void)
{
	return get_current()->personality;
}

extern "C" unsigned int current_task_flags(void)
{
	return get_current()->flags;
}

extern "C" void set_current_task_flags(unsigned int flags)
{
	get_current()->flags = flags;
}

extern "C" const char *current_comm(void)
{
	return get_current()->comm;
}
