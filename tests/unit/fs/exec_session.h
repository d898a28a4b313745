// Running exec's programs in the test images: the entry harness's machine
// with the MMU on, every new process table given the image's own memory,
// and a session that runs kernel_execve as process 1 would, runs the
// program in user mode until its exit call, and puts the
// task and the harness's space back.  The exec test program and scripts in
// front of it make the file system.
#pragma once

#include "../arch/arm/kernel/entry_harness.h"
#include "efs.h"
#include "exec_programs.h"
#include "../image/image.h"
#include <ovrin/trace_syscalls.h>
#include "../kernel/tp_install.h"

#include <asm/proc-fns.h>
#include <asm/thread_info.h>
#include <ovrin/cred.h>
#include <ovrin/pgtable.h>
#include <ovrin/printk.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/task_work.h>
#include <uapi/ovrin/unistd.h>

namespace exec_run {

using namespace entry_harness;

// The image's own memory (its code, data and RAM below 512 MiB, the
// devices and the vectors above 3 GiB) in every new process table; the
// programs live between.
inline constexpr u32 LOW_SECTIONS = 0x200, HIGH_SECTIONS = 0xc00;

inline void identity_sections(struct mm_struct *mm, u32 *pgd)
{
	// The table the low vectors got gives way to the image's sections.
	if (!pmd_none(pgd)) {
		pte_free(mm, pmd_page(pgd));
		mm_dec_nr_ptes(mm);
	}
	for (u32 i = 0; i < LOW_SECTIONS; i++)
		pgd[i] = i << 20 | 0x412;
	for (u32 i = TASK_SIZE >> 20; i < 0xfff; i++)
		pgd[i] = i >= HIGH_SECTIONS ? (i << 20 | 0x412) : 0;
	pgd[0xfff] = l1[0xfff];
	cpu_feroceon_dcache_clean_area(pgd, 16384);
}

inline void drop_identity_sections(u32 *pgd)
{
	for (u32 i = 0; i < LOW_SECTIONS; i++)
		pgd[i] = 0;
	for (u32 i = HIGH_SECTIONS; i < 0x1000; i++)
		pgd[i] = 0;
}

inline void fixed_random(void *buf, int n)
{
	for (int i = 0; i < n; i++)
		static_cast<u8 *>(buf)[i] = u8(0xa0 + i);
}

struct exit_record {
	bool exited;
	unsigned long status;
};
inline exit_record exit_seen;

inline void catch_exit(void *, struct pt_regs *regs, long scno)
{
	if (scno != __NR_exit_group && scno != __NR_exit)
		return;
	exit_seen = {true, regs->ARM_r0};
	ovtest_longjmp(&back, 1);
}

// What exec changes in the task that runs it, put back afterwards, and
// the harness's space, which the program's replaces for a while.
class exec_session {
public:
	explicit exec_session(machine &m) : m_(m)
	{
		struct task_struct *me = current_on_thread();
		home_ = me->mm;
		home_active_ = me->active_mm;
		memcpy(comm_, me->comm, sizeof comm_);
		personality_ = me->personality;
		flags_ = me->flags;
		exit_signal_ = me->exit_signal;
		// Earlier tests may have left the boot task a thread-id word or a
		// vfork completion to signal; an exec would act on them.
		clear_child_tid_ = me->clear_child_tid;
		vfork_done_ = me->vfork_done;
		me->clear_child_tid = user_ptr<int>();
		me->vfork_done = nullptr;
		real_cred_ = get_cred(me->real_cred);
		cred_ = get_cred(me->cred);
		sighand_ = me->sighand;
		refcount_inc(&sighand_->count);
		unit_pgd_hook = identity_sections;
	}
	~exec_session()
	{
		end_program();
		struct task_struct *me = current_on_thread();
		unit_pgd_hook = nullptr;
		unit_random_hook = nullptr;
		memcpy(me->comm, comm_, sizeof comm_);
		me->personality = personality_;
		me->flags = flags_;
		me->exit_signal = exit_signal_;
		me->clear_child_tid = clear_child_tid_;
		me->vfork_done = vfork_done_;
		const struct cred *exec_real = me->real_cred, *exec_cred = me->cred;
		me->real_cred = real_cred_;
		me->cred = cred_;
		put_cred(exec_real);
		put_cred(exec_cred);
		if (me->sighand != sighand_) {
			__cleanup_sighand(me->sighand);
			me->sighand = sighand_;
		} else {
			refcount_dec(&sighand_->count);
		}
	}
	exec_session(const exec_session &) = delete;

	static struct task_struct *current_on_thread()
	{
		return reinterpret_cast<struct thread_info *>(thread_stack)->task;
	}

	// kernel_execve on the thread's stack, as process 1 would call it.
	int exec(const char *name, const char *const *argv, const char *const *envp)
	{
		end_program();
		atomic_inc(&home_->mm_users);
		int ret;
		on_thread_stack([&] { ret = kernel_execve(name, argv, envp); });
		struct task_struct *me = current_on_thread();
		if (me->mm != home_)
			program_ = me->mm;
		else
			mmput(home_);
		return ret;
	}

	// Runs the program until it exits: its status, or -1 when it came back
	// another way.
	long run()
	{
		exit_seen = {};
		// The program's calls pass the entry event, where its exit is
		// caught before it happens.
		{
			tp_install on(__tracepoint_sys_enter, reinterpret_cast<void *>(catch_exit));
			m_.ti()->flags |= _TIF_SYSCALL_TRACEPOINT;
			m_.run();
			m_.ti()->flags &= ~_TIF_SYSCALL_TRACEPOINT;
		}
		return exit_seen.exited ? long(exit_seen.status) : -1;
	}

	struct mm_struct *program() const { return program_; }
	// Puts the harness's space back and drops the program's.
	void end() { end_program(); }

private:
	void end_program()
	{
		if (!program_)
			return;
		struct task_struct *me = current_on_thread();
		{
			ovrin::irq_save_guard irqs;
			me->mm = home_;
			me->active_mm = home_active_;
			sync_aliases();
			set_ttbr(reinterpret_cast<unsigned long>(l1));
			flush_tlb();
		}
		drop_identity_sections(program_->pgd);
		mmput(program_);
		program_ = nullptr;
		// The space held the program's executable, whose last reference
		// went to the task's work (the exec made it a user task): it is
		// released here, as the return to user space would, and does not
		// keep the file system's mount and pages for later cases.
		task_work_run();
	}

	machine &m_;
	struct mm_struct *home_, *home_active_;
	struct mm_struct *program_ = nullptr;
	char comm_[16];
	unsigned int personality_, flags_;
	int exit_signal_;
	user_ptr<int> clear_child_tid_;
	struct completion *vfork_done_;
	const struct cred *real_cred_, *cred_;
	struct sighand_struct *sighand_;
};

// The exec test program, and scripts in front of it.
struct programs {
	char s[6][32];
	char args[64];
	efs::file_spec files[7];
	programs()
	{
		size_t size = size_t(exec_program_high_end - exec_program_high_begin);
		files[0] = {"exec", S_IFREG | 0755, exec_program_high_begin, size};
		static const char *const names[] = {"s1", "s2", "s3", "s4", "s5"};
		for (int i = 0; i < 5; i++) {
			int n = i == 0 ? snprintf(s[i], sizeof s[i], "#!/exec\n")
				       : snprintf(s[i], sizeof s[i], "#!/s%d\n", i);
			files[i + 1] = {names[i], S_IFREG | 0755, s[i], size_t(n)};
		}
		int n = snprintf(args, sizeof args, "#! /exec  two words \t\r \t\n");
		files[6] = {"args", S_IFREG | 0755, args, size_t(n)};
	}
};

} // namespace exec_run
