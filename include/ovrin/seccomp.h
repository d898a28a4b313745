// Secure computing: the per-task mode and filter chain, the check a
// system call passes through on its way in when the thread has either
// (TIF_SECCOMP), and what fork, release and prctl ask of it.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/user_ptr.h>

struct seccomp_data;
struct seccomp_filter;
struct task_struct;

// The mode a task is killed in (after a violation), beside the user's.
#define SECCOMP_MODE_DEAD 3

struct seccomp {
	int mode;
	atomic_t filter_count;
	// The newest filter; older ones hang off it.
	struct seccomp_filter *filter;
};

__BEGIN_DECLS
// The filter check of a call's entry, on sd or (null) on the call as the
// entry saved it: 0 to run the call, -1 to skip it (its result already in
// the return register).
int __secure_computing(const struct seccomp_data *sd);
long prctl_get_seccomp(void);
long prctl_set_seccomp(unsigned long mode, user_ptr<void> filter);
// Fork: one more reference and user of the task's chain; the child gets
// the caller's mode, chain and no-new-privileges attribute (the caller's
// handler table locked).
void get_seccomp_filter(struct task_struct *tsk);
void copy_seccomp(struct task_struct *p);
// Release of a dead task: its chain loses a user and a reference.
void seccomp_filter_release(struct task_struct *tsk);
// The filters the task has (for its status file).
int seccomp_filter_count(struct task_struct *tsk);
__END_DECLS
