// The system-call side written in C: the ARM private calls, the work loop
// run before every return to user mode, the address-limit check of that
// return, and the table's argument-reshuffling wrappers.
#include <asm/cacheflush.h>
#include <asm/processor.h>
#include <asm/sigframe.h>
#include <asm/tls.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <ovrin/rseq.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/mmap.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/task_work.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>

namespace {

constexpr unsigned long PRIVATE_BASE = 0xf0000;
constexpr unsigned long CACHE_CHUNK = 4096;
constexpr size_t STATFS64_SIZE = 84;
constexpr size_t STATFS64_PADDED_SIZE = 88; // what an OABI-style caller passes

unsigned long insn_width(const struct pt_regs *regs)
{
	return thumb_mode(regs) ? 2 : 4;
}

user_ptr<void> calling_instruction(const struct pt_regs *regs)
{
	return user_ptr<void>(regs->ARM_pc - insn_width(regs));
}

long do_cache_op(unsigned long start, unsigned long end, int flags)
{
	if (end < start || flags)
		return -EINVAL;
	if (!access_ok(user_ptr<const void>(start), end - start))
		return -EFAULT;
	// Never more than a chunk between two chances to reschedule or die.
	do {
		if (fatal_signal_pending(current))
			return 0;
		unsigned long chunk = end - start < CACHE_CHUNK ? end - start : CACHE_CHUNK;
		int ret = cpu_cache.coherent_user_range(start, start + chunk);
		if (ret)
			return ret;
		cond_resched();
		start += chunk;
	} while (start < end);
	return 0;
}

long bad_private_call(int no, struct pt_regs *regs)
{
	arm_notify_die("Oops - bad syscall(2)", regs, SIGILL, ILL_ILLTRP, calling_instruction(regs), unsigned(no), 0);
	return 0;
}

} // namespace

extern "C" long arm_syscall(int no, struct pt_regs *regs)
{
	if ((unsigned(no) >> 16) != (PRIVATE_BASE >> 16)) {
		if (current_personality() & 0xff) {
			send_sig(SIGSEGV, current, 1);
			return long(regs->ARM_r0);
		}
		arm_notify_die("Oops - bad syscall", regs, SIGILL, ILL_ILLTRP, calling_instruction(regs), unsigned(no),
			       0);
		return long(regs->ARM_r0);
	}

	struct thread_info *ti = current_thread_info();
	switch (no & 0xffff) {
	case 0: // branch through zero
		arm_notify_die("branch through zero", regs, SIGSEGV, SEGV_MAPERR, user_ptr<void>(), 0, 0);
		return 0;
	case 1: // breakpoint
		regs->ARM_pc -= insn_width(regs);
		ptrace_break(regs);
		return long(regs->ARM_r0);
	case 2: // cacheflush
		return do_cache_op(regs->ARM_r0, regs->ARM_r1, int(regs->ARM_r2));
	case 3: // usr26 and usr32 need a 26-bit capable processor
	case 4:
		return bad_private_call(no, regs);
	case 5: // set_tls
		set_tls(regs->ARM_r0);
		return 0;
	case 6: // get_tls
		return long(ti->tp_value[0]);
	default:
		if ((no & 0xffff) < 0x800)
			return -ENOSYS;
		return bad_private_call(no, regs);
	}
}

extern "C" void addr_limit_check_failed(void)
{
	if (get_fs() == KERNEL_DS) {
		pr_err("Invalid address limit on user-mode return\n");
		BUG();
	}
}

extern "C" int do_work_pending(struct pt_regs *regs, unsigned int thread_flags, int syscall)
{
	do {
		if (thread_flags & _TIF_NEED_RESCHED) {
			schedule();
		} else {
			if (!user_mode(regs))
				return 0;
			arch_local_irq_enable();
			if (thread_flags & (_TIF_SIGPENDING | _TIF_NOTIFY_SIGNAL)) {
				int restart = do_signal(regs, syscall);
				if (unlikely(restart))
					return restart;
				syscall = 0;
			} else if (thread_flags & _TIF_UPROBE) {
				// No user probes: drop the request rather than
				// loop on it for ever.
				clear_thread_flag(TIF_UPROBE);
			} else {
				clear_thread_flag(TIF_NOTIFY_RESUME);
				task_work_run();
				rseq_handle_notify_resume(nullptr, regs);
				blkcg_maybe_throttle_current();
			}
		}
		arch_local_irq_disable();
		thread_flags = current_thread_info()->flags;
	} while (thread_flags & _TIF_LOOP_MASK);
	return 0;
}

extern "C" long sys_mmap2(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			  unsigned long fd, unsigned long pgoff)
{
	// The offset is already in 4096-byte units, the page size.
	return sys_mmap_pgoff(addr, len, prot, flags, fd, pgoff);
}

extern "C" long sys_statfs64_wrapper(user_ptr<const char> path, size_t sz, user_ptr<void> buf)
{
	if (sz == STATFS64_PADDED_SIZE)
		sz = STATFS64_SIZE;
	return sys_statfs64(path, sz, buf);
}

extern "C" long sys_fstatfs64_wrapper(unsigned int fd, size_t sz, user_ptr<void> buf)
{
	if (sz == STATFS64_PADDED_SIZE)
		sz = STATFS64_SIZE;
	return sys_fstatfs64(fd, sz, buf);
}

extern "C" long sys_arm_fadvise64_64(int fd, int advice, long long offset, long long len)
{
	return ksys_fadvise64_64(fd, offset, len, advice);
}
