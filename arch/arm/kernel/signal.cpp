// Signal frames: the frame a user handler runs on (built on the user
// stack on the way back to user mode), the return through the sigreturn
// trampolines of the signal page, and sigreturn/rt_sigreturn, which read a
// frame back and refuse anything a user program could not legitimately
// have left there.  Also the signal part of the return-to-user work:
// picking the handler and restarting interrupted system calls.
#include <asm/cacheflush.h>
#include <asm/memory.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/sigframe.h>
#include <asm/thread_info.h>
#include <asm/uaccess.h>
#include <ovrin/rseq.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/random.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>

// What fills every word of the signal page that holds no code.
#define SIGPAGE_FILL 0xe7fddef1UL
// The processor has no 26-bit mode (hardware capability bit 3 clear).
static constexpr bool cpu_has_26bit = false;
// Status-register bits a handler never inherits: the Thumb IT state.
#define PSR_IT_MASK 0x0600fc00UL

extern "C" {
// ARM: mov r7, #n; swi; Thumb: movs r7, #n; svc 0 — for sigreturn (119)
// and rt_sigreturn (173).  Words 6-16 are not used by any path here and
// hold the fill value.
const unsigned long sigreturn_codes[17] = {
	0xe3a07077,   0xef900077,   0xdf002777,	  0xe3a070ad,	0xef9000ad,   0xdf0027ad,
	SIGPAGE_FILL, SIGPAGE_FILL, SIGPAGE_FILL, SIGPAGE_FILL, SIGPAGE_FILL, SIGPAGE_FILL,
	SIGPAGE_FILL, SIGPAGE_FILL, SIGPAGE_FILL, SIGPAGE_FILL, SIGPAGE_FILL,
};
static_assert(sizeof(sigreturn_codes) == 68, "return-code block is 68 bytes");

unsigned long signal_return_offset;
}

static inline void flush_icache_range(unsigned long start, unsigned long end)
{
	feroceon_coherent_kern_range(start, end);
}

// One page shared by every process, from the page allocator so that it
// can be mapped into user space: undefined instructions but for the
// return-code block at a random word offset.
extern "C" struct page *get_signal_page(void)
{
	struct page *page = alloc_page(GFP_KERNEL);
	if (!page)
		return nullptr;
	auto *words = static_cast<unsigned long *>(page_address(page));
	for (unsigned i = 0; i < PAGE_SIZE / sizeof(*words); i++)
		words[i] = SIGPAGE_FILL;
	signal_return_offset = 0x200 + (get_random_u32() & 0x7fc);
	memcpy(reinterpret_cast<char *>(words) + signal_return_offset, sigreturn_codes, sizeof(sigreturn_codes));
	unsigned long start = reinterpret_cast<unsigned long>(words);
	flush_icache_range(start, start + PAGE_SIZE);
	return page;
}

// --- Validation ----------------------------------------------------------

// A user program may only return to user mode with IRQs on; FIQ masking
// and asynchronous aborts are never its business.  Anything else is
// forced back into user mode and reported.
extern "C" int valid_user_regs(struct pt_regs *regs)
{
	regs->ARM_cpsr &= ~(PSR_F_BIT | PSR_A_BIT);
	if (!(regs->ARM_cpsr & PSR_I_BIT)) {
		if (processor_mode(regs) == USR_MODE)
			return 1;
		if (cpu_has_26bit && processor_mode(regs) == USR26_MODE)
			return 1;
	}
	regs->ARM_cpsr &= 0xfffffe00UL | PSR_T_BIT | MODE32_BIT;
	if (!cpu_has_26bit)
		regs->ARM_cpsr |= USR_MODE;
	return 0;
}

// --- VFP block -------------------------------------------------------------

extern "C" int preserve_vfp_context(user_ptr<struct vfp_sigframe> frame)
{
	struct vfp_sigframe kframe;
	memset(&kframe, 0, sizeof(kframe));
	kframe.magic = VFP_MAGIC;
	kframe.size = VFP_STORAGE_SIZE;
	int err = vfp_preserve_user_clear_hwstate(&kframe.ufp, &kframe.ufp_exc);
	if (err)
		return err;
	// FPINST and FPINST2 mean something only while an exception is
	// pending; otherwise they hold whatever the unit last left there,
	// which is not the program's to see.
	if (!(kframe.ufp_exc.fpexc & FPEXC_EX)) {
		kframe.ufp_exc.fpinst = 0;
		kframe.ufp_exc.fpinst2 = 0;
	}
	return copy_to_user(frame, &kframe, sizeof(kframe)) ? -EFAULT : 0;
}

extern "C" int restore_vfp_context(user_ptr<char> *auxp)
{
	struct vfp_sigframe frame;
	if (copy_from_user(&frame, *auxp, sizeof(frame)))
		return -EFAULT;
	if (frame.magic != VFP_MAGIC || frame.size != VFP_STORAGE_SIZE)
		return -EINVAL;
	*auxp += long(sizeof(frame));
	return vfp_restore_user_hwstate(&frame.ufp, &frame.ufp_exc);
}

// --- Frames ----------------------------------------------------------------

// r0-r12, sp, lr, pc, cpsr are laid out alike in both records.
static_assert(__builtin_offsetof(struct sigcontext, arm_cpsr) - __builtin_offsetof(struct sigcontext, arm_r0) ==
		      16 * sizeof(unsigned long),
	      "arm_r0..arm_cpsr mirror pt_regs");

extern "C" int restore_sigframe(struct pt_regs *regs, user_ptr<struct sigframe> sf)
{
	sigset_t set;
	int err = copy_from_user(&set, user_member(sf, uc.uc_sigmask), sizeof(set)) ? -EFAULT : 0;
	if (!err)
		set_current_blocked(&set);

	struct sigcontext context;
	err |= copy_from_user(&context, user_member(sf, uc.uc_mcontext), sizeof(context)) ? -EFAULT : 0;
	if (!err)
		memcpy(regs->uregs, &context.arm_r0, 17 * sizeof(unsigned long));

	err |= !valid_user_regs(regs);

	if (!err) {
		user_ptr<char> aux = user_member(sf, uc.uc_regspace).cast<char>();
		err |= restore_vfp_context(&aux);
	}
	return err;
}

extern "C" int setup_sigframe(user_ptr<struct sigframe> sf, struct pt_regs *regs, sigset_t *set)
{
	struct thread_struct *thread = task_thread(get_current());
	struct sigcontext context;
	context.trap_no = thread->trap_no;
	context.error_code = thread->error_code;
	context.oldmask = set->sig[0];
	memcpy(&context.arm_r0, regs->uregs, 17 * sizeof(unsigned long));
	context.fault_address = thread->address;

	int err = copy_to_user(user_member(sf, uc.uc_mcontext), &context, sizeof(context)) ? -EFAULT : 0;
	err |= copy_to_user(user_member(sf, uc.uc_sigmask), set, sizeof(*set)) ? -EFAULT : 0;

	auto aux = user_member(sf, uc.uc_regspace).cast<struct aux_sigframe>();
	if (!err)
		err |= preserve_vfp_context(user_member(aux, vfp));
	err |= put_user(0UL, user_member(aux, end_magic));
	return err;
}

// Above the alternate stack unless already on it; an auto-disarming
// alternate stack counts as never being on it.
static unsigned long signal_sp(unsigned long sp, const struct ksignal *ksig)
{
	struct task_struct *t = get_current();
	if (!(ksig->ka.sa.sa_flags & SA_ONSTACK) || !t->sas_ss_size)
		return sp;
	return on_sig_stack(sp) ? sp : t->sas_ss_sp + t->sas_ss_size;
}

extern "C" user_ptr<void> get_sigframe(struct ksignal *ksig, struct pt_regs *regs, int framesize)
{
	unsigned long sp = signal_sp(regs->ARM_sp, ksig);
	user_ptr<void> frame((sp - framesize) & ~7UL);
	// A frame that wraps below 0 or ends above the limit is no frame.
	if (frame.addr() > sp || !access_ok(frame, framesize))
		return user_ptr<void>();
	return frame;
}

extern "C" int setup_return(struct pt_regs *regs, struct ksignal *ksig, user_ptr<unsigned long> rc,
			    user_ptr<void> frame)
{
	unsigned long handler = reinterpret_cast<unsigned long>(ksig->ka.sa.sa_handler);
	unsigned long flags = ksig->ka.sa.sa_flags;
	unsigned long cpsr = regs->ARM_cpsr & ~(PSR_f | PSR_E_BIT);
	unsigned long retcode;

	if (flags & SA_THIRTYTWO)
		cpsr = (cpsr & ~MODE_MASK) | USR_MODE;

	unsigned long thumb = handler & 1;
	cpsr &= ~PSR_IT_MASK;
	if (thumb)
		cpsr |= PSR_T_BIT;
	else
		cpsr &= ~PSR_T_BIT;

	if (flags & SA_RESTORER) {
		retcode = reinterpret_cast<unsigned long>(ksig->ka.sa.sa_restorer);
	} else {
		unsigned idx = thumb << 1;
		if (flags & SA_SIGINFO)
			idx += 3;
		if (put_user(sigreturn_codes[idx], rc) || put_user(sigreturn_codes[idx + 1], rc + 1))
			return 1;
		if (cpsr & MODE32_BIT) {
			struct mm_struct *mm = get_current()->mm;
			unsigned long sigpage = mm ? mm->context.sigpage : 0;
			retcode = sigpage + signal_return_offset + (idx << 2) + thumb;
		} else {
			// 26-bit mode cannot reach the signal page: return
			// through the copy on the stack.
			unsigned long start = rc.addr();
			flush_icache_range(start, start + 3 * sizeof(unsigned long));
			retcode = start + thumb;
		}
	}

	regs->ARM_r0 = ksig->sig;
	regs->ARM_sp = frame.addr();
	regs->ARM_lr = retcode;
	regs->ARM_pc = handler;
	regs->ARM_cpsr = cpsr;
	return 0;
}

extern "C" int setup_frame(struct ksignal *ksig, sigset_t *set, struct pt_regs *regs)
{
	auto frame = get_sigframe(ksig, regs, sizeof(struct sigframe)).cast<struct sigframe>();
	if (!frame)
		return 1;
	// Marks the frame as non-RT for anyone who looks.
	int err = put_user(0x5ac3c35aUL, user_member(frame, uc.uc_flags));
	err |= setup_sigframe(frame, regs, set);
	if (!err)
		err = setup_return(regs, ksig, user_member(frame, retcode).cast<unsigned long>(), frame);
	return err;
}

extern "C" int setup_rt_frame(struct ksignal *ksig, sigset_t *set, struct pt_regs *regs)
{
	auto frame = get_sigframe(ksig, regs, sizeof(struct rt_sigframe)).cast<struct rt_sigframe>();
	if (!frame)
		return 1;
	int err = copy_siginfo_to_user(user_member(frame, info), &ksig->info);
	err |= put_user(0UL, user_member(frame, sig.uc.uc_flags));
	err |= put_user(user_ptr<struct ucontext>(), user_member(frame, sig.uc.uc_link));
	err |= __save_altstack(user_member(frame, sig.uc.uc_stack), regs->ARM_sp);
	err |= setup_sigframe(user_member(frame, sig), regs, set);
	if (!err)
		err = setup_return(regs, ksig, user_member(frame, sig.retcode).cast<unsigned long>(), frame);
	if (!err) {
		regs->ARM_r1 = user_member(frame, info).addr();
		regs->ARM_r2 = user_member(frame, sig.uc).addr();
	}
	return err;
}

// The mask to restore when the handler returns: the one a call like
// sigsuspend saved, else the mask in force now.
static sigset_t *sigmask_to_save(void)
{
	struct task_struct *t = get_current();
	return test_thread_flag(TIF_RESTORE_SIGMASK) ? &t->saved_sigmask : &t->blocked;
}

static void handle_signal(struct ksignal *ksig, struct pt_regs *regs)
{
	sigset_t *oldset = sigmask_to_save();
	int ret;
	// A section the signal interrupts is aborted first: the frame
	// returns to its abort handler.
	rseq_signal_deliver(ksig, regs);
	if (ksig->ka.sa.sa_flags & SA_SIGINFO)
		ret = setup_rt_frame(ksig, oldset, regs);
	else
		ret = setup_frame(ksig, oldset, regs);
	// The handler must start in user mode with IRQs on, whatever the
	// frame it was built from said.
	ret |= !valid_user_regs(regs);
	signal_setup_done(ret, ksig, 0);
}

// Delivers a pending signal on the way back to user mode.  A system call
// that an interrupted handler may restart is rewound to its svc
// instruction; returns the restart code when no handler runs and the call
// must be re-issued from the kernel (-1: through restart_syscall).
extern "C" int do_signal(struct pt_regs *regs, int syscall)
{
	unsigned long continue_addr = 0, restart_addr = 0;
	long retval = 0;
	int restart = 0;

	if (syscall) {
		continue_addr = regs->ARM_pc;
		restart_addr = continue_addr - (thumb_mode(regs) ? 2 : 4);
		retval = long(regs->ARM_r0);
		switch (retval) {
		case -ERESTART_RESTARTBLOCK:
			restart -= 2;
			[[fallthrough]];
		case -ERESTARTNOHAND:
		case -ERESTARTSYS:
		case -ERESTARTNOINTR:
			restart++;
			regs->ARM_r0 = regs->ARM_ORIG_r0;
			regs->ARM_pc = restart_addr;
			break;
		}
	}

	struct ksignal ksig;
	if (get_signal(&ksig)) {
		// A debugger may have moved pc meanwhile: then it decides.
		if (unlikely(restart) && regs->ARM_pc == restart_addr) {
			if (retval == -ERESTARTNOHAND || retval == -ERESTART_RESTARTBLOCK ||
			    (retval == -ERESTARTSYS && !(ksig.ka.sa.sa_flags & SA_RESTART))) {
				regs->ARM_r0 = static_cast<unsigned long>(-EINTR);
				regs->ARM_pc = continue_addr;
			}
		}
		handle_signal(&ksig, regs);
	} else {
		restore_saved_sigmask();
		if (unlikely(restart) && regs->ARM_pc == restart_addr) {
			regs->ARM_pc = continue_addr;
			return restart;
		}
	}
	return 0;
}

// --- sigreturn ---------------------------------------------------------------

static long bad_frame(void)
{
	force_sig(SIGSEGV);
	return 0;
}

extern "C" long sys_sigreturn(struct pt_regs *regs)
{
	// A restart after this point would re-run the handler's return.
	get_current()->restart_block.fn = do_no_restart_syscall;

	// The frame was built 8-byte aligned; anything else is not ours.
	if (regs->ARM_sp & 7)
		return bad_frame();
	user_ptr<struct sigframe> frame(regs->ARM_sp);
	if (!access_ok(frame, sizeof(struct sigframe)))
		return bad_frame();
	if (restore_sigframe(regs, frame))
		return bad_frame();
	return long(regs->ARM_r0);
}

extern "C" long sys_rt_sigreturn(struct pt_regs *regs)
{
	get_current()->restart_block.fn = do_no_restart_syscall;

	if (regs->ARM_sp & 7)
		return bad_frame();
	user_ptr<struct rt_sigframe> frame(regs->ARM_sp);
	if (!access_ok(frame, sizeof(struct rt_sigframe)))
		return bad_frame();
	if (restore_sigframe(regs, user_member(frame, sig)))
		return bad_frame();
	if (restore_altstack(user_member(frame, sig.uc.uc_stack)))
		return bad_frame();
	return long(regs->ARM_r0);
}
