// Per-CPU kernel threads: one thread per CPU that runs thread_fn whenever
// thread_should_run says there is work, parked while its CPU is down.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>

struct task_struct;

struct smp_hotplug_thread {
	struct task_struct **store; // where each CPU's thread is recorded
	struct list_head list;
	int (*thread_should_run)(unsigned int cpu);
	void (*thread_fn)(unsigned int cpu);
	void (*create)(unsigned int cpu);
	void (*setup)(unsigned int cpu);
	void (*cleanup)(unsigned int cpu, bool online);
	void (*park)(unsigned int cpu);
	void (*unpark)(unsigned int cpu);
	bool selfparking;
	const char *thread_comm; // name format, with the CPU number
};

__BEGIN_DECLS
// Creates the threads of every online CPU (unparked unless selfparking);
// 0 or a negative errno, with nothing registered.
int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread);
// Stops and forgets the threads.
void smpboot_unregister_percpu_thread(struct smp_hotplug_thread *plug_thread);
__END_DECLS
