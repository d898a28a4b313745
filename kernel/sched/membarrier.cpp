// The membarrier system call and the frequency governors' hook.
//
// With one CPU every barrier between the threads of an address space is
// already there: a thread runs only after the others were switched out.
// What remains is the bookkeeping of registrations, which the private
// barriers require before they are used, so that a program behaves here
// as it would on a larger machine.
#include "sched.h"

#include <ovrin/atomic.h>
#include <ovrin/bug.h>
#include <ovrin/cpufreq.h>
#include <ovrin/cpumask.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mutex.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/smp.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/membarrier.h>

namespace {

// Every command this system knows (QUERY's answer).
constexpr int MEMBARRIER_CMD_BITMASK =
	MEMBARRIER_CMD_GLOBAL | MEMBARRIER_CMD_GLOBAL_EXPEDITED | MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED |
	MEMBARRIER_CMD_PRIVATE_EXPEDITED | MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED |
	MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE | MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_SYNC_CORE |
	MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ | MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_RSEQ;

// Serialises the core-synchronising barrier.
constinit struct mutex membarrier_ipi_mutex;
BSS_INIT_LIST_HEAD(membarrier_ipi_mutex_waiters, &membarrier_ipi_mutex.wait_list);

// Returning to user space serialises this core already.
void ipi_sync_core(void *)
{
}

// The run queue mirrors the space the processor runs in.
void sync_runqueue_state(struct mm_struct *mm)
{
	this_rq()->membarrier_state = atomic_read(&mm->membarrier_state);
}

int membarrier_register_global_expedited(void)
{
	struct mm_struct *mm = current->mm;
	if (atomic_read(&mm->membarrier_state) & MEMBARRIER_STATE_GLOBAL_EXPEDITED_READY)
		return 0;
	ovrin::irq_save_guard irqs;
	atomic_or(MEMBARRIER_STATE_GLOBAL_EXPEDITED, &mm->membarrier_state);
	sync_runqueue_state(mm);
	atomic_or(MEMBARRIER_STATE_GLOBAL_EXPEDITED_READY, &mm->membarrier_state);
	return 0;
}

// The registration covers the address space: threads of other thread
// groups sharing it included.
int membarrier_register_private_expedited(int flags)
{
	struct mm_struct *mm = current->mm;
	int ready = MEMBARRIER_STATE_PRIVATE_EXPEDITED_READY;
	int set = MEMBARRIER_STATE_PRIVATE_EXPEDITED;
	if (flags == MEMBARRIER_FLAG_SYNC_CORE) {
		ready = MEMBARRIER_STATE_PRIVATE_EXPEDITED_SYNC_CORE_READY;
		set |= MEMBARRIER_STATE_PRIVATE_EXPEDITED_SYNC_CORE;
	} else if (flags == MEMBARRIER_FLAG_RSEQ) {
		ready = MEMBARRIER_STATE_PRIVATE_EXPEDITED_RSEQ_READY;
		set |= MEMBARRIER_STATE_PRIVATE_EXPEDITED_RSEQ;
	} else {
		WARN_ON_ONCE(flags);
	}
	if ((atomic_read(&mm->membarrier_state) & ready) == ready)
		return 0;
	ovrin::irq_save_guard irqs;
	atomic_or(set, &mm->membarrier_state);
	sync_runqueue_state(mm);
	atomic_or(ready, &mm->membarrier_state);
	return 0;
}

int membarrier_private_expedited_sync_core(int cpu_id)
{
	struct mm_struct *mm = current->mm;
	if (!(atomic_read(&mm->membarrier_state) & MEMBARRIER_STATE_PRIVATE_EXPEDITED_SYNC_CORE_READY))
		return -EPERM;
	mutex_lock(&membarrier_ipi_mutex);
	// The only CPU runs the caller, in the caller's space.
	if (cpu_id < 0) {
		if (this_rq()->curr->mm == mm)
			on_each_cpu_mask(cpumask_of(0), ipi_sync_core, nullptr, true);
	} else if (cpu_id == 0 && this_rq()->curr->mm == mm) {
		smp_call_function_single(0, ipi_sync_core, nullptr, 1);
	}
	mutex_unlock(&membarrier_ipi_mutex);
	return 0;
}

} // namespace

extern "C" void membarrier_exec_mmap(struct mm_struct *mm)
{
	ovrin::irq_save_guard irqs;
	atomic_set(&mm->membarrier_state, 0);
	this_rq()->membarrier_state = 0;
}

extern "C" long sys_membarrier(int cmd, unsigned int flags, int cpu_id)
{
	if (cmd == MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ) {
		if (flags & ~unsigned(MEMBARRIER_CMD_FLAG_CPU))
			return -EINVAL;
	} else if (flags) {
		return -EINVAL;
	}
	if (!(flags & MEMBARRIER_CMD_FLAG_CPU))
		cpu_id = -1;
	int state = atomic_read(&current->mm->membarrier_state);
	switch (cmd) {
	case MEMBARRIER_CMD_QUERY:
		return MEMBARRIER_CMD_BITMASK;
	case MEMBARRIER_CMD_GLOBAL:
	case MEMBARRIER_CMD_GLOBAL_EXPEDITED:
		// Every other thread of the machine is switched out already.
		return 0;
	case MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED:
		return membarrier_register_global_expedited();
	case MEMBARRIER_CMD_PRIVATE_EXPEDITED:
		return state & MEMBARRIER_STATE_PRIVATE_EXPEDITED_READY ? 0 : -EPERM;
	case MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED:
		return membarrier_register_private_expedited(0);
	case MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE:
		return membarrier_private_expedited_sync_core(cpu_id);
	case MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_SYNC_CORE:
		return membarrier_register_private_expedited(MEMBARRIER_FLAG_SYNC_CORE);
	case MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ:
		// No other thread runs to be interrupted in its critical section.
		return state & MEMBARRIER_STATE_PRIVATE_EXPEDITED_RSEQ_READY ? 0 : -EPERM;
	case MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_RSEQ:
		return membarrier_register_private_expedited(MEMBARRIER_FLAG_RSEQ);
	default:
		return -EINVAL;
	}
}

// The frequency governors' hook: one record, published for the classes
// that read it under the run-queue lock.
extern "C" {
constinit struct update_util_data *cpufreq_update_util_data;
}

extern "C" void cpufreq_add_update_util_hook(int, struct update_util_data *data,
					     void (*func)(struct update_util_data *data, u64 time, unsigned int flags))
{
	if (WARN_ON(!data || !func))
		return;
	if (WARN_ON(cpufreq_update_util_data))
		return;
	data->func = func;
	// The record is whole before a class can see it (one CPU: the
	// compiler is all there is to order).
	barrier();
	WRITE_ONCE(cpufreq_update_util_data, data);
}

// The caller waits for a grace period before it frees its record.
extern "C" void cpufreq_remove_update_util_hook(int)
{
	WRITE_ONCE(cpufreq_update_util_data, nullptr);
}

extern "C" bool cpufreq_this_cpu_can_update(struct cpufreq_policy *policy)
{
	return cpumask_test_cpu(smp_processor_id(), &policy->cpus) ||
	       (policy->dvfs_possible_from_any_cpu && READ_ONCE(cpufreq_update_util_data));
}
