/* What a handler installed with SA_SIGINFO finds behind its third
 * argument: the interrupted registers, signal mask and alternate-stack
 * settings.  Returning from the handler puts them back as the handler
 * left them, so an edit here is how a handler changes what the
 * interrupted code resumes with. */
#pragma once

#include "sigcontext.h"
#include "signal.h"

/* uc_regspace opens with the VFP block: this magic word, the block's
 * size in bytes, then the registers; a frame handed to sigreturn must
 * carry it. */
#define VFP_MAGIC 0x56465001
#define VFP_BLOCK_SIZE 288

#ifndef __ASSEMBLY__

struct ucontext {
	unsigned long uc_flags;
	struct ucontext *uc_link;
	stack_t uc_stack;
	struct sigcontext uc_mcontext;
	sigset_t uc_sigmask;
	/* Room for a larger signal set. */
	int __uc_unused[32 - (sizeof(sigset_t) / sizeof(int))];
	/* Coprocessor state blocks, ended by a zero word. */
	unsigned long uc_regspace[128] __attribute__((__aligned__(8)));
};

__uapi_check(sizeof(struct ucontext) == 744, "ucontext is 744 bytes");
__uapi_check(__uapi_offset(struct ucontext, uc_stack) == 8, "uc_stack");
__uapi_check(__uapi_offset(struct ucontext, uc_mcontext) == 20, "uc_mcontext");
__uapi_check(__uapi_offset(struct ucontext, uc_sigmask) == 104, "uc_sigmask");
__uapi_check(__uapi_offset(struct ucontext, uc_regspace) == 232, "uc_regspace");
#endif
