// The summary files of a process: "stat" (the one-line record process
// listers parse), "statm" (sizes in pages) and "status" (labelled lines).
#include "pid_entry.h"

#include <ovrin/cred.h>
#include <ovrin/delayacct.h>
#include <ovrin/file.h>
#include <ovrin/fs_struct.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/kdev_t.h>
#include <ovrin/jiffies.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pid.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seq_file.h>
#include <ovrin/signal.h>
#include <ovrin/tty.h>

#include <asm/processor.h>

namespace {

constexpr const char *task_state_array[] = {
	"R (running)", "S (sleeping)", "D (disk sleep)", "T (stopped)", "t (tracing stop)",
	"X (dead)",    "Z (zombie)",   "P (parked)",	 "I (idle)",
};

const char *get_task_state(const struct task_struct *tsk)
{
	unsigned int state = unsigned(tsk->state);
	if (state == TASK_IDLE)
		return task_state_array[8];
	unsigned int bits = (state | unsigned(tsk->exit_state)) & 0x7f;
	unsigned int index = 0;
	while (bits) {
		index++;
		bits >>= 1;
	}
	return task_state_array[index];
}

// 16 digits, signals 64..1, four to a digit.
void render_sigset_t(struct seq_file *m, const char *header, const sigset_t *set)
{
	seq_puts(m, header);
	for (int i = _NSIG; i > 0; i -= 4) {
		unsigned int x = 0;
		for (int j = 0; j < 4; j++)
			if (sigismember(set, i - j))
				x |= 8U >> j;
		seq_putc(m, "0123456789abcdef"[x]);
	}
	seq_putc(m, '\n');
}

void render_cap_t(struct seq_file *m, const char *header, const kernel_cap_t *cap)
{
	seq_printf(m, "%s%08x%08x\n", header, unsigned(cap->val >> 32), unsigned(cap->val));
}

void collect_sigign_sigcatch(struct task_struct *p, sigset_t *sigign, sigset_t *sigcatch)
{
	if (!p->sighand)
		return;
	const struct k_sigaction *k = p->sighand->action;
	for (int i = 1; i <= _NSIG; ++i, ++k) {
		if (k->sa.sa_handler == SIG_IGN)
			sigaddset(sigign, i);
		else if (k->sa.sa_handler != SIG_DFL)
			sigaddset(sigcatch, i);
	}
}

unsigned long mask_first_word(const sigset_t *set)
{
	return set->sig[0] & 0x7fffffffUL;
}

int do_task_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task, bool whole)
{
	bool permitted = ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS | PTRACE_MODE_NOAUDIT);
	struct mm_struct *mm = get_task_mm(task);
	unsigned long vsize = 0, esp = 0, eip = 0;
	if (mm)
		vsize = task_vsize(mm);

	int tty_pgrp = -1, tty_nr = 0, num_threads = 0;
	pid_t ppid = 0, pgid = -1, sid = -1;
	unsigned long rsslim = 0;
	unsigned long cmin_flt = 0, cmaj_flt = 0, min_flt = 0, maj_flt = 0;
	u64 cutime = 0, cstime = 0, cgtime = 0, utime = 0, stime = 0, gtime = 0;
	sigset_t sigign, sigcatch;
	sigemptyset(&sigign);
	sigemptyset(&sigcatch);

	struct signal_struct *sig = task->signal;
	if (sig && task->sighand) {
		spin_lock_irq(&task->sighand->siglock);
		num_threads = get_nr_threads(task);
		collect_sigign_sigcatch(task, &sigign, &sigcatch);
		cmin_flt = sig->cmin_flt;
		cmaj_flt = sig->cmaj_flt;
		cutime = sig->cutime;
		cstime = sig->cstime;
		cgtime = sig->cgtime;
		rsslim = sig->rlim[RLIMIT_RSS].rlim_cur;
		if (whole) {
			struct task_struct *t;
			min_flt = sig->min_flt;
			maj_flt = sig->maj_flt;
			gtime = sig->gtime;
			for_each_thread(task, t) {
				min_flt += t->min_flt;
				maj_flt += t->maj_flt;
				gtime += t->gtime;
			}
		}
		if (sig->tty) {
			struct pid *pgrp = tty_get_pgrp(sig->tty);
			tty_pgrp = pid_nr_ns(pgrp, ns);
			put_pid(pgrp);
			dev_t dev = tty_devnum(sig->tty);
			tty_nr = int(new_encode_dev(MAJOR(dev), MINOR(dev)));
		}
		sid = __task_pid_nr_ns(task, PIDTYPE_SID, ns);
		ppid = task->real_parent ? __task_pid_nr_ns(task->real_parent, PIDTYPE_TGID, ns) : 0;
		pgid = __task_pid_nr_ns(task, PIDTYPE_PGID, ns);
		spin_unlock_irq(&task->sighand->siglock);
	}
	unsigned long wchan = 0;
	if (permitted && (!whole || num_threads < 2))
		wchan = get_wchan(task);
	if (whole) {
		thread_group_cputime_adjusted(task, &utime, &stime);
	} else {
		task_cputime_adjusted(task, &utime, &stime);
		min_flt = task->min_flt;
		maj_flt = task->maj_flt;
		gtime = task->gtime;
	}
	int priority = task_prio(task);
	int nice = task_nice(task);

	seq_put_decimal_ull(m, "", (unsigned long long)pid_nr_ns(pid, ns));
	seq_puts(m, " (");
	proc_task_name(m, task, false);
	seq_puts(m, ") ");
	seq_putc(m, get_task_state(task)[0]);
	seq_put_decimal_ll(m, " ", ppid);
	seq_put_decimal_ll(m, " ", pgid);
	seq_put_decimal_ll(m, " ", sid);
	seq_put_decimal_ll(m, " ", tty_nr);
	seq_put_decimal_ll(m, " ", tty_pgrp);
	seq_put_decimal_ull(m, " ", task->flags);
	seq_put_decimal_ull(m, " ", min_flt);
	seq_put_decimal_ull(m, " ", cmin_flt);
	seq_put_decimal_ull(m, " ", maj_flt);
	seq_put_decimal_ull(m, " ", cmaj_flt);
	seq_put_decimal_ull(m, " ", nsec_to_clock_t(utime));
	seq_put_decimal_ull(m, " ", nsec_to_clock_t(stime));
	seq_put_decimal_ll(m, " ", (long long)nsec_to_clock_t(cutime));
	seq_put_decimal_ll(m, " ", (long long)nsec_to_clock_t(cstime));
	seq_put_decimal_ll(m, " ", priority);
	seq_put_decimal_ll(m, " ", nice);
	seq_put_decimal_ll(m, " ", num_threads);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", nsec_to_clock_t(task->start_boottime));
	seq_put_decimal_ull(m, " ", vsize);
	seq_put_decimal_ull(m, " ", mm ? get_mm_rss(mm) : 0);
	seq_put_decimal_ull(m, " ", rsslim);
	seq_put_decimal_ull(m, " ", mm ? (permitted ? mm->start_code : 1) : 0);
	seq_put_decimal_ull(m, " ", mm ? (permitted ? mm->end_code : 1) : 0);
	seq_put_decimal_ull(m, " ", (permitted && mm) ? mm->start_stack : 0);
	seq_put_decimal_ull(m, " ", esp);
	seq_put_decimal_ull(m, " ", eip);
	seq_put_decimal_ull(m, " ", mask_first_word(&task->pending.signal));
	seq_put_decimal_ull(m, " ", mask_first_word(&task->blocked));
	seq_put_decimal_ull(m, " ", mask_first_word(&sigign));
	seq_put_decimal_ull(m, " ", mask_first_word(&sigcatch));
	seq_put_decimal_ull(m, " ", wchan ? 1 : 0);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ll(m, " ", task->exit_signal);
	seq_put_decimal_ll(m, " ", 0);
	seq_put_decimal_ull(m, " ", task->rt_priority);
	seq_put_decimal_ull(m, " ", task->policy);
	seq_put_decimal_ull(m, " ", __delayacct_blkio_ticks(task));
	seq_put_decimal_ull(m, " ", nsec_to_clock_t(gtime));
	seq_put_decimal_ll(m, " ", (long long)nsec_to_clock_t(cgtime));
	if (mm && permitted) {
		seq_put_decimal_ull(m, " ", mm->start_data);
		seq_put_decimal_ull(m, " ", mm->end_data);
		seq_put_decimal_ull(m, " ", mm->start_brk);
		seq_put_decimal_ull(m, " ", mm->arg_start);
		seq_put_decimal_ull(m, " ", mm->arg_end);
		seq_put_decimal_ull(m, " ", mm->env_start);
		seq_put_decimal_ull(m, " ", mm->env_end);
	} else {
		seq_puts(m, " 0 0 0 0 0 0 0");
	}
	seq_put_decimal_ll(m, " ", permitted ? task->exit_code : 0);
	seq_putc(m, '\n');
	if (mm)
		mmput(mm);
	return 0;
}

void task_state(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *p)
{
	if (p->fs)
		seq_printf(m, "Umask:\t%#04o\n", unsigned(p->fs->umask));
	pid_t ppid = p->thread_pid && p->real_parent ? __task_pid_nr_ns(p->real_parent, PIDTYPE_TGID, ns) : 0;
	pid_t tpid = 0;
	if (p->ptrace && p->parent)
		tpid = __task_pid_nr_ns(p->parent, PIDTYPE_PID, ns);
	// Held: the task may change its credentials while the text is made.
	const struct cred *cred = get_task_cred(p);
	struct files_struct *files = p->files;
	unsigned int max_fds = files ? files_fdtable(files)->max_fds : 0;
	seq_puts(m, "State:\t");
	seq_puts(m, get_task_state(p));
	seq_put_decimal_ull(m, "\nTgid:\t", (unsigned long long)__task_pid_nr_ns(p, PIDTYPE_TGID, ns));
	seq_put_decimal_ull(m, "\nNgid:\t", 0);
	seq_put_decimal_ull(m, "\nPid:\t", (unsigned long long)pid_nr_ns(pid, ns));
	seq_put_decimal_ull(m, "\nPPid:\t", (unsigned long long)ppid);
	seq_put_decimal_ull(m, "\nTracerPid:\t", (unsigned long long)tpid);
	// Ids as the opener's namespace sees them.
	struct user_namespace *user_ns = m->file ? m->file->f_cred->user_ns : &init_user_ns;
	seq_put_decimal_ull(m, "\nUid:\t", from_kuid_munged(user_ns, cred->uid));
	seq_put_decimal_ull(m, "\t", from_kuid_munged(user_ns, cred->euid));
	seq_put_decimal_ull(m, "\t", from_kuid_munged(user_ns, cred->suid));
	seq_put_decimal_ull(m, "\t", from_kuid_munged(user_ns, cred->fsuid));
	seq_put_decimal_ull(m, "\nGid:\t", from_kgid_munged(user_ns, cred->gid));
	seq_put_decimal_ull(m, "\t", from_kgid_munged(user_ns, cred->egid));
	seq_put_decimal_ull(m, "\t", from_kgid_munged(user_ns, cred->sgid));
	seq_put_decimal_ull(m, "\t", from_kgid_munged(user_ns, cred->fsgid));
	seq_put_decimal_ull(m, "\nFDSize:\t", max_fds);
	seq_puts(m, "\nGroups:\t");
	const struct group_info *groups = cred->group_info;
	for (int g = 0; groups && g < groups->ngroups; g++)
		seq_put_decimal_ull(m, g ? " " : "", from_kgid_munged(user_ns, groups->gid[g]));
	seq_putc(m, ' ');
	put_cred(cred);
	// One pid namespace: each list has the one level.
	seq_put_decimal_ull(m, "\nNStgid:\t", (unsigned long long)__task_pid_nr_ns(p, PIDTYPE_TGID, ns));
	seq_put_decimal_ull(m, "\nNSpid:\t", (unsigned long long)pid_nr_ns(pid, ns));
	seq_put_decimal_ull(m, "\nNSpgid:\t", (unsigned long long)__task_pid_nr_ns(p, PIDTYPE_PGID, ns));
	seq_put_decimal_ull(m, "\nNSsid:\t", (unsigned long long)__task_pid_nr_ns(p, PIDTYPE_SID, ns));
	seq_putc(m, '\n');
}

void task_sig(struct seq_file *m, struct task_struct *p)
{
	sigset_t pending, shpending, blocked, ignored, caught;
	sigemptyset(&pending);
	sigemptyset(&shpending);
	sigemptyset(&blocked);
	sigemptyset(&ignored);
	sigemptyset(&caught);
	int num_threads = 0;
	unsigned long qlim = 0, qlen = 0;
	if (p->sighand && p->signal) {
		spin_lock_irq(&p->sighand->siglock);
		pending = p->pending.signal;
		shpending = p->signal->shared_pending.signal;
		blocked = p->blocked;
		collect_sigign_sigcatch(p, &ignored, &caught);
		num_threads = get_nr_threads(p);
		qlim = task_rlimit(p, RLIMIT_SIGPENDING);
		qlen = (unsigned long)atomic_read(&p->real_cred->user->sigpending);
		spin_unlock_irq(&p->sighand->siglock);
	}
	seq_put_decimal_ull(m, "Threads:\t", (unsigned long long)num_threads);
	seq_put_decimal_ull(m, "\nSigQ:\t", qlen);
	seq_put_decimal_ull(m, "/", qlim);
	render_sigset_t(m, "\nSigPnd:\t", &pending);
	render_sigset_t(m, "ShdPnd:\t", &shpending);
	render_sigset_t(m, "SigBlk:\t", &blocked);
	render_sigset_t(m, "SigIgn:\t", &ignored);
	render_sigset_t(m, "SigCgt:\t", &caught);
}

void task_cap(struct seq_file *m, struct task_struct *p)
{
	const struct cred *cred = p->real_cred;
	render_cap_t(m, "CapInh:\t", &cred->cap_inheritable);
	render_cap_t(m, "CapPrm:\t", &cred->cap_permitted);
	render_cap_t(m, "CapEff:\t", &cred->cap_effective);
	render_cap_t(m, "CapBnd:\t", &cred->cap_bset);
	render_cap_t(m, "CapAmb:\t", &cred->cap_ambient);
}

void task_seccomp(struct seq_file *m, struct task_struct *p)
{
	seq_put_decimal_ull(m, "NoNewPrivs:\t", p->atomic_flags & 1);
	seq_put_decimal_ull(m, "\nSeccomp:\t", unsigned(p->seccomp.mode));
	seq_put_decimal_ull(m, "\nSeccomp_filters:\t", unsigned(seccomp_filter_count(p)));
	// The processor's speculation controls cannot be asked on this system.
	seq_puts(m, "\nSpeculation_Store_Bypass:\tunknown\n");
}

void task_cpus_allowed(struct seq_file *m, struct task_struct *task)
{
	seq_printf(m, "Cpus_allowed:\t%lx\n", task->cpus_mask);
	seq_puts(m, "Cpus_allowed_list:\t");
	bool first = true;
	for (unsigned int cpu = 0; cpu < 8 * sizeof(task->cpus_mask); cpu++) {
		if (task->cpus_mask & (1UL << cpu)) {
			seq_printf(m, first ? "%u" : ",%u", cpu);
			first = false;
		}
	}
	seq_putc(m, '\n');
}

void task_context_switch_counts(struct seq_file *m, struct task_struct *p)
{
	seq_put_decimal_ull(m, "voluntary_ctxt_switches:\t", p->nvcsw);
	seq_put_decimal_ull(m, "\nnonvoluntary_ctxt_switches:\t", p->nivcsw);
	seq_putc(m, '\n');
}

} // namespace

extern "C" {

void proc_task_name(struct seq_file *m, struct task_struct *p, bool escape)
{
	char tcomm[64];
	__get_task_comm(tcomm, sizeof(tcomm), p);
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	size_t n = 0;
	bool fits = true;
	for (const char *s = tcomm; *s; s++) {
		const char c = *s;
		if (escape && (c == '\n' || c == '\\')) {
			if (n + 2 > size) {
				fits = false;
				break;
			}
			buf[n++] = '\\';
			buf[n++] = c == '\n' ? 'n' : '\\';
		} else {
			if (n + 1 > size) {
				fits = false;
				break;
			}
			buf[n++] = c;
		}
	}
	seq_commit(m, fits ? int(n) : -1);
}

int proc_tid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	return do_task_stat(m, ns, pid, task, false);
}

int proc_tgid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	return do_task_stat(m, ns, pid, task, true);
}

int proc_pid_statm(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	struct mm_struct *mm = get_task_mm(task);
	if (!mm) {
		seq_write(m, "0 0 0 0 0 0 0\n", 14);
		return 0;
	}
	unsigned long shared, text, data, resident;
	unsigned long size = task_statm(mm, &shared, &text, &data, &resident);
	mmput(mm);
	seq_put_decimal_ull(m, "", size);
	seq_put_decimal_ull(m, " ", resident);
	seq_put_decimal_ull(m, " ", shared);
	seq_put_decimal_ull(m, " ", text);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", data);
	seq_put_decimal_ull(m, " ", 0);
	seq_putc(m, '\n');
	return 0;
}

int proc_pid_status(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task)
{
	seq_puts(m, "Name:\t");
	proc_task_name(m, task, true);
	seq_putc(m, '\n');
	task_state(m, ns, pid, task);
	struct mm_struct *mm = get_task_mm(task);
	if (mm) {
		task_mem(m, mm);
		seq_printf(m, "CoreDumping:\t%d\n", mm->core_state ? 1 : 0);
		seq_printf(m, "THP_enabled:\t%d\n", 0);
		mmput(mm);
	}
	task_sig(m, task);
	task_cap(m, task);
	task_seccomp(m, task);
	task_cpus_allowed(m, task);
	task_context_switch_counts(m, task);
	return 0;
}

} // extern "C"
