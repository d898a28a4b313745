// Per-thread low-level state, at the base of each 8 KiB kernel stack: the
// work bits the return-to-user path tests, the address limit of the
// user-access routines, the kernel context a sleeping thread keeps, and the
// coprocessor and TLS state.  The offsets are plain numbers for the
// assembly code; the C++ side checks them against the structure.
#pragma once

#define THREAD_SIZE 8192
#define THREAD_START_SP (THREAD_SIZE - 8)

// Work bits in flags.  The low 16 are the "work pending" set tested on
// every return to user mode; bits 20-23 send a system call down the traced
// path.
#define TIF_SIGPENDING 0
#define TIF_NEED_RESCHED 1
#define TIF_NOTIFY_RESUME 2
#define TIF_UPROBE 3
#define TIF_NOTIFY_SIGNAL 4
#define TIF_USING_IWMMXT 17
#define TIF_MEMDIE 18
#define TIF_RESTORE_SIGMASK 19
#define TIF_SYSCALL_TRACE 20
#define TIF_SYSCALL_AUDIT 21
#define TIF_SYSCALL_TRACEPOINT 22
#define TIF_SECCOMP 23
// The thread's user code was sent back with alignment checking off (an
// alignment fault under "ignore"): its next system call puts the kernel's
// setting back before anything else runs (arch/arm/kernel/entry-common.S).
#define TIF_ALIGNMENT_OFF 24

#define _TIF_SIGPENDING (1 << TIF_SIGPENDING)
#define _TIF_NEED_RESCHED (1 << TIF_NEED_RESCHED)
#define _TIF_NOTIFY_RESUME (1 << TIF_NOTIFY_RESUME)
#define _TIF_UPROBE (1 << TIF_UPROBE)
#define _TIF_NOTIFY_SIGNAL (1 << TIF_NOTIFY_SIGNAL)
#define _TIF_USING_IWMMXT (1 << TIF_USING_IWMMXT)
#define _TIF_RESTORE_SIGMASK (1 << TIF_RESTORE_SIGMASK)
#define _TIF_SYSCALL_TRACE (1 << TIF_SYSCALL_TRACE)
#define _TIF_SYSCALL_AUDIT (1 << TIF_SYSCALL_AUDIT)
#define _TIF_SYSCALL_TRACEPOINT (1 << TIF_SYSCALL_TRACEPOINT)
#define _TIF_SECCOMP (1 << TIF_SECCOMP)
#define _TIF_ALIGNMENT_OFF (1 << TIF_ALIGNMENT_OFF)

#define _TIF_SYSCALL_WORK (_TIF_SYSCALL_TRACE | _TIF_SYSCALL_AUDIT | _TIF_SYSCALL_TRACEPOINT | _TIF_SECCOMP)
#define _TIF_WORK_MASK 0x0000ffff
#define _TIF_LOOP_MASK 0x0000001f

// Field offsets for the assembly code.
#define TI_FLAGS 0
#define TI_PREEMPT 4
#define TI_ADDR_LIMIT 8
#define TI_TASK 12
#define TI_CPU 16
#define TI_CPU_DOMAIN 20
#define TI_CPU_SAVE 24
#define TI_SYSCALL 72
#define TI_USED_CP 76
#define TI_TP_VALUE 92
#define TI_FPSTATE 100
#define TI_VFPSTATE 240

// Events of the thread notifier chain; the data is always a thread_info.
#define THREAD_NOTIFY_FLUSH 0
#define THREAD_NOTIFY_EXIT 1
#define THREAD_NOTIFY_SWITCH 2
#define THREAD_NOTIFY_COPY 3
// Where thread_notify_head keeps its first block (the switch skips the
// chain while none is registered).
#define THREAD_NOTIFY_FIRST 4

#ifndef __ASSEMBLY__
#include <asm/fpstate.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct task_struct;

// The registers a switched-out thread keeps: the callee-saved set, its
// kernel sp and where it resumes.  extra is never touched on this core.
struct cpu_context_save {
	u32 r4, r5, r6, r7, r8, r9, sl, fp, sp, pc;
	u32 extra[2];
};

struct thread_info {
	unsigned long flags;
	int preempt_count;
	// User accesses must end at or below this address; 0 (KERNEL_DS)
	// lifts the limit for a thread that runs kernel buffers through the
	// user-copy interfaces.
	unsigned long addr_limit;
	struct task_struct *task;
	u32 cpu;
	// The domain access register while this thread runs.
	u32 cpu_domain;
	// Valid only while the thread is switched out.
	struct cpu_context_save cpu_context;
	u32 syscall;
	u8 used_cp[16];
	// [0] is what user code reads at the vectors page's TLS word; [1] is
	// always 0 on this core.
	unsigned long tp_value[2];
	union fp_state fpstate;
	union vfp_state vfpstate;
};

static_assert(__builtin_offsetof(struct thread_info, flags) == TI_FLAGS, "flags");
static_assert(__builtin_offsetof(struct thread_info, preempt_count) == TI_PREEMPT, "preempt_count");
static_assert(__builtin_offsetof(struct thread_info, addr_limit) == TI_ADDR_LIMIT, "addr_limit");
static_assert(__builtin_offsetof(struct thread_info, task) == TI_TASK, "task");
static_assert(__builtin_offsetof(struct thread_info, cpu) == TI_CPU, "cpu");
static_assert(__builtin_offsetof(struct thread_info, cpu_domain) == TI_CPU_DOMAIN, "cpu_domain");
static_assert(__builtin_offsetof(struct thread_info, cpu_context) == TI_CPU_SAVE, "cpu_context");
static_assert(__builtin_offsetof(struct thread_info, syscall) == TI_SYSCALL, "syscall");
static_assert(__builtin_offsetof(struct thread_info, used_cp) == TI_USED_CP, "used_cp");
static_assert(__builtin_offsetof(struct thread_info, tp_value) == TI_TP_VALUE, "tp_value");
static_assert(__builtin_offsetof(struct thread_info, fpstate) == TI_FPSTATE, "fpstate");
static_assert(__builtin_offsetof(struct thread_info, vfpstate) == TI_VFPSTATE, "vfpstate");
static_assert(sizeof(struct cpu_context_save) == 48, "cpu_context is 12 words");

// A kernel stack with its thread_info at the base.
union thread_union {
	struct thread_info thread_info;
	unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];
};

// The stacks are THREAD_SIZE-aligned, so masking sp finds the running
// thread's record without any global state.
static __always_inline struct thread_info *current_thread_info(void)
{
	// The mask applied to sp itself, in two instructions (8191 is no
	// immediate); not volatile, so that the compiler reuses the result.
	static_assert(THREAD_SIZE == 8192);
	unsigned long ti;
	__asm__("bic	%0, sp, #0x1fc0\n\tbic	%0, %0, #0x3f" : "=r"(ti));
	return reinterpret_cast<struct thread_info *>(ti);
}

inline bool test_ti_thread_flag(const struct thread_info *ti, int bit)
{
	return (ti->flags >> bit) & 1;
}
inline bool test_thread_flag(int bit)
{
	return test_ti_thread_flag(current_thread_info(), bit);
}
// Interrupt handlers change the same word (a timer's signal sets
// TIF_SIGPENDING, the tick TIF_NEED_RESCHED), and this processor has no
// atomic read-modify-write: each change is made with IRQs masked, or an
// interrupt taken between its load and its store would be undone.  Out of
// line (arch/arm/kernel/process.cpp): the masking is more code than a call.
void set_thread_flag(int bit);
void clear_thread_flag(int bit);
bool test_and_clear_thread_flag(int bit);

__BEGIN_DECLS
struct task_struct *__switch_to(struct task_struct *prev, struct thread_info *prev_ti, struct thread_info *next_ti);
__END_DECLS
#endif
