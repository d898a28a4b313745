// Process creation: the ordered flag checks and their errors, the limits,
// the unwind of every step that can fail (nothing of the child may
// remain), what a thread shares and a process copies, clone3's record, the
// handler reset clone3 can ask for, and a group signal sent while a fork
// is under way.
//
// The test body is the boot task, a kernel thread: its children are kernel
// threads too, whose "stack" is the function they run.
#include "../image/image.h"
#include "ovtest.h"
#include "actors.h"
#include "deferred.h"
#include "../mm/user_mm.h"
#include "../mm/slab_hooks.h"

#include <ovrin/delayacct.h>
#include <ovrin/clone_args.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mmap.h>
#include <ovrin/sched_mm.h>
#include <ovrin/vm_area.h>
#include <ovrin/cred.h>
#include <ovrin/uaccess.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/vmstat.h>
#include <stubs/sched.h>

namespace {

int child_exits(void *)
{
	do_exit(0);
}

struct kernel_clone_args thread_args(u64 flags)
{
	struct kernel_clone_args args = {};
	args.flags = flags;
	// The runner ignores SIGCHLD: its children are reaped as they end.
	args.exit_signal = SIGCHLD;
	args.stack = reinterpret_cast<unsigned long>(&child_exits);
	return args;
}

// Lets the children made so far run to their end.
void settle()
{
	schedule();
}

// The nodes of a radix tree below entry.
long tree_nodes(void *entry)
{
	if (!radix_tree_is_internal_node(entry))
		return 0;
	auto *node = reinterpret_cast<struct radix_tree_node *>(reinterpret_cast<unsigned long>(entry) &
								~RADIX_TREE_INTERNAL_NODE);
	long n = 1;
	if (node->shift)
		for (void *slot : node->slots)
			n += tree_nodes(slot);
	return n;
}

// What a creation takes and must give back when it fails.  The process
// numbers' tree is not counted: a number's allocation that needs two new
// nodes (the tree grows a level where the numbers reach a new range) and
// fails at the second keeps the first in the tree, marked free, for the
// next number there, as the tree's own allocations do.
struct footprint {
	int threads;
	unsigned long forks;
	int processes;
	int cred_usage;
	unsigned int pids;
	long objects;
	long stack_kb;

	// Released records go back through RCU callbacks and the workers, so
	// both run before the counts are read.
	static footprint now()
	{
		rcu_test::run_workers();
		rcu_test::grace_period();
		return {nr_threads,
			total_forks,
			atomic_read(&root_user.processes),
			atomic_read(&init_cred.usage),
			init_pid_ns.pid_allocated,
			stub_slab_outstanding() - tree_nodes(init_pid_ns.idr.idr_rt.xa_head),
			long(global_node_page_state(NR_KERNEL_STACK_KB))};
	}
	bool operator==(const footprint &) const = default;
};

} // namespace

OVTEST(fork, flag_combinations_are_checked_in_order)
{
	static const struct {
		const char *name;
		u64 flags;
		int err;
	} cases[] = {
		{"new mount namespace sharing fs", CF_NEW_MOUNT_NS | CF_SHARE_FS, -EINVAL},
		{"new user namespace sharing fs", CF_NEW_USER_NS | CF_SHARE_FS, -EINVAL},
		{"thread without shared handlers", CF_SAME_GROUP | CF_SHARE_VM, -EINVAL},
		{"shared handlers without shared memory", CF_SHARE_SIGHAND, -EINVAL},
		{"thread in a new pid namespace", CF_SAME_GROUP | CF_SHARE_SIGHAND | CF_SHARE_VM | CF_NEW_PID_NS,
		 -EINVAL},
		{"thread in a new user namespace", CF_SAME_GROUP | CF_SHARE_SIGHAND | CF_SHARE_VM | CF_NEW_USER_NS,
		 -EINVAL},
		{"pidfd of a detached child", CF_PIDFD | CF_RESERVED_DETACHED, -EINVAL},
		{"pidfd of a thread", CF_PIDFD | CF_SAME_GROUP | CF_SHARE_SIGHAND | CF_SHARE_VM, -EINVAL},
		// The first failing check decides: 1 before 4.
		{"two faults at once", CF_NEW_MOUNT_NS | CF_SHARE_FS | CF_SAME_GROUP, -EINVAL},
	};
	footprint before = footprint::now();
	for (const auto &c : cases) {
		struct kernel_clone_args args = thread_args(c.flags);
		struct task_struct *p = copy_process(nullptr, 0, -1, &args);
		EXPECT_TRUE(IS_ERR(p));
		if (IS_ERR(p))
			EXPECT_EQ(PTR_ERR(p), long(c.err));
	}
	EXPECT_TRUE(footprint::now() == before);
}

OVTEST(fork, refusals_that_depend_on_the_caller)
{
	struct kernel_clone_args args = thread_args(CF_NEW_USER_NS);
	// Without CAP_SYS_ADMIN a user namespace needs the sysctl.
	stub_caps_denied = 1ULL << CAP_SYS_ADMIN;
	struct task_struct *p = copy_process(nullptr, 0, -1, &args);
	stub_caps_denied = 0;
	EXPECT_EQ(PTR_ERR(p), long(-EPERM));

	// A namespace's init may not make siblings.
	args = thread_args(CF_SIBLING);
	current->signal->flags |= SGF_UNKILLABLE;
	p = copy_process(nullptr, 0, -1, &args);
	current->signal->flags &= ~SGF_UNKILLABLE;
	EXPECT_EQ(PTR_ERR(p), long(-EINVAL));

	// A signal pending at entry restarts the call once it is handled.
	args = thread_args(0);
	stub_set_signal(current, true, false);
	p = copy_process(nullptr, 0, -1, &args);
	stub_set_signal(current, false, false);
	EXPECT_EQ(PTR_ERR(p), long(-ERESTARTNOINTR));

	// Both pointers stored through the same clone argument.
	int word = 0;
	args = thread_args(CF_PIDFD | CF_STORE_TID_PARENT);
	args.pidfd = args.parent_tid = ovtest_user(&word);
	EXPECT_EQ(kernel_clone(&args), -EINVAL);
}

OVTEST(fork, thread_limit_and_process_limit)
{
	footprint before = footprint::now();
	int saved_max = max_threads;
	max_threads = nr_threads;
	struct kernel_clone_args args = thread_args(0);
	EXPECT_EQ(kernel_clone(&args), -EAGAIN);
	max_threads = saved_max;
	EXPECT_TRUE(footprint::now() == before);

	// A user at its process limit: root and the two capabilities are
	// exempt, in that order.
	static struct user_struct other = {REFCOUNT_INIT(100), ATOMIC_INIT(5), ATOMIC_INIT(0), {1000}};
	static const struct {
		struct user_struct *user;
		unsigned long long denied;
		bool refused;
	} cases[] = {
		{&root_user, ~0ULL, false},
		{&other, 0, false},
		{&other, 1ULL << CAP_SYS_RESOURCE, false},
		{&other, 1ULL << CAP_SYS_ADMIN, false},
		{&other, (1ULL << CAP_SYS_RESOURCE) | (1ULL << CAP_SYS_ADMIN), true},
	};
	struct rlimit saved = current->signal->rlim[RLIMIT_NPROC];
	for (const auto &c : cases) {
		struct cred *cred = prepare_creds();
		ASSERT_TRUE(cred != nullptr);
		free_uid(cred->user);
		cred->user = get_uid(c.user);
		cred->uid = c.user->uid;
		const struct cred *real = current->real_cred, *subj = current->cred;
		current->real_cred = current->cred = cred;
		current->signal->rlim[RLIMIT_NPROC].rlim_cur = 1;
		current->flags |= PF_NPROC_EXCEEDED;
		stub_caps_denied = c.denied;
		int processes = atomic_read(&c.user->processes);

		struct kernel_clone_args a = thread_args(0);
		long pid = kernel_clone(&a);
		stub_caps_denied = 0;
		current->signal->rlim[RLIMIT_NPROC] = saved;
		if (c.refused) {
			EXPECT_EQ(pid, -EAGAIN);
			EXPECT_TRUE(current->flags & PF_NPROC_EXCEEDED);
			EXPECT_EQ(atomic_read(&c.user->processes), processes);
		} else {
			EXPECT_GT(pid, 0L);
			EXPECT_FALSE(current->flags & PF_NPROC_EXCEEDED);
			// The child counts for its user until it ends.
			EXPECT_EQ(atomic_read(&c.user->processes), processes + 1);
		}
		settle();
		EXPECT_EQ(atomic_read(&c.user->processes), processes);
		current->real_cred = real;
		current->cred = subj;
		put_cred(cred);
		current->flags &= ~PF_NPROC_EXCEEDED;
	}
}

OVTEST(fork, a_failure_at_any_step_leaves_nothing_behind)
{
	settle();
	footprint before = footprint::now();
	unsigned cursor = idr_get_cursor(&init_pid_ns.idr);
	unsigned failed = 0;
	// A delay record is optional (a fork without one goes on): only the
	// allocations a fork needs are counted here.
	int delays = delayacct_on;
	delayacct_on = 0;
	for (unsigned skip = 0;; skip++) {
		struct kernel_clone_args args = thread_args(0);
		stub_slab_fail_from(skip, 1);
		struct task_struct *p = copy_process(nullptr, 0, -1, &args);
		stub_slab_fail_next(0);
		if (!IS_ERR(p)) {
			// Every allocation before this one was failed once.
			EXPECT_EQ(skip, failed);
			EXPECT_EQ(nr_threads, before.threads + 1);
			EXPECT_EQ(find_task_by_vpid(p->pid), p);
			wake_up_new_task(p);
			settle();
			break;
		}
		failed++;
		EXPECT_EQ(PTR_ERR(p), long(-ENOMEM));
		EXPECT_TRUE(footprint::now() == before);
		// No number was kept: the one after the last taken is free.
		EXPECT_TRUE(find_pid_ns(int(idr_get_cursor(&init_pid_ns.idr)) - 1, &init_pid_ns) == nullptr ||
			    idr_get_cursor(&init_pid_ns.idr) == cursor);
		if (skip > 20)
			break;
	}
	delayacct_on = delays;
	// The record, the credentials, the handler table, the signal struct
	// and the pid are each an object of their own.
	EXPECT_GE(failed, 5U);
	EXPECT_TRUE(footprint::now().threads == before.threads);
}

OVTEST(fork, a_thread_shares_and_a_process_copies)
{
	settle();
	struct task_struct *leader = current->group_leader;
	int usage = atomic_read(&current->cred->usage);
	int processes = atomic_read(&root_user.processes);
	int group_threads = get_nr_threads(current);
	EXPECT_TRUE(current_is_single_threaded());

	struct kernel_clone_args args = thread_args(CF_SAME_GROUP | CF_SHARE_SIGHAND | CF_SHARE_VM);
	struct task_struct *thr = copy_process(nullptr, 0, -1, &args);
	ASSERT_TRUE(!IS_ERR(thr));
	EXPECT_TRUE(thr->cred == current->cred && thr->real_cred == current->cred);
	EXPECT_EQ(atomic_read(&current->cred->usage), usage + 2);
	EXPECT_EQ(atomic_read(&root_user.processes), processes + 1);
	EXPECT_TRUE(thr->signal == current->signal && thr->sighand == current->sighand);
	EXPECT_EQ(get_nr_threads(current), group_threads + 1);
	EXPECT_FALSE(current_is_single_threaded());
	EXPECT_EQ(thr->tgid, current->tgid);
	EXPECT_TRUE(thr->group_leader == leader);
	EXPECT_EQ(thr->exit_signal, -1);
	EXPECT_FALSE(thread_group_leader(thr));
	EXPECT_TRUE(pid_task(thr->thread_pid, PIDTYPE_PID) == thr);
	// The new stack carries its own record and the end marker; the mask
	// of CPUs is the child's own.
	EXPECT_TRUE(task_thread_info(thr)->task == thr);
	EXPECT_EQ(*end_of_stack(thr), 0x57ac6e9dUL);
	EXPECT_EQ(thr->usage, 1);
	EXPECT_EQ(thr->rcu_users, 2);
	wake_up_new_task(thr);
	settle();
	EXPECT_EQ(get_nr_threads(current), group_threads);
	EXPECT_TRUE(current_is_single_threaded());
	rcu_test::grace_period();
	EXPECT_EQ(atomic_read(&current->cred->usage), usage);

	args = thread_args(0);
	struct task_struct *p = copy_process(nullptr, 0, -1, &args);
	ASSERT_TRUE(!IS_ERR(p));
	EXPECT_TRUE(p->cred != current->cred && p->cred == p->real_cred);
	EXPECT_EQ(atomic_read(&p->cred->usage), 2);
	EXPECT_TRUE(p->signal != current->signal && p->sighand != current->sighand);
	EXPECT_EQ(p->tgid, p->pid);
	EXPECT_TRUE(p->group_leader == p && p->real_parent == current);
	EXPECT_TRUE(pid_task(task_tgid(p), PIDTYPE_TGID) == p);
	EXPECT_EQ(get_nr_threads(p), 1);
	EXPECT_TRUE(p->flags & PF_FORKNOEXEC);
	wake_up_new_task(p);
	settle();
}

namespace {

struct handler_scene {
	struct k_sigaction saved[_NSIG];
	handler_scene() { memcpy(saved, current->sighand->action, sizeof saved); }
	~handler_scene() { memcpy(current->sighand->action, saved, sizeof saved); }
};

} // namespace

OVTEST(fork, reset_handlers_restores_defaults_but_keeps_ignored_signals)
{
	handler_scene scene;
	struct k_sigaction *act = current->sighand->action;
	act[SIGUSR1 - 1].sa.sa_handler = reinterpret_cast<__sighandler_t>(0x8000);
	act[SIGUSR1 - 1].sa.sa_flags = SA_RESTART | SA_SIGINFO;
	sigaddset(&act[SIGUSR1 - 1].sa.sa_mask, SIGUSR2);
	act[SIGUSR2 - 1].sa.sa_handler = SIG_IGN;
	act[SIGUSR2 - 1].sa.sa_flags = SA_RESTART;

	for (int pass = 0; pass < 2; pass++) {
		bool reset = pass;
		struct kernel_clone_args args = thread_args(reset ? CF_RESET_HANDLERS : 0);
		struct task_struct *p = copy_process(nullptr, 0, -1, &args);
		ASSERT_TRUE(!IS_ERR(p));
		const struct sigaction &usr1 = p->sighand->action[SIGUSR1 - 1].sa;
		const struct sigaction &usr2 = p->sighand->action[SIGUSR2 - 1].sa;
		if (reset) {
			EXPECT_TRUE(usr1.sa_handler == SIG_DFL);
			EXPECT_EQ(usr1.sa_flags, 0UL);
			EXPECT_TRUE(sigisemptyset(&usr1.sa_mask));
			EXPECT_TRUE(usr2.sa_handler == SIG_IGN);
			EXPECT_EQ(usr2.sa_flags, 0UL);
		} else {
			EXPECT_EQ(reinterpret_cast<unsigned long>(usr1.sa_handler), 0x8000UL);
			EXPECT_EQ(usr1.sa_flags, static_cast<unsigned long>(SA_RESTART | SA_SIGINFO));
			EXPECT_TRUE(sigismember(&usr1.sa_mask, SIGUSR2));
		}
		// The parent's table is untouched either way.
		EXPECT_EQ(reinterpret_cast<unsigned long>(act[SIGUSR1 - 1].sa.sa_handler), 0x8000UL);
		wake_up_new_task(p);
		settle();
	}
}

namespace {

// A user address limit, so that what lies above user space faults.
struct user_limit {
	mm_segment_t saved = get_fs();
	user_limit() { set_fs(USER_DS); }
	~user_limit() { set_fs(saved); }
};

// clone3 reaches creation only when its record passed every check: with
// no room for another thread, creation answers -EAGAIN.
long clone3_checked(struct clone_args *args, size_t size)
{
	user_limit limit;
	int saved = max_threads;
	max_threads = 0;
	long ret = sys_clone3(ovtest_user(static_cast<const struct clone_args *>(args)), size);
	max_threads = saved;
	return ret;
}

} // namespace

OVTEST(fork, clone3_record_sizes_and_tail)
{
	static u8 buf[4097 + 8] __aligned(8);
	static const struct {
		size_t size;
		int dirty_at; // -1: clean
		long result;
	} cases[] = {
		{63, -1, -EINVAL}, {64, -1, -EAGAIN},  {80, -1, -EAGAIN},    {88, -1, -EAGAIN},	  {100, -1, -EAGAIN},
		{100, 95, -E2BIG}, {100, 87, -EAGAIN}, {4096, 4095, -E2BIG}, {4096, -1, -EAGAIN}, {4097, -1, -E2BIG},
	};
	for (const auto &c : cases) {
		memset(buf, 0, sizeof buf);
		auto *args = reinterpret_cast<struct clone_args *>(buf);
		args->exit_signal = SIGCHLD;
		if (c.dirty_at >= 0)
			buf[c.dirty_at] = 1;
		EXPECT_EQ(clone3_checked(args, c.size), c.result);
	}
	// A record user space cannot read.
	user_limit limit;
	auto bad = user_ptr<const struct clone_args>(0xfffff000UL);
	EXPECT_EQ(sys_clone3(bad, 64), -EFAULT);
	EXPECT_EQ(sys_clone3(bad, 100), -EFAULT);
}

OVTEST(fork, clone3_field_checks)
{
	static int tids[1] = {4321};
	static const struct {
		const char *name;
		struct clone_args args;
		long result;
	} cases[] = {
		{"plain", {.exit_signal = SIGCHLD}, -EAGAIN},
		{"exit signal 65", {.exit_signal = 65}, -EINVAL},
		{"exit signal above the byte", {.exit_signal = 0x111}, -EINVAL},
		{"exit-signal bits as flags", {.flags = 0x11}, -EINVAL},
		{"detached", {.flags = CF_RESERVED_DETACHED}, -EINVAL},
		{"unknown high flag", {.flags = 1ULL << 34}, -EINVAL},
		{"reset with shared handlers", {.flags = CF_RESET_HANDLERS | CF_SHARE_SIGHAND | CF_SHARE_VM}, -EINVAL},
		{"thread with an exit signal",
		 {.flags = CF_SAME_GROUP | CF_SHARE_SIGHAND | CF_SHARE_VM, .exit_signal = SIGCHLD},
		 -EINVAL},
		{"stack without size", {.stack = 0x10000}, -EINVAL},
		{"size without stack", {.stack_size = 0x1000}, -EINVAL},
		{"stack that wraps", {.stack = 0xfffff000, .stack_size = 0x2000}, -EINVAL},
		{"stack beyond user space", {.stack = 0xbffff000, .stack_size = 0x2000}, -EINVAL},
		{"too many wanted pids", {.set_tid = 1, .set_tid_size = 33}, -EINVAL},
		{"wanted pids without an array", {.set_tid_size = 1}, -EINVAL},
		{"an array of none", {.set_tid = 1}, -EINVAL},
		{"cgroup too large", {.flags = CF_INTO_CGROUP, .cgroup = 0x80000000ULL}, -EINVAL},
	};
	for (const auto &c : cases) {
		struct clone_args args = c.args;
		long ret = clone3_checked(&args, sizeof args);
		if (ret != c.result)
			ovtest_printf("  case: %s\n", c.name);
		EXPECT_EQ(ret, c.result);
	}
	// The cgroup field needs the full record.
	struct clone_args args = {.flags = CF_INTO_CGROUP, .exit_signal = SIGCHLD};
	EXPECT_EQ(clone3_checked(&args, 80), -EINVAL);
	// Wanted pids are copied in; an unreadable array faults.
	args = {.exit_signal = SIGCHLD, .set_tid = 0xfffff000UL, .set_tid_size = 1};
	EXPECT_EQ(clone3_checked(&args, sizeof args), -EFAULT);
	args = {.exit_signal = SIGCHLD, .set_tid = ovtest_user(tids).addr(), .set_tid_size = 1};
	EXPECT_EQ(clone3_checked(&args, sizeof args), -EAGAIN);
}

OVTEST(fork, set_tid_address_records_the_word_and_returns_the_id)
{
	int word;
	user_ptr<int> saved = current->clear_child_tid;
	EXPECT_EQ(sys_set_tid_address(ovtest_user(&word)), long(task_pid_vnr(current)));
	EXPECT_TRUE(current->clear_child_tid == ovtest_user(&word));
	current->clear_child_tid = saved;
}

namespace {

int vfork_child_steps;

int vfork_child(void *)
{
	// The parent is still waiting while the child runs.
	vfork_child_steps++;
	schedule();
	vfork_child_steps++;
	do_exit(0);
}

long vfork_result;
int vfork_steps_seen;

} // namespace

OVTEST(fork, vfork_returns_once_the_child_lets_go)
{
	actors::scene scene;
	vfork_child_steps = 0;
	scene.run(scene.A, [] {
		struct kernel_clone_args args = {};
		args.flags = CF_VFORK | CF_SHARE_VM;
		args.exit_signal = SIGCHLD;
		args.stack = reinterpret_cast<unsigned long>(&vfork_child);
		vfork_result = kernel_clone(&args);
		// Both steps of the child ran before the parent came back.
		vfork_steps_seen = vfork_child_steps;
	});
	EXPECT_FALSE(scene.A.busy());
	EXPECT_GT(vfork_result, 0L);
	EXPECT_EQ(vfork_steps_seen, 2);
}

namespace {

bool group_signal_parent, group_signal_child;
long group_signal_fork;

void signal_the_callers_group()
{
	kill_pgrp(task_pgrp(current), SIGUSR1, 1);
}

} // namespace

// A signal sent to the caller's process group while its fork is under
// way (here from inside the fork's first allocation) reaches the child as
// well as the caller, as if the child had been there when it was sent.
OVTEST(fork, a_group_signal_sent_during_a_fork_reaches_the_child)
{
	actors::scene scene;
	scene.run(scene.A, [] {
		{
			ovrin::spin_lock_irqsave_guard g(tasklist_lock);
			change_pid(current, PIDTYPE_PGID, task_pid(current));
		}
		// Blocked, so that it stays pending for the test to see.
		sigaddset(&current->blocked, SIGUSR1);
		struct kernel_clone_args args = thread_args(0);
		stub_slab_call_next(signal_the_callers_group);
		struct task_struct *p = copy_process(nullptr, 0, -1, &args);
		stub_slab_call_next(nullptr);
		group_signal_fork = IS_ERR(p) ? PTR_ERR(p) : 0;
		group_signal_parent = sigismember(&current->signal->shared_pending.signal, SIGUSR1);
		group_signal_child = !IS_ERR(p) && sigismember(&p->signal->shared_pending.signal, SIGUSR1);
		if (!IS_ERR(p)) {
			flush_signals(p);
			wake_up_new_task(p);
		}
		flush_signals(current);
		sigdelset(&current->blocked, SIGUSR1);
	});
	EXPECT_EQ(group_signal_fork, 0L);
	EXPECT_TRUE(group_signal_parent);
	EXPECT_TRUE(group_signal_child);
}

OVTEST(fork, the_child_space_leaves_out_what_its_areas_ask)
{
	mmtest::user_mm um;
	struct mm_struct *parent = um.mm();
	um.add(0x10000, 0x12000, VM_READ | VM_WRITE);
	um.add(0x20000, 0x21000, VM_READ | VM_WRITE | VM_DONTCOPY);
	um.add(0x30000, 0x31000, VM_READ | VM_WRITE | VM_WIPEONFORK);
	um.add(0x40000, 0x41000, VM_READ | VM_WRITE | VM_LOCKED | VM_LOCKONFAULT);
	static const unsigned long touched[] = {0x10000, 0x30000, 0x40000};
	for (unsigned long a : touched)
		EXPECT_EQ(um.fault(a, FAULT_WRITE) & VM_FAULT_ERROR, 0U);
	parent->flags = (parent->flags & ~0x7ffUL) | 0x1 | (0x33UL << 2) | (1UL << 27);

	struct mm_struct *child = dup_mm(current, parent);
	ASSERT_TRUE(child != nullptr);
	EXPECT_EQ(child->map_count, parent->map_count - 1);
	EXPECT_EQ(child->total_vm + 1, parent->total_vm);
	EXPECT_TRUE(find_vma(child, 0x20000) == nullptr || find_vma(child, 0x20000)->vm_start != 0x20000);
	struct vm_area_struct *wiped = find_vma(child, 0x30000);
	ASSERT_TRUE(wiped != nullptr && wiped->vm_start == 0x30000);
	EXPECT_TRUE(wiped->anon_vma == nullptr);
	EXPECT_TRUE(find_vma(child, 0x10000)->anon_vma != nullptr);
	struct vm_area_struct *locked = find_vma(child, 0x40000);
	ASSERT_TRUE(locked != nullptr);
	EXPECT_EQ(locked->vm_flags & (VM_LOCKED | VM_LOCKONFAULT), 0UL);
	// The dump mode and filter pass on; the multi-process mark does not.
	EXPECT_EQ(child->flags, 0x1UL | (0x33UL << 2));
	EXPECT_EQ(atomic_read(&child->mm_users), 1);
	mmput(child);
}

OVTEST(fork, threads_max_takes_only_values_in_range)
{
	int saved = max_threads;
	struct ctl_table entry = {
		.procname = "threads-max", .maxlen = sizeof(int), .mode = 0644, .proc_handler = sysctl_max_threads};
	static const struct {
		const char *text;
		int ret;
		int limit; // -1: unchanged
	} cases[] = {
		{"0", -EINVAL, -1},
		{"1073741824", -EINVAL, -1},
		{"1073741823", 0, 0x3fffffff},
		{"1", 0, 1},
	};
	for (const auto &c : cases) {
		max_threads = 500;
		char buf[32];
		strscpy(buf, c.text, sizeof buf);
		size_t len = strlen(buf);
		loff_t pos = 0;
		EXPECT_EQ(sysctl_max_threads(&entry, 1, buf, &len, &pos), c.ret);
		EXPECT_EQ(max_threads, c.limit < 0 ? 500 : c.limit);
	}
	// At 1, nothing more can be created while a thread exists.
	settle();
	struct kernel_clone_args args = thread_args(0);
	struct task_struct *first = nr_threads ? nullptr : copy_process(nullptr, 0, -1, &args);
	EXPECT_TRUE(!IS_ERR(first));
	EXPECT_EQ(kernel_clone(&args), -EAGAIN);
	if (first && !IS_ERR(first))
		wake_up_new_task(first);
	settle();
	max_threads = 2048;
	char out[32] = {};
	size_t len = sizeof out;
	loff_t pos = 0;
	EXPECT_EQ(sysctl_max_threads(&entry, 0, out, &len, &pos), 0);
	EXPECT_STREQ(out, "2048\n");
	max_threads = saved;
}
