// Extended task accounting: the basic and extended fields of a statistics
// record, and the memory-time integrals a task accumulates as it is
// charged CPU time (updated at most once per tick of charged time).
#include <ovrin/acct.h>
#include <ovrin/cred.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <ovrin/timekeeping.h>
#include <ovrin/tsacct.h>
#include <ovrin/user_namespace.h>
#include <uapi/ovrin/acct.h>
#include <uapi/ovrin/taskstats.h>

namespace {

// One tick at 250 Hz: less charged time than this changes nothing.
constexpr u64 INTEGRAL_STEP = 3999999;

void __acct_update_integrals(struct task_struct *tsk, u64 utime, u64 stime)
{
	if (!tsk->mm)
		return;
	u64 time = utime + stime;
	u64 delta = time - tsk->acct_timexpd;
	if (delta <= INTEGRAL_STEP)
		return;
	tsk->acct_timexpd = time;
	struct mm_struct *mm = tsk->mm;
	u64 rss =
		get_mm_counter(mm, MM_FILEPAGES) + get_mm_counter(mm, MM_ANONPAGES) + get_mm_counter(mm, MM_SHMEMPAGES);
	tsk->acct_rss_mem1 += (delta * rss) >> 10;
	tsk->acct_vm_mem1 += (delta * u64(READ_ONCE(mm->total_vm))) >> 10;
}

} // namespace

extern "C" {

void bacct_add_tsk(struct user_namespace *user_ns, struct pid_namespace *pid_ns, struct taskstats *stats,
		   struct task_struct *tsk)
{
	u64 delta = (ktime_get_ns() - tsk->start_time) / 1000;
	stats->ac_etime = delta;
	s64 btime = s64(ktime_get_real_seconds()) - s64(delta / 1000000);
	stats->ac_btime64 = u64(btime);
	stats->ac_btime = btime < 0 ? 0 : btime > 0xffffffffLL ? 0xffffffffU : u32(btime);
	if (tsk->flags & PF_EXITING)
		stats->ac_exitcode = u32(tsk->exit_code);
	if (thread_group_leader(tsk) && (tsk->flags & PF_FORKNOEXEC))
		stats->ac_flag |= AFORK;
	if (tsk->flags & PF_SUPERPRIV)
		stats->ac_flag |= ASU;
	if (tsk->flags & PF_DUMPCORE)
		stats->ac_flag |= ACORE;
	if (tsk->flags & PF_SIGNALED)
		stats->ac_flag |= AXSIG;
	stats->ac_nice = u8(task_nice(tsk));
	stats->ac_sched = u8(tsk->policy);
	stats->ac_pid = u32(__task_pid_nr_ns(tsk, PIDTYPE_PID, pid_ns));
	const struct cred *tcred = tsk->real_cred;
	stats->ac_uid = from_kuid_munged(user_ns, tcred->uid);
	stats->ac_gid = from_kgid_munged(user_ns, tcred->gid);
	stats->ac_ppid = tsk->thread_pid ? u32(__task_pid_nr_ns(tsk->real_parent, PIDTYPE_TGID, pid_ns)) : 0;
	u64 utime, stime;
	task_cputime_adjusted(tsk, &utime, &stime);
	stats->ac_utime = utime / 1000;
	stats->ac_stime = stime / 1000;
	stats->ac_utimescaled = utime / 1000;
	stats->ac_stimescaled = stime / 1000;
	stats->ac_minflt = tsk->min_flt;
	stats->ac_majflt = tsk->maj_flt;
	strscpy_pad(stats->ac_comm, tsk->comm, sizeof stats->ac_comm);
}

void xacct_add_tsk(struct taskstats *stats, struct task_struct *p)
{
	stats->coremem = p->acct_rss_mem1 * 4096 / 1024000;
	stats->virtmem = p->acct_vm_mem1 * 4096 / 1024000;
	if (p->mm) {
		unsigned long rss = get_mm_rss(p->mm);
		unsigned long hiwater_rss = p->mm->hiwater_rss > rss ? p->mm->hiwater_rss : rss;
		unsigned long vm = p->mm->total_vm;
		unsigned long hiwater_vm = p->mm->hiwater_vm > vm ? p->mm->hiwater_vm : vm;
		stats->hiwater_rss = u64(hiwater_rss) * 4;
		stats->hiwater_vm = u64(hiwater_vm) * 4;
	}
	const u64 kib = ~u64(1023);
	stats->read_char = p->ioac.rchar & kib;
	stats->write_char = p->ioac.wchar & kib;
	stats->read_syscalls = p->ioac.syscr & kib;
	stats->write_syscalls = p->ioac.syscw & kib;
	stats->read_bytes = p->ioac.read_bytes & kib;
	stats->write_bytes = p->ioac.write_bytes & kib;
	stats->cancelled_write_bytes = p->ioac.cancelled_write_bytes & kib;
}

void acct_update_integrals(struct task_struct *tsk)
{
	ovrin::irq_save_guard irqs;
	__acct_update_integrals(tsk, tsk->utime, tsk->stime);
}

void acct_account_cputime(struct task_struct *tsk)
{
	__acct_update_integrals(tsk, tsk->utime, tsk->stime);
}

void acct_clear_integrals(struct task_struct *tsk)
{
	tsk->acct_timexpd = 0;
	tsk->acct_rss_mem1 = 0;
	tsk->acct_vm_mem1 = 0;
}

} // extern "C"
