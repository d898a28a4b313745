// The signal frames built on the user stack, the return-code block of the
// signal page and the frame code's entry points.
#pragma once

#include <uapi/asm/signal.h>
#include <uapi/asm/ucontext.h>
#include <ovrin/compiler.h>
#include <ovrin/user_ptr.h>

// Non-RT frames mark their ucontext with a value trap_no never takes.
#define SIGFRAME_UC_FLAGS 0x5ac3c35a

struct sigframe {
	struct ucontext uc;
	// The trampoline copy: two words written, two more of room that the
	// frame size has always included.
	unsigned long retcode[2];
	unsigned long retcode_spare[2];
};

struct rt_sigframe {
	struct siginfo info;
	struct sigframe sig;
};

static_assert(sizeof(struct sigframe) == 760, "sigframe is 760 bytes");
static_assert(__builtin_offsetof(struct sigframe, retcode) == 744, "retcode");
static_assert(sizeof(struct rt_sigframe) == 888, "rt_sigframe is 888 bytes");
static_assert(__builtin_offsetof(struct rt_sigframe, sig.uc.uc_stack) == 136, "RT uc_stack");
static_assert(__builtin_offsetof(struct rt_sigframe, sig.retcode) == 872, "RT retcode");

struct pt_regs;
struct ksignal;

__BEGIN_DECLS
// The return-code block copied into the signal page: ARM and Thumb
// trampolines for sigreturn (words 0-2) and rt_sigreturn (words 3-5).
extern const unsigned long sigreturn_codes[17];
// Where the block sits in the signal page.
extern unsigned long signal_return_offset;

struct page;
struct page *get_signal_page(void);
user_ptr<void> get_sigframe(struct ksignal *ksig, struct pt_regs *regs, int framesize);
int setup_sigframe(user_ptr<struct sigframe> sf, struct pt_regs *regs, sigset_t *set);
int setup_return(struct pt_regs *regs, struct ksignal *ksig, user_ptr<unsigned long> rc, user_ptr<void> frame);
int setup_frame(struct ksignal *ksig, sigset_t *set, struct pt_regs *regs);
int setup_rt_frame(struct ksignal *ksig, sigset_t *set, struct pt_regs *regs);
int preserve_vfp_context(user_ptr<struct vfp_sigframe> frame);
int restore_vfp_context(user_ptr<char> *auxp);
int restore_sigframe(struct pt_regs *regs, user_ptr<struct sigframe> sf);
int valid_user_regs(struct pt_regs *regs);
// Delivers pending signals on the way back to user mode: 0, or the restart
// code of an interrupted call to re-issue in the kernel.
int do_signal(struct pt_regs *regs, int syscall);
int do_work_pending(struct pt_regs *regs, unsigned int thread_flags, int syscall);

// The VFP support code's side of signal frames: store the thread's VFP
// state into a user block and release the hardware, or load it back.
int vfp_preserve_user_clear_hwstate(struct user_vfp *ufp, struct user_vfp_exc *ufp_exc);
int vfp_restore_user_hwstate(struct user_vfp *ufp, struct user_vfp_exc *ufp_exc);
__END_DECLS
