// The thread tests' assembly side (switch_call.S): a switch that checks
// every callee-saved register survives, and the first code of a
// hand-built thread.
#pragma once

#include <ovrin/compiler.h>

struct task_struct;
struct thread_info;

__BEGIN_DECLS
// Loads r4-r9, sl, fp with seed + 0..7, switches from prev_ti to next_ti,
// and once switched back returns a mask of what changed meanwhile: bits
// 0-7 for those registers, bit 8 for sp.
unsigned long switch_with_pattern(struct task_struct *prev, struct thread_info *prev_ti, struct thread_info *next_ti,
				  unsigned long seed);
// The task __switch_to handed over when the last switch came back.
extern struct task_struct *switch_last_prev;
// A hand-built thread's first code: stores r4-r9, sl, fp and sp in
// thread_start_regs, then runs thread_body (the test's) with the task
// __switch_to handed over.
void thread_start(void);
extern unsigned long thread_start_regs[9];
void thread_body(struct task_struct *prev);
__END_DECLS
