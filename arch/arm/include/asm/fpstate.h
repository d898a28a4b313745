// The floating-point state every thread carries in its thread_info: the
// emulator's register image and the VFP register file.  The VFP support
// code owns the contents; this header fixes their size and layout.
#pragma once

#ifndef __ASSEMBLY__
#include <ovrin/types.h>

// What the floating-point emulator keeps of a thread: 35 opaque words.
union fp_state {
	u32 words[35];
};
static_assert(sizeof(union fp_state) == 140, "fpstate is 140 bytes");

// The VFPv2 register file as the hardware's X-form store-multiple leaves
// it (d0-d15 and the format word), then the control registers.
struct vfp_hard_struct {
	u64 fpregs[16];
	u32 fpmx_state;
	u32 fpexc;
	u32 fpscr;
	u32 fpinst;
	u32 fpinst2;
};

union vfp_state {
	struct vfp_hard_struct hard;
};

struct thread_info;
// Makes the thread's saved VFP copy current (the hardware may hold newer
// values), and drops what the hardware holds of it so that the copy is
// loaded at its next use.
extern "C" void vfp_sync_hwstate(struct thread_info *thread);
extern "C" void vfp_flush_hwstate(struct thread_info *thread);

// FPEXC bits the signal-frame code looks at.
#define FPEXC_EX (1u << 31)
#define FPEXC_EN (1u << 30)
#define FPEXC_FP2V (1u << 28)
#endif
