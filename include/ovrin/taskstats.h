// Task statistics: records of tasks and thread groups sent over generic
// netlink, on request and to registered listeners when a task exits.
#pragma once

#include <ovrin/compiler.h>

struct signal_struct;
struct task_struct;

__BEGIN_DECLS
// Start-up: the record cache and the listeners (early), the family (late).
void taskstats_init_early(void);
int taskstats_init(void);
// At exit: the record sent to listeners when a task (and with the last
// thread, its group) exits.
void taskstats_exit(struct task_struct *tsk, int group_dead);
// The thread group's summed record goes with its signal struct.
void taskstats_tgid_free(struct signal_struct *sig);
__END_DECLS
