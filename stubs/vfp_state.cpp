// Stand-in for the VFP support's signal-frame and tracing side until the
// VFP code is built: the thread's VFP state is only ever the copy in its
// thread_info (nothing is loaded in the hardware), so preserving and
// restoring move that copy to and from the user block, and syncing or
// flushing it for a tracer has nothing to do.  Weak, so the real ones replace
// these without an edit.
#include <asm/fpstate.h>
#include <asm/sigframe.h>
#include <asm/thread_info.h>
#include <ovrin/compiler.h>

extern "C" __weak int vfp_preserve_user_clear_hwstate(struct user_vfp *ufp, struct user_vfp_exc *ufp_exc)
{
	struct vfp_hard_struct *hw = &current_thread_info()->vfpstate.hard;
	for (int i = 0; i < 16; i++)
		ufp->fpregs[i] = hw->fpregs[i];
	ufp->fpscr = hw->fpscr;
	ufp_exc->fpexc = hw->fpexc;
	ufp_exc->fpinst = hw->fpinst;
	ufp_exc->fpinst2 = hw->fpinst2;
	// The handler runs with scalar operations.
	hw->fpscr &= ~0x370000u;
	return 0;
}

extern "C" __weak int vfp_restore_user_hwstate(struct user_vfp *ufp, struct user_vfp_exc *ufp_exc)
{
	struct vfp_hard_struct *hw = &current_thread_info()->vfpstate.hard;
	for (int i = 0; i < 16; i++)
		hw->fpregs[i] = ufp->fpregs[i];
	hw->fpscr = ufp->fpscr;
	hw->fpexc = (ufp_exc->fpexc | FPEXC_EN) & ~(FPEXC_EX | FPEXC_FP2V);
	hw->fpinst = ufp_exc->fpinst;
	hw->fpinst2 = ufp_exc->fpinst2;
	return 0;
}

extern "C" __weak void vfp_sync_hwstate(struct thread_info *) {}

extern "C" __weak void vfp_flush_hwstate(struct thread_info *) {}
