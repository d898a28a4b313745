// Restartable sequences: a thread registers a record in its own memory;
// on every return to user space after a preemption (or a migration, or
// with a signal to deliver) the kernel writes the CPU number there and, if
// the thread's instruction pointer lies in the critical section the record
// names, moves it to the section's abort handler.  A malformed section or
// record ends in SIGSEGV.
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/rseq.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include <ovrin/trace_rseq.h>
#include <ovrin/uaccess.h>
#include <asm/memory.h>
#include <asm/param.h>
#include <asm/ptrace.h>
#include <uapi/ovrin/rseq.h>

namespace {

constexpr u32 CS_FLAGS =
	RSEQ_CS_FLAG_NO_RESTART_ON_PREEMPT | RSEQ_CS_FLAG_NO_RESTART_ON_SIGNAL | RSEQ_CS_FLAG_NO_RESTART_ON_MIGRATE;

DEFINE_RATELIMIT_STATE(signature_ratelimit, 5 * HZ, 10);

// One processor: always CPU 0.
int update_cpu_id(struct task_struct *t)
{
	u32 cpu_id = 0;
	if (put_user(cpu_id, user_member(t->rseq, cpu_id_start)) || put_user(cpu_id, user_member(t->rseq, cpu_id)))
		return -EFAULT;
	trace_rseq_update(t);
	return 0;
}

int reset_cpu_id(struct task_struct *t)
{
	u32 start = 0, id = u32(RSEQ_CPU_ID_UNINITIALIZED);
	if (put_user(start, user_member(t->rseq, cpu_id_start)) || put_user(id, user_member(t->rseq, cpu_id)))
		return -EFAULT;
	return 0;
}

int clear_rseq_cs(struct task_struct *t)
{
	u64 zero = 0;
	return put_user(zero, user_member(t->rseq, rseq_cs)) ? -EFAULT : 0;
}

// The section the record names, all zero for none: 0 or an error.
int get_rseq_cs(struct task_struct *t, struct rseq_cs *rseq_cs)
{
	u64 ptr;
	if (get_user(ptr, user_member(t->rseq, rseq_cs)))
		return -EFAULT;
	if (!ptr) {
		*rseq_cs = {};
		return 0;
	}
	if (ptr >= TASK_SIZE)
		return -EINVAL;
	user_ptr<const struct rseq_cs> urseq_cs(static_cast<unsigned long>(ptr));
	if (copy_from_user(rseq_cs, urseq_cs, sizeof *rseq_cs))
		return -EFAULT;
	if (rseq_cs->start_ip >= TASK_SIZE || rseq_cs->start_ip + rseq_cs->post_commit_offset >= TASK_SIZE ||
	    rseq_cs->abort_ip >= TASK_SIZE || rseq_cs->version > 0)
		return -EINVAL;
	// The end of the section must not wrap.
	if (rseq_cs->start_ip + rseq_cs->post_commit_offset < rseq_cs->start_ip)
		return -EINVAL;
	// The abort handler lies outside the section.
	if (rseq_cs->abort_ip - rseq_cs->start_ip < rseq_cs->post_commit_offset)
		return -EINVAL;
	u32 sig;
	user_ptr<const u32> usig(static_cast<unsigned long>(rseq_cs->abort_ip - sizeof(u32)));
	if (get_user(sig, usig))
		return -EFAULT;
	if (sig != t->rseq_sig) {
		if (__ratelimit(&signature_ratelimit))
			pr_warn("Possible attack attempt. Unexpected rseq signature 0x%x, expecting 0x%x (pid=%d, "
				"addr=%p).\n",
				sig, t->rseq_sig, task_pid_nr(t), reinterpret_cast<void *>(usig.addr()));
		return -EINVAL;
	}
	return 0;
}

// 1 when the section must restart, 0 when not, or an error.
int need_restart(struct task_struct *t, u32 cs_flags)
{
	u32 flags;
	if (get_user(flags, user_member(t->rseq, flags)))
		return -EFAULT;
	flags |= cs_flags;
	// Not restarting for a signal makes no sense while a preemption or
	// migration would restart it.
	if ((flags & RSEQ_CS_FLAG_NO_RESTART_ON_SIGNAL) &&
	    (flags & (RSEQ_CS_FLAG_NO_RESTART_ON_PREEMPT | RSEQ_CS_FLAG_NO_RESTART_ON_MIGRATE)) !=
		    (RSEQ_CS_FLAG_NO_RESTART_ON_PREEMPT | RSEQ_CS_FLAG_NO_RESTART_ON_MIGRATE))
		return -EINVAL;
	if (flags & ~CS_FLAGS)
		return -EINVAL;
	u32 event_mask = t->rseq_event_mask;
	t->rseq_event_mask = 0;
	// Bit n of the mask is waived by flag 1 << n.
	return (event_mask & ~flags) ? 1 : 0;
}

int ip_fixup(struct pt_regs *regs)
{
	struct task_struct *t = current;
	unsigned long ip = regs->ARM_pc;
	struct rseq_cs rseq_cs;
	int ret = get_rseq_cs(t, &rseq_cs);
	if (ret)
		return ret;
	// Outside the section: the descriptor is no longer needed.
	if (u64(ip) - rseq_cs.start_ip >= rseq_cs.post_commit_offset)
		return clear_rseq_cs(t);
	ret = need_restart(t, rseq_cs.flags);
	if (ret <= 0)
		return ret;
	ret = clear_rseq_cs(t);
	if (ret)
		return ret;
	trace_event_unpatched(rseq_ip_fixup, ip, static_cast<unsigned long>(rseq_cs.start_ip),
			      static_cast<unsigned long>(rseq_cs.post_commit_offset),
			      static_cast<unsigned long>(rseq_cs.abort_ip));
	regs->ARM_pc = static_cast<unsigned long>(rseq_cs.abort_ip);
	return 0;
}

} // namespace

extern "C" {

void __rseq_handle_notify_resume(struct ksignal *ksig, struct pt_regs *regs)
{
	struct task_struct *t = current;
	if (unlikely(t->flags & PF_EXITING))
		return;
	if (!access_ok(t->rseq, sizeof(struct rseq)) || (regs && ip_fixup(regs)) || update_cpu_id(t))
		force_sigsegv(ksig ? ksig->sig : 0);
}

long sys_rseq(user_ptr<struct rseq> rseq, u32 rseq_len, int flags, u32 sig)
{
	struct task_struct *t = current;
	if (flags & RSEQ_FLAG_UNREGISTER) {
		if (flags & ~RSEQ_FLAG_UNREGISTER)
			return -EINVAL;
		if (!t->rseq || t->rseq != rseq)
			return -EINVAL;
		if (rseq_len != sizeof(struct rseq))
			return -EINVAL;
		if (t->rseq_sig != sig)
			return -EPERM;
		if (reset_cpu_id(t))
			return -EFAULT;
		t->rseq = user_ptr<struct rseq>();
		t->rseq_sig = 0;
		return 0;
	}
	if (flags)
		return -EINVAL;
	if (t->rseq) {
		// Registered already: the same registration again is busy.
		if (t->rseq != rseq || rseq_len != sizeof(struct rseq))
			return -EINVAL;
		if (t->rseq_sig != sig)
			return -EPERM;
		return -EBUSY;
	}
	if (rseq.addr() % alignof(struct rseq) || rseq_len != sizeof(struct rseq))
		return -EINVAL;
	if (!access_ok(rseq, rseq_len))
		return -EFAULT;
	t->rseq = rseq;
	t->rseq_sig = sig;
	// The CPU fields are written before the thread goes back.
	set_thread_flag(TIF_NOTIFY_RESUME);
	return 0;
}

} // extern "C"
