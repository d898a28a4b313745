// I/O priorities: a 16-bit value with the class in bits 13 to 15 and the
// level (0 the highest) in bits 0 to 12.
#pragma once

#include <ovrin/compiler.h>

struct task_struct;

#define IOPRIO_CLASS_SHIFT 13
#define IOPRIO_PRIO_MASK ((1UL << IOPRIO_CLASS_SHIFT) - 1)
#define IOPRIO_PRIO_CLASS(mask) ((mask) >> IOPRIO_CLASS_SHIFT)
#define IOPRIO_PRIO_DATA(mask) ((mask)&IOPRIO_PRIO_MASK)
#define IOPRIO_PRIO_VALUE(cls, data) (((cls) << IOPRIO_CLASS_SHIFT) | (data))
#define ioprio_valid(mask) (IOPRIO_PRIO_CLASS(mask) != IOPRIO_CLASS_NONE)

enum {
	IOPRIO_CLASS_NONE,
	IOPRIO_CLASS_RT,
	IOPRIO_CLASS_BE,
	IOPRIO_CLASS_IDLE,
};

// Levels of the real-time and best-effort classes.
#define IOPRIO_BE_NR 8

enum {
	IOPRIO_WHO_PROCESS = 1,
	IOPRIO_WHO_PGRP,
	IOPRIO_WHO_USER,
};

// What a task without a context reports: class none, level 4.
#define IOPRIO_NORM 4

__BEGIN_DECLS
// Whether the caller may use the value: 0, -EPERM (real time without
// CAP_SYS_ADMIN or CAP_SYS_NICE) or -EINVAL.
int ioprio_check_cap(int ioprio);
// A task's priority (or the security module's refusal); setting it needs
// the task's owner or CAP_SYS_NICE.
int get_task_ioprio(struct task_struct *p);
int set_task_ioprio(struct task_struct *task, int ioprio);
// The better of two values, class none counting as best effort 4.
int ioprio_best(unsigned short aprio, unsigned short bprio);
__END_DECLS
