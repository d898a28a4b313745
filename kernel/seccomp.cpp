// Secure computing: strict mode (four calls, anything else kills), and
// filter mode, where every call first runs through the thread's stack of
// classic BPF programs and the most restrictive verdict decides: run it,
// fail it, raise SIGSYS, hand it to a tracer or to a user-space
// supervisor through a notification file, log it, or kill.
//
// A chain of filters is shared by the tasks that inherited it and only
// ever grows at its newest end; a task reads its own chain without locks.
// Mode and chain changes of a thread group happen under the caller's
// handler-table lock (and, to reach every thread, with exec held off).
// The supervisor's listener file is in seccomp_notify.cpp, the sysctl
// files in seccomp_sysctl.cpp.
#include <asm/unistd.h>
#include <ovrin/anon_inodes.h>
#include <ovrin/audit.h>
#include <ovrin/completion.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/filter.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/mutex.h>
#include <ovrin/poll.h>
#include <ovrin/printk.h>
#include <ovrin/ptrace.h>
#include <ovrin/random.h>
#include <ovrin/refcount.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seccomp.h>
#include <ovrin/semaphore.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/sysctl.h>
#include <ovrin/task.h>
#include <ovrin/uaccess.h>
#include <ovrin/wait.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/seccomp.h>

#include "seccomp_internal.h"

extern "C" {

constinit u32 seccomp_actions_logged =
	LOG_KILL_PROCESS | LOG_KILL_THREAD | LOG_TRAP | LOG_ERRNO | LOG_USER_NOTIF | LOG_TRACE | LOG_LOG;

// Frees the program and the record of each filter whose last reference
// goes, walking towards older filters.
void seccomp_put_filter(struct seccomp_filter *f)
{
	while (f && refcount_dec_and_test(&f->refs)) {
		struct seccomp_filter *prev = f->prev;
		bpf_prog_destroy(f->prog);
		kfree(f);
		f = prev;
	}
}

} // extern "C"

namespace {

inline s32 action_only(u32 ret)
{
	return s32(ret & SECCOMP_RET_ACTION_FULL);
}

struct pt_regs *current_regs(void)
{
	return task_pt_regs(current);
}

// The call as the entry saved it.
__always_inline void populate_seccomp_data(struct task_struct *me, struct seccomp_data *sd)
{
	struct pt_regs *regs = task_pt_regs(me);
	sd->nr = int(task_thread_info(me)->syscall);
	sd->arch = AUDIT_ARCH_ARM;
	sd->instruction_pointer = regs->ARM_pc;
	sd->args[0] = regs->ARM_ORIG_r0;
	sd->args[1] = regs->ARM_r1;
	sd->args[2] = regs->ARM_r2;
	sd->args[3] = regs->ARM_r3;
	sd->args[4] = regs->ARM_r4;
	sd->args[5] = regs->ARM_r5;
}

void set_return_value(long value)
{
	current_regs()->ARM_r0 = static_cast<unsigned long>(value);
}

// The first argument as the call received it, for a signal frame or a
// core dump.
void syscall_rollback(void)
{
	struct pt_regs *regs = current_regs();
	regs->ARM_r0 = regs->ARM_ORIG_r0;
}

void init_siginfo(kernel_siginfo_t *info, int syscall, int reason)
{
	*info = {};
	info->si_signo = SIGSYS;
	info->si_code = 1; // SYS_SECCOMP
	info->si_errno = reason;
	info->si_call_addr = user_ptr<void>(current_regs()->ARM_pc);
	info->si_syscall = syscall;
	info->si_arch = AUDIT_ARCH_ARM;
}

void force_sig_seccomp(int syscall, int reason)
{
	kernel_siginfo_t info;
	init_siginfo(&info, syscall, reason);
	force_sig_info(&info);
}

__always_inline u32 run_filters(struct task_struct *me, const struct seccomp_data *sd, struct seccomp_filter **match)
{
	u32 ret = SECCOMP_RET_ALLOW;
	struct seccomp_filter *f = READ_ONCE(me->seccomp.filter);
	if (WARN_ON(!f))
		return SECCOMP_RET_KILL_PROCESS;
	for (; f; f = f->prev) {
		u32 cur = bpf_prog_run(f->prog, sd);
		// Ties keep the newer filter.
		if (action_only(cur) < action_only(ret)) {
			ret = cur;
			*match = f;
		}
	}
	return ret;
}

void seccomp_log(unsigned long syscall, long signr, u32 action, bool requested)
{
	bool log;
	u32 logged = READ_ONCE(seccomp_actions_logged);
	switch (action) {
	case SECCOMP_RET_ALLOW:
		return;
	case SECCOMP_RET_TRAP:
		log = requested && (logged & LOG_TRAP);
		break;
	case SECCOMP_RET_ERRNO:
		log = requested && (logged & LOG_ERRNO);
		break;
	case SECCOMP_RET_TRACE:
		log = requested && (logged & LOG_TRACE);
		break;
	case SECCOMP_RET_USER_NOTIF:
		log = requested && (logged & LOG_USER_NOTIF);
		break;
	case SECCOMP_RET_LOG:
		log = logged & LOG_LOG;
		break;
	case SECCOMP_RET_KILL_THREAD:
		log = logged & LOG_KILL_THREAD;
		break;
	default:
		log = logged & LOG_KILL_PROCESS;
		break;
	}
	if (log)
		audit_seccomp(syscall, signr, int(action));
}

void seccomp_assign_mode(struct task_struct *task, int mode)
{
	task->seccomp.mode = mode;
	// The mode is seen before the flag that routes calls to it.
	barrier();
	set_tsk_thread_flag(task, TIF_SECCOMP);
}

// A task no longer runs the chain: filters left without users are
// orphaned, and their listeners hear hang-up.
void orphan_filter(struct seccomp_filter *f)
{
	while (f && refcount_dec_and_test(&f->users)) {
		if (waitqueue_active(&f->wqh))
			__wake_up(&f->wqh, TASK_NORMAL, 0, reinterpret_cast<void *>(uintptr_t(EPOLLHUP)));
		f = f->prev;
	}
}

void __secure_computing_strict(int nr)
{
	if (nr == __NR_read || nr == __NR_write || nr == __NR_exit || nr == __NR_rt_sigreturn)
		return;
	current->seccomp.mode = SECCOMP_MODE_DEAD;
	seccomp_log(unsigned(nr), SIGKILL, SECCOMP_RET_KILL_THREAD, true);
	do_exit(SIGKILL);
}

u64 next_notif_id(struct notification *n)
{
	return n->next_id++;
}

// Installs the descriptor a supervisor sent, in the blocked task.
void handle_addfd(struct seccomp_kaddfd *addfd)
{
	int fd = addfd->fd;
	if (fd < 0)
		fd = -1;
	addfd->ret = __receive_fd(fd, addfd->file, user_ptr<int>(), addfd->flags);
	complete(&addfd->completion);
}

int do_user_notification(int this_syscall, struct seccomp_filter *match, const struct seccomp_data *sd)
{
	int err;
	u32 flags = 0;
	long ret = 0;
	struct seccomp_knotif n = {};
	struct seccomp_kaddfd *addfd, *tmp;

	mutex_lock(&match->notify_lock);
	err = -ENOSYS;
	if (!match->notif)
		goto out;
	n.task = current;
	n.state = SECCOMP_NOTIFY_INIT;
	n.data = sd;
	n.id = next_notif_id(match->notif);
	init_completion(&n.ready);
	// The newest waiting call is received first.
	list_add(&n.list, &match->notif->notifications);
	INIT_LIST_HEAD(&n.addfd);
	up(&match->notif->request);
	__wake_up(&match->wqh, TASK_NORMAL, 0, reinterpret_cast<void *>(uintptr_t(EPOLLIN | EPOLLRDNORM)));

	for (;;) {
		mutex_unlock(&match->notify_lock);
		err = wait_for_completion_interruptible(&n.ready);
		mutex_lock(&match->notify_lock);
		if (err)
			goto interrupted;
		addfd = list_first_entry_or_null(&n.addfd, struct seccomp_kaddfd, list);
		if (addfd) {
			list_del_init(&addfd->list);
			handle_addfd(addfd);
		}
		if (n.state == SECCOMP_NOTIFY_REPLIED)
			break;
	}
	ret = n.val;
	err = n.error;
	flags = n.flags;

interrupted:
	list_for_each_entry_safe(addfd, tmp, &n.addfd, list) {
		addfd->ret = -ESRCH;
		list_del_init(&addfd->list);
		complete(&addfd->completion);
	}
	// The listener may have gone meanwhile and taken the list with it.
	if (match->notif)
		list_del(&n.list);
out:
	mutex_unlock(&match->notify_lock);
	if (flags & SECCOMP_USER_NOTIF_FLAG_CONTINUE)
		return 0;
	set_return_value(err ? err : ret);
	return -1;
}

int __seccomp_filter(int this_syscall, const struct seccomp_data *sd, bool recheck_after_trace);

// Every verdict but allow: acted on here, out of the fast path.
noinline int seccomp_act(int this_syscall, const struct seccomp_data *sd, u32 filter_ret, struct seccomp_filter *match,
			 bool recheck_after_trace)
{
	int data = int(filter_ret & SECCOMP_RET_DATA);
	u32 action = filter_ret & SECCOMP_RET_ACTION_FULL;

	switch (action) {
	case SECCOMP_RET_ERRNO:
		if (data > 4095)
			data = 4095;
		set_return_value(-data);
		goto skip;

	case SECCOMP_RET_TRAP:
		syscall_rollback();
		force_sig_seccomp(this_syscall, data);
		goto skip;

	case SECCOMP_RET_TRACE:
		if (recheck_after_trace)
			return 0;
		if (!ptrace_event_enabled(current, PTEV_SECCOMP)) {
			set_return_value(-ENOSYS);
			goto skip;
		}
		ptrace_event(PTEV_SECCOMP, unsigned(data));
		// The tracer may have killed the task or changed the call.
		if (fatal_signal_pending(current))
			goto skip;
		this_syscall = int(current_thread_info()->syscall);
		if (this_syscall < 0)
			goto skip;
		// Whatever the tracer did is filtered again, from the registers.
		if (__seccomp_filter(this_syscall, nullptr, true))
			return -1;
		return 0;

	case SECCOMP_RET_USER_NOTIF:
		if (do_user_notification(this_syscall, match, sd))
			goto skip;
		return 0;

	case SECCOMP_RET_LOG:
		seccomp_log(unsigned(this_syscall), 0, action, true);
		return 0;

	case SECCOMP_RET_ALLOW:
		return 0;

	case SECCOMP_RET_KILL_THREAD:
	case SECCOMP_RET_KILL_PROCESS:
	default:
		current->seccomp.mode = SECCOMP_MODE_DEAD;
		seccomp_log(unsigned(this_syscall), SIGSYS, action, true);
		// Dumped only when no other thread goes on.
		if (action != SECCOMP_RET_KILL_THREAD || get_nr_threads(current) == 1) {
			kernel_siginfo_t info;
			syscall_rollback();
			init_siginfo(&info, this_syscall, data);
			do_coredump(&info);
		}
		if (action == SECCOMP_RET_KILL_THREAD)
			do_exit(SIGSYS);
		do_group_exit(SIGSYS);
	}

skip:
	seccomp_log(unsigned(this_syscall), 0, action, match ? match->log : false);
	return -1;
}

__always_inline int seccomp_filter_inline(struct task_struct *me, int this_syscall, const struct seccomp_data *sd,
					  bool recheck_after_trace)
{
	struct seccomp_filter *match = nullptr;
	struct seccomp_data sd_local;
	if (!sd) {
		populate_seccomp_data(me, &sd_local);
		sd = &sd_local;
	}
	u32 filter_ret = run_filters(me, sd, &match);
	if (likely((filter_ret & SECCOMP_RET_ACTION_FULL) == SECCOMP_RET_ALLOW))
		return 0;
	return seccomp_act(this_syscall, sd, filter_ret, match, recheck_after_trace);
}

int __seccomp_filter(int this_syscall, const struct seccomp_data *sd, bool recheck_after_trace)
{
	return seccomp_filter_inline(current, this_syscall, sd, recheck_after_trace);
}

// The seccomp checker: the classic instructions a filter may use, with
// its loads of the call's record rewritten into context loads.
int check_filter(struct sock_filter *filter, unsigned int flen)
{
	for (unsigned int pc = 0; pc < flen; pc++) {
		struct sock_filter *ftest = &filter[pc];
		u16 code = ftest->code;
		u32 k = ftest->k;
		switch (code) {
		case BPF_LD | BPF_W | BPF_ABS:
			ftest->code = BPF_LDX_W_ABS;
			if (k >= sizeof(struct seccomp_data) || (k & 3))
				return -EINVAL;
			continue;
		case BPF_LD | BPF_W | BPF_LEN:
			ftest->code = BPF_LD | BPF_IMM;
			ftest->k = sizeof(struct seccomp_data);
			continue;
		case BPF_LDX | BPF_W | BPF_LEN:
			ftest->code = BPF_LDX | BPF_IMM;
			ftest->k = sizeof(struct seccomp_data);
			continue;
		case BPF_RET | BPF_K:
		case BPF_RET | BPF_A:
		case BPF_ALU | BPF_ADD | BPF_K:
		case BPF_ALU | BPF_ADD | BPF_X:
		case BPF_ALU | BPF_SUB | BPF_K:
		case BPF_ALU | BPF_SUB | BPF_X:
		case BPF_ALU | BPF_MUL | BPF_K:
		case BPF_ALU | BPF_MUL | BPF_X:
		case BPF_ALU | BPF_DIV | BPF_K:
		case BPF_ALU | BPF_DIV | BPF_X:
		case BPF_ALU | BPF_AND | BPF_K:
		case BPF_ALU | BPF_AND | BPF_X:
		case BPF_ALU | BPF_OR | BPF_K:
		case BPF_ALU | BPF_OR | BPF_X:
		case BPF_ALU | BPF_XOR | BPF_K:
		case BPF_ALU | BPF_XOR | BPF_X:
		case BPF_ALU | BPF_LSH | BPF_K:
		case BPF_ALU | BPF_LSH | BPF_X:
		case BPF_ALU | BPF_RSH | BPF_K:
		case BPF_ALU | BPF_RSH | BPF_X:
		case BPF_ALU | BPF_NEG:
		case BPF_LD | BPF_IMM:
		case BPF_LDX | BPF_IMM:
		case BPF_MISC | BPF_TAX:
		case BPF_MISC | BPF_TXA:
		case BPF_LD | BPF_MEM:
		case BPF_LDX | BPF_MEM:
		case BPF_ST:
		case BPF_STX:
		case BPF_JMP | BPF_JA:
		case BPF_JMP | BPF_JEQ | BPF_K:
		case BPF_JMP | BPF_JEQ | BPF_X:
		case BPF_JMP | BPF_JGE | BPF_K:
		case BPF_JMP | BPF_JGE | BPF_X:
		case BPF_JMP | BPF_JGT | BPF_K:
		case BPF_JMP | BPF_JGT | BPF_X:
		case BPF_JMP | BPF_JSET | BPF_K:
		case BPF_JMP | BPF_JSET | BPF_X:
			continue;
		default:
			return -EINVAL;
		}
	}
	return 0;
}

struct seccomp_filter *prepare_filter(struct sock_fprog *fprog)
{
	if (fprog->len == 0 || fprog->len > BPF_MAXINSNS)
		return static_cast<struct seccomp_filter *>(ERR_PTR(-EINVAL));
	// Without no-new-privileges a filter could mislead a set-id program.
	if (!task_no_new_privs(current) && !ns_capable_noaudit(current_cred()->user_ns, CAP_SYS_ADMIN))
		return static_cast<struct seccomp_filter *>(ERR_PTR(-EACCES));
	auto *sfilter = static_cast<struct seccomp_filter *>(kzalloc(sizeof(struct seccomp_filter), GFP_KERNEL));
	if (!sfilter)
		return static_cast<struct seccomp_filter *>(ERR_PTR(-ENOMEM));
	mutex_init(&sfilter->notify_lock);
	int ret = bpf_prog_create_from_user(&sfilter->prog, fprog, check_filter, false);
	if (ret < 0) {
		kfree(sfilter);
		return static_cast<struct seccomp_filter *>(ERR_PTR(ret));
	}
	refcount_set(&sfilter->refs, 1);
	refcount_set(&sfilter->users, 1);
	init_waitqueue_head(&sfilter->wqh);
	return sfilter;
}

struct seccomp_filter *prepare_user_filter(user_ptr<void> user_filter)
{
	struct sock_fprog fprog;
	if (copy_from_user(&fprog, user_filter, sizeof fprog))
		return static_cast<struct seccomp_filter *>(ERR_PTR(-EFAULT));
	return prepare_filter(&fprog);
}

// Whether the task's newest filter lies on the caller's chain.
bool is_ancestor(struct seccomp_filter *parent, struct seccomp_filter *child)
{
	if (!parent)
		return true;
	for (; child; child = child->prev)
		if (child == parent)
			return true;
	return false;
}

// With the handler-table lock held: 0, or the id of the first thread the
// caller cannot give its chain to (-ESRCH if it has none).
pid_t can_sync_threads(unsigned long flags)
{
	struct task_struct *caller = current, *thread;
	for_each_thread(caller, thread) {
		if (thread == caller)
			continue;
		if (thread->seccomp.mode == SECCOMP_MODE_DISABLED ||
		    (thread->seccomp.mode == SECCOMP_MODE_FILTER &&
		     is_ancestor(thread->seccomp.filter, caller->seccomp.filter)))
			continue;
		pid_t failed = task_pid_vnr(thread);
		if (WARN_ON(failed == 0))
			failed = -ESRCH;
		if (flags & SECCOMP_FILTER_FLAG_TSYNC_ESRCH)
			failed = -ESRCH;
		return failed;
	}
	return 0;
}

void sync_threads(unsigned long flags)
{
	struct task_struct *caller = current, *thread;
	for_each_thread(caller, thread) {
		if (thread == caller)
			continue;
		get_seccomp_filter(caller);
		struct seccomp_filter *old = thread->seccomp.filter;
		orphan_filter(old);
		seccomp_put_filter(old);
		thread->seccomp.filter = caller->seccomp.filter;
		atomic_set(&thread->seccomp.filter_count, atomic_read(&caller->seccomp.filter_count));
		if (task_no_new_privs(caller))
			task_set_no_new_privs(thread);
		if (thread->seccomp.mode == SECCOMP_MODE_DISABLED)
			seccomp_assign_mode(thread, SECCOMP_MODE_FILTER);
	}
	(void)flags;
}

long attach_filter(unsigned int flags, struct seccomp_filter *filter)
{
	unsigned long total_insns = filter->prog->len;
	for (struct seccomp_filter *walker = current->seccomp.filter; walker; walker = walker->prev)
		total_insns += walker->prog->len + 4;
	if (total_insns > MAX_INSNS_PER_PATH)
		return -ENOMEM;
	if (flags & SECCOMP_FILTER_FLAG_TSYNC) {
		pid_t failed = can_sync_threads(flags);
		if (failed)
			return failed;
	}
	if (flags & SECCOMP_FILTER_FLAG_LOG)
		filter->log = true;
	filter->prev = current->seccomp.filter;
	current->seccomp.filter = filter;
	atomic_inc(&current->seccomp.filter_count);
	if (flags & SECCOMP_FILTER_FLAG_TSYNC)
		sync_threads(flags);
	return 0;
}

bool has_duplicate_listener(struct seccomp_filter *new_child)
{
	if (!new_child->notif)
		return false;
	for (struct seccomp_filter *cur = current->seccomp.filter; cur; cur = cur->prev)
		if (cur->notif)
			return true;
	return false;
}

__cold long set_mode_strict(void)
{
	ovrin::spin_lock_irqsave_guard lock(current->sighand->siglock);
	if (current->seccomp.mode && current->seccomp.mode != SECCOMP_MODE_STRICT)
		return -EINVAL;
	seccomp_assign_mode(current, SECCOMP_MODE_STRICT);
	return 0;
}

long set_mode_filter(unsigned int flags, user_ptr<void> filter)
{
	long ret = -EINVAL;
	int listener = -1;
	struct file *listener_f = nullptr;
	struct seccomp_filter *prepared;
	bool tsync = flags & SECCOMP_FILTER_FLAG_TSYNC;

	if (flags & ~FILTER_FLAG_MASK)
		return -EINVAL;
	// A thread id and a descriptor cannot both be the answer.
	if (tsync && (flags & SECCOMP_FILTER_FLAG_NEW_LISTENER) && !(flags & SECCOMP_FILTER_FLAG_TSYNC_ESRCH))
		return -EINVAL;
	prepared = prepare_user_filter(filter);
	if (IS_ERR(prepared))
		return PTR_ERR(prepared);
	if (flags & SECCOMP_FILTER_FLAG_NEW_LISTENER) {
		listener = get_unused_fd_flags(O_CLOEXEC);
		if (listener < 0) {
			ret = listener;
			goto out_free;
		}
		listener_f = seccomp_init_listener(prepared);
		if (IS_ERR(listener_f)) {
			put_unused_fd(unsigned(listener));
			ret = PTR_ERR(listener_f);
			goto out_free;
		}
	}
	// Keeps exec out while every thread gets the chain.
	if (tsync && mutex_lock_killable(&current->signal->cred_guard_mutex))
		goto out_put_fd;
	{
		ovrin::spin_lock_irqsave_guard lock(current->sighand->siglock);
		if (current->seccomp.mode && current->seccomp.mode != SECCOMP_MODE_FILTER) {
			ret = -EINVAL;
		} else if (has_duplicate_listener(prepared)) {
			ret = -EBUSY;
		} else {
			ret = attach_filter(flags, prepared);
			if (!ret) {
				// Now the chain's: nothing frees it here.
				prepared = nullptr;
				seccomp_assign_mode(current, SECCOMP_MODE_FILTER);
			}
		}
	}
	if (tsync)
		mutex_unlock(&current->signal->cred_guard_mutex);
out_put_fd:
	if (flags & SECCOMP_FILTER_FLAG_NEW_LISTENER) {
		if (ret) {
			listener_f->private_data = nullptr;
			fput(listener_f);
			put_unused_fd(unsigned(listener));
			if (prepared) {
				kfree(prepared->notif);
				prepared->notif = nullptr;
			}
		} else {
			fd_install(unsigned(listener), listener_f);
			ret = listener;
		}
	}
out_free:
	if (prepared) {
		bpf_prog_destroy(prepared->prog);
		kfree(prepared);
	}
	return ret;
}

long get_action_avail(user_ptr<const void> uaction)
{
	u32 action;
	if (copy_from_user(&action, uaction, sizeof action))
		return -EFAULT;
	switch (action) {
	case SECCOMP_RET_KILL_PROCESS:
	case SECCOMP_RET_KILL_THREAD:
	case SECCOMP_RET_TRAP:
	case SECCOMP_RET_ERRNO:
	case SECCOMP_RET_USER_NOTIF:
	case SECCOMP_RET_TRACE:
	case SECCOMP_RET_LOG:
	case SECCOMP_RET_ALLOW:
		return 0;
	default:
		return -EOPNOTSUPP;
	}
}

long get_notif_sizes(user_ptr<void> usizes)
{
	struct seccomp_notif_sizes sizes = {
		sizeof(struct seccomp_notif),
		sizeof(struct seccomp_notif_resp),
		sizeof(struct seccomp_data),
	};
	return copy_to_user(usizes, &sizes, sizeof sizes) ? -EFAULT : 0;
}

long do_seccomp(unsigned int op, unsigned int flags, user_ptr<void> uargs)
{
	switch (op) {
	case SECCOMP_SET_MODE_STRICT:
		if (flags != 0 || uargs)
			return -EINVAL;
		return set_mode_strict();
	case SECCOMP_SET_MODE_FILTER:
		return set_mode_filter(flags, uargs);
	case SECCOMP_GET_ACTION_AVAIL:
		if (flags != 0)
			return -EINVAL;
		return get_action_avail(uargs);
	case SECCOMP_GET_NOTIF_SIZES:
		if (flags != 0)
			return -EINVAL;
		return get_notif_sizes(uargs);
	default:
		return -EINVAL;
	}
}

} // namespace

extern "C" {

int __secure_computing(const struct seccomp_data *sd)
{
	struct task_struct *me = current;
	int mode = me->seccomp.mode;
	int this_syscall = sd ? sd->nr : int(task_thread_info(me)->syscall);
	// The filtered call is the hot one: its allowed path stays here.
	if (likely(mode == SECCOMP_MODE_FILTER))
		return seccomp_filter_inline(me, this_syscall, sd, false);
	switch (mode) {
	case SECCOMP_MODE_STRICT:
		__secure_computing_strict(this_syscall);
		return 0;
	case SECCOMP_MODE_FILTER:
		return __seccomp_filter(this_syscall, sd, false);
	case SECCOMP_MODE_DEAD:
		WARN_ON_ONCE(1);
		do_exit(SIGKILL);
	default:
		BUG();
	}
}

long sys_seccomp(unsigned int op, unsigned int flags, user_ptr<void> uargs)
{
	return do_seccomp(op, flags, uargs);
}

long prctl_get_seccomp(void)
{
	return current->seccomp.mode;
}

long prctl_set_seccomp(unsigned long seccomp_mode, user_ptr<void> filter)
{
	switch (seccomp_mode) {
	case SECCOMP_MODE_STRICT:
		return do_seccomp(SECCOMP_SET_MODE_STRICT, 0, user_ptr<void>());
	case SECCOMP_MODE_FILTER:
		return do_seccomp(SECCOMP_SET_MODE_FILTER, 0, filter);
	default:
		return -EINVAL;
	}
}

void get_seccomp_filter(struct task_struct *tsk)
{
	struct seccomp_filter *orig = tsk->seccomp.filter;
	if (!orig)
		return;
	refcount_inc(&orig->refs);
	refcount_inc(&orig->users);
}

void copy_seccomp(struct task_struct *p)
{
	get_seccomp_filter(current);
	p->seccomp.mode = current->seccomp.mode;
	p->seccomp.filter = current->seccomp.filter;
	atomic_set(&p->seccomp.filter_count, atomic_read(&current->seccomp.filter_count));
	if (task_no_new_privs(current))
		task_set_no_new_privs(p);
	if (p->seccomp.mode != SECCOMP_MODE_DISABLED)
		set_tsk_thread_flag(p, TIF_SECCOMP);
}

void seccomp_filter_release(struct task_struct *tsk)
{
	struct seccomp_filter *orig = tsk->seccomp.filter;
	tsk->seccomp.filter = nullptr;
	orphan_filter(orig);
	seccomp_put_filter(orig);
}

int seccomp_filter_count(struct task_struct *tsk)
{
	return atomic_read(&tsk->seccomp.filter_count);
}

} // extern "C"
