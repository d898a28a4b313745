/* The register image a signal frame carries (uc_mcontext): one record for
 * user programs and the kernel (which includes it as
 * <uapi/ovrin/sigcontext.h>). */
#pragma once

#include "types.h"

#ifndef __ASSEMBLY__

/* The registers at the interruption; arm_r0..arm_cpsr in the order of
 * the processor's register numbers. */
struct sigcontext {
	unsigned long trap_no;
	unsigned long error_code;
	unsigned long oldmask;
	unsigned long arm_r0;
	unsigned long arm_r1;
	unsigned long arm_r2;
	unsigned long arm_r3;
	unsigned long arm_r4;
	unsigned long arm_r5;
	unsigned long arm_r6;
	unsigned long arm_r7;
	unsigned long arm_r8;
	unsigned long arm_r9;
	unsigned long arm_r10;
	unsigned long arm_fp;
	unsigned long arm_ip;
	unsigned long arm_sp;
	unsigned long arm_lr;
	unsigned long arm_pc;
	unsigned long arm_cpsr;
	unsigned long fault_address;
};

__uapi_check(sizeof(struct sigcontext) == 84, "sigcontext is 21 words");
__uapi_check(__uapi_offset(struct sigcontext, arm_r0) == 12, "arm_r0");
__uapi_check(__uapi_offset(struct sigcontext, arm_cpsr) == 76, "arm_cpsr");
#endif
