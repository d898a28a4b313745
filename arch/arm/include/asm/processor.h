// The architecture's part of a task: the record of its last fault, which
// the fault and trap handlers fill before they raise a signal.
#pragma once

#include <ovrin/compiler.h>

struct thread_struct {
	unsigned long address;    // faulting address
	unsigned long trap_no;    // 14 for page faults, 6 for undefined instructions
	unsigned long error_code; // fault status or instruction
};

struct task_struct;

__BEGIN_DECLS
struct thread_struct *task_thread(struct task_struct *task);
// The personality of the current task (its low byte selects the ABI).
unsigned int current_personality(void);
__END_DECLS
