// The user context of a signal frame, and the VFP block that signal
// frames carry in its register space.
#pragma once

#include <ovrin/types.h>
#include <uapi/asm/sigcontext.h>
#include <uapi/asm/signal.h>

struct ucontext {
	unsigned long uc_flags;
	user_ptr<struct ucontext> uc_link;
	stack_t uc_stack;
	struct sigcontext uc_mcontext;
	sigset_t uc_sigmask;
	// Room for a larger signal set; never written.
	int __unused[32 - (sizeof(sigset_t) / sizeof(int))];
	// Coprocessor state, starting with the VFP block.
	unsigned long uc_regspace[128] __attribute__((__aligned__(8)));
};

// The VFP registers as signal frames and register sets present them.
struct user_vfp {
	u64 fpregs[32];
	unsigned long fpscr;
};

struct user_vfp_exc {
	unsigned long fpexc;
	unsigned long fpinst;
	unsigned long fpinst2;
};

#define VFP_MAGIC 0x56465001
#define VFP_STORAGE_SIZE sizeof(struct vfp_sigframe)

struct vfp_sigframe {
	unsigned long magic;
	unsigned long size;
	struct user_vfp ufp;
	struct user_vfp_exc ufp_exc;
} __attribute__((__aligned__(8)));

// What uc_regspace holds: the VFP block, then a zero word that ends the
// list of coprocessor blocks.
struct aux_sigframe {
	struct vfp_sigframe vfp;
	unsigned long end_magic;
} __attribute__((__aligned__(8)));

static_assert(sizeof(struct ucontext) == 744, "ucontext is 744 bytes");
static_assert(__builtin_offsetof(struct ucontext, uc_stack) == 8, "uc_stack");
static_assert(__builtin_offsetof(struct ucontext, uc_mcontext) == 20, "uc_mcontext");
static_assert(__builtin_offsetof(struct ucontext, uc_sigmask) == 104, "uc_sigmask");
static_assert(__builtin_offsetof(struct ucontext, uc_regspace) == 232, "uc_regspace");
static_assert(sizeof(struct vfp_sigframe) == 288 && VFP_STORAGE_SIZE == 0x120, "VFP block");
static_assert(__builtin_offsetof(struct vfp_sigframe, ufp.fpscr) == 264, "fpscr");
static_assert(__builtin_offsetof(struct vfp_sigframe, ufp_exc.fpexc) == 272, "fpexc");
static_assert(__builtin_offsetof(struct vfp_sigframe, ufp_exc.fpinst2) == 280, "fpinst2");
static_assert(sizeof(struct aux_sigframe) == 296, "aux block");
