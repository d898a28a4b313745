// Per-CPU kernel threads: a descriptor names a thread each CPU gets, which
// runs its work function whenever the descriptor says there is work, and
// is parked while its CPU is not ready.  One CPU here: one thread per
// descriptor, created parked and unparked at registration.
#include <ovrin/bug.h>
#include <ovrin/cpumask.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/kthread.h>
#include <ovrin/mutex.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/smpboot.h>

namespace {

enum {
	HP_THREAD_NONE = 0,
	HP_THREAD_ACTIVE,
	HP_THREAD_PARKED,
};

struct smpboot_thread_data {
	unsigned int cpu;
	unsigned int status;
	struct smp_hotplug_thread *ht;
};

constinit LIST_HEAD(hotplug_threads);
constinit DEFINE_MUTEX(smpboot_threads_lock);

int smpboot_thread_fn(void *data)
{
	auto *td = static_cast<struct smpboot_thread_data *>(data);
	struct smp_hotplug_thread *ht = td->ht;
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			if (ht->cleanup && td->status != HP_THREAD_NONE)
				ht->cleanup(td->cpu, cpu_online(td->cpu));
			kfree(td);
			return 0;
		}
		if (kthread_should_park()) {
			__set_current_state(TASK_RUNNING);
			if (ht->park && td->status == HP_THREAD_ACTIVE) {
				ht->park(td->cpu);
				td->status = HP_THREAD_PARKED;
			}
			kthread_parkme();
			continue;
		}
		switch (td->status) {
		case HP_THREAD_NONE:
			__set_current_state(TASK_RUNNING);
			if (ht->setup)
				ht->setup(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		case HP_THREAD_PARKED:
			__set_current_state(TASK_RUNNING);
			if (ht->unpark)
				ht->unpark(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		}
		if (!ht->thread_should_run(td->cpu)) {
			schedule();
		} else {
			__set_current_state(TASK_RUNNING);
			ht->thread_fn(td->cpu);
		}
	}
}

int __smpboot_create_thread(struct smp_hotplug_thread *ht, unsigned int cpu)
{
	if (*ht->store)
		return 0;
	auto *td = static_cast<struct smpboot_thread_data *>(kzalloc(sizeof(struct smpboot_thread_data), GFP_KERNEL));
	if (!td)
		return -ENOMEM;
	td->cpu = cpu;
	td->ht = ht;
	struct task_struct *tsk = kthread_create_on_cpu(smpboot_thread_fn, td, cpu, ht->thread_comm);
	if (IS_ERR(tsk)) {
		kfree(td);
		return static_cast<int>(PTR_ERR(tsk));
	}
	kthread_set_per_cpu(tsk, static_cast<int>(cpu));
	// Parked until its CPU is ready for it.
	kthread_park(tsk);
	get_task_struct(tsk);
	*ht->store = tsk;
	if (ht->create)
		ht->create(cpu);
	return 0;
}

void smpboot_destroy_threads(struct smp_hotplug_thread *ht)
{
	struct task_struct *tsk = *ht->store;
	if (tsk) {
		kthread_stop(tsk);
		put_task_struct(tsk);
		*ht->store = nullptr;
	}
}

} // namespace

extern "C" int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread)
{
	ovrin::mutex_guard lock(smpboot_threads_lock);
	int ret = __smpboot_create_thread(plug_thread, 0);
	if (ret) {
		smpboot_destroy_threads(plug_thread);
		return ret;
	}
	if (!plug_thread->selfparking)
		kthread_unpark(*plug_thread->store);
	list_add_tail(&plug_thread->list, &hotplug_threads);
	return 0;
}

extern "C" void smpboot_unregister_percpu_thread(struct smp_hotplug_thread *plug_thread)
{
	ovrin::mutex_guard lock(smpboot_threads_lock);
	list_del(&plug_thread->list);
	smpboot_destroy_threads(plug_thread);
}
