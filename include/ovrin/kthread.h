// Kernel threads: functions that run in a task of their own in the kernel,
// and what other code asks about them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/err.h>
#include <ovrin/sched.h>

__BEGIN_DECLS
// Creates a stopped kernel thread running threadfn(data), named from
// namefmt; the task or an error pointer.  wake_up_process starts it.
__printf(4, 5) struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
							  const char namefmt[], ...);
// Asks the thread to stop, wakes it and waits until it has ended: its
// result.
int kthread_stop(struct task_struct *k);
// True once kthread_stop was called on the current thread.
bool kthread_should_stop(void);
// The data a kernel thread was created with.
void *kthread_data(struct task_struct *k);
// Keeps the thread, not yet started, on the CPUs of mask.
struct cpumask;
void kthread_bind_mask(struct task_struct *k, const struct cpumask *mask);
__END_DECLS

#define kthread_create(threadfn, data, namefmt, ...) \
	kthread_create_on_node(threadfn, data, -1, namefmt, ##__VA_ARGS__)

// Creates the thread and starts it.
#define kthread_run(threadfn, data, namefmt, ...)                                        \
	({                                                                               \
		struct task_struct *__k = kthread_create(threadfn, data, namefmt, ##__VA_ARGS__); \
		if (!IS_ERR(__k))                                                        \
			wake_up_process(__k);                                            \
		__k;                                                                     \
	})
