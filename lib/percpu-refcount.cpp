// Per-CPU reference counts: set-up and tear-down, and the switches between
// per-CPU and atomic mode.
//
// A switch to atomic mode marks the reference atomic at once (new gets and
// puts go to the atomic count), then folds the per-CPU counter in from an
// RCU callback, once no get or put can still be using it.  Switches are
// serialised: one waits until the previous one has been confirmed.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/percpu-refcount.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>

namespace {

DEFINE_SPINLOCK(percpu_ref_switch_lock);

inline unsigned long __percpu *percpu_count_ptr(struct percpu_ref *ref)
{
	return reinterpret_cast<unsigned long __percpu *>(ref->percpu_count_ptr & ~__PERCPU_REF_ATOMIC_DEAD);
}

void percpu_ref_noop_confirm_switch(struct percpu_ref *)
{
}

// Frees the per-CPU counter; the reference stays in atomic mode for good.
void __percpu_ref_exit(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count = percpu_count_ptr(ref);
	if (percpu_count) {
		// A switch still in flight would fold a freed counter.
		WARN_ON_ONCE(ref->data && ref->data->confirm_switch);
		free_percpu(percpu_count);
		ref->percpu_count_ptr = __PERCPU_REF_ATOMIC_DEAD;
	}
}

void percpu_ref_call_confirm_rcu(struct rcu_head *rcu)
{
	struct percpu_ref_data *data = container_of(rcu, struct percpu_ref_data, rcu);
	struct percpu_ref *ref = data->ref;
	data->confirm_switch(ref);
	data->confirm_switch = nullptr;
	if (!data->allow_reinit)
		__percpu_ref_exit(ref);
	// Drops the reference the switch took.
	percpu_ref_put(ref);
}

void percpu_ref_switch_to_atomic_rcu(struct rcu_head *rcu)
{
	struct percpu_ref_data *data = container_of(rcu, struct percpu_ref_data, rcu);
	struct percpu_ref *ref = data->ref;
	unsigned long __percpu *percpu_count = percpu_count_ptr(ref);
	unsigned long count = 0;
	int cpu;
	for_each_possible_cpu(cpu)
		count += *per_cpu_ptr(percpu_count, cpu);
	// The per-CPU sum wraps like the counter; adding it and removing the
	// bias leaves the exact count.
	atomic_long_add(long(count - PERCPU_COUNT_BIAS), &data->count);
	WARN_ONCE(atomic_long_read(&data->count) <= 0, "percpu ref (%ps) <= 0 (%ld) after switching to atomic",
		  data->release, atomic_long_read(&data->count));
	percpu_ref_call_confirm_rcu(rcu);
}

void __percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	if (ref->percpu_count_ptr & __PERCPU_REF_ATOMIC) {
		if (confirm_switch)
			confirm_switch(ref);
		return;
	}
	ref->percpu_count_ptr |= __PERCPU_REF_ATOMIC;
	ref->data->confirm_switch = confirm_switch ? confirm_switch : percpu_ref_noop_confirm_switch;
	percpu_ref_get(ref); // held until the switch is confirmed
	call_rcu(&ref->data->rcu, percpu_ref_switch_to_atomic_rcu);
}

void __percpu_ref_switch_to_percpu(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count = percpu_count_ptr(ref);
	if (!(ref->percpu_count_ptr & __PERCPU_REF_ATOMIC))
		return;
	if (WARN_ON_ONCE(!ref->data->allow_reinit))
		return;
	atomic_long_add(long(PERCPU_COUNT_BIAS), &ref->data->count);
	int cpu;
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(percpu_count, cpu) = 0;
	WRITE_ONCE(ref->percpu_count_ptr, ref->percpu_count_ptr & ~__PERCPU_REF_ATOMIC);
}

// Waits (with the switch lock dropped) until no switch is in flight: the
// switch ends in an RCU callback queued before the barrier's.
void wait_for_pending_switch(struct percpu_ref *ref, unsigned long *flags)
{
	while (READ_ONCE(ref->data->confirm_switch)) {
		spin_unlock_irqrestore(&percpu_ref_switch_lock, *flags);
		rcu_barrier();
		spin_lock_irqsave(&percpu_ref_switch_lock, *flags);
	}
}

void __percpu_ref_switch_mode(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch, unsigned long *flags)
{
	wait_for_pending_switch(ref, flags);
	if (ref->data->force_atomic || percpu_ref_is_dying(ref))
		__percpu_ref_switch_to_atomic(ref, confirm_switch);
	else
		__percpu_ref_switch_to_percpu(ref);
}

} // namespace

extern "C" int percpu_ref_init(struct percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags, gfp_t gfp)
{
	// The low bits of the counter's address carry the flags.
	size_t align = alignof(unsigned long) > (1u << __PERCPU_REF_FLAG_BITS) ? alignof(unsigned long)
									       : (1u << __PERCPU_REF_FLAG_BITS);
	unsigned long start_count = 0;
	ref->percpu_count_ptr = reinterpret_cast<unsigned long>(__alloc_percpu_gfp(sizeof(unsigned long), align, gfp));
	if (!ref->percpu_count_ptr)
		return -ENOMEM;
	struct percpu_ref_data *data = static_cast<struct percpu_ref_data *>(kzalloc(sizeof(*data), gfp));
	if (!data) {
		free_percpu(reinterpret_cast<void __percpu *>(ref->percpu_count_ptr));
		ref->percpu_count_ptr = 0;
		return -ENOMEM;
	}
	data->force_atomic = flags & PERCPU_REF_INIT_ATOMIC;
	data->allow_reinit = flags & PERCPU_REF_ALLOW_REINIT;
	if (flags & (PERCPU_REF_INIT_ATOMIC | PERCPU_REF_INIT_DEAD)) {
		ref->percpu_count_ptr |= __PERCPU_REF_ATOMIC;
		data->allow_reinit = true;
	} else {
		start_count += PERCPU_COUNT_BIAS;
	}
	if (flags & PERCPU_REF_INIT_DEAD)
		ref->percpu_count_ptr |= __PERCPU_REF_DEAD;
	else
		start_count++;
	atomic_long_set(&data->count, long(start_count));
	data->release = release;
	data->confirm_switch = nullptr;
	data->ref = ref;
	ref->data = data;
	return 0;
}

extern "C" void percpu_ref_exit(struct percpu_ref *ref)
{
	struct percpu_ref_data *data = ref->data;
	__percpu_ref_exit(ref);
	if (!data)
		return;
	unsigned long flags;
	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	// Keeps the final count for percpu_ref_is_zero after the data is gone.
	ref->percpu_count_ptr |= static_cast<unsigned long>(atomic_long_read(&data->count)) << __PERCPU_REF_FLAG_BITS;
	ref->data = nullptr;
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
	kfree(data);
}

extern "C" void percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	unsigned long flags;
	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->data->force_atomic = true;
	__percpu_ref_switch_mode(ref, confirm_switch, &flags);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

extern "C" void percpu_ref_switch_to_atomic_sync(struct percpu_ref *ref)
{
	percpu_ref_switch_to_atomic(ref, nullptr);
	while (READ_ONCE(ref->data->confirm_switch))
		rcu_barrier();
}

extern "C" void percpu_ref_switch_to_percpu(struct percpu_ref *ref)
{
	unsigned long flags;
	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->data->force_atomic = false;
	__percpu_ref_switch_mode(ref, nullptr, &flags);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

// Kills the reference: atomic mode for good, and the initial reference
// dropped.  A second kill is reported and changes nothing: dropping the
// initial reference twice would release the object under a holder.
extern "C" void percpu_ref_kill_and_confirm(struct percpu_ref *ref, percpu_ref_func_t *confirm_kill)
{
	unsigned long flags;
	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	if (percpu_ref_is_dying(ref)) {
		WARN_ONCE(1, "%s called more than once on %ps!", __func__, ref->data->release);
		spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
		return;
	}
	ref->percpu_count_ptr |= __PERCPU_REF_DEAD;
	__percpu_ref_switch_mode(ref, confirm_kill, &flags);
	percpu_ref_put(ref);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

extern "C" bool percpu_ref_is_zero(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count;
	if (__ref_is_percpu(ref, &percpu_count))
		return false;
	unsigned long flags;
	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	unsigned long count;
	if (ref->data)
		count = static_cast<unsigned long>(atomic_long_read(&ref->data->count));
	else
		count = ref->percpu_count_ptr >> __PERCPU_REF_FLAG_BITS;
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
	return !count;
}

extern "C" void percpu_ref_reinit(struct percpu_ref *ref)
{
	WARN_ON_ONCE(!percpu_ref_is_zero(ref));
	percpu_ref_resurrect(ref);
}

extern "C" void percpu_ref_resurrect(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count;
	unsigned long flags;
	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	WARN_ON_ONCE(!percpu_ref_is_dying(ref));
	WARN_ON_ONCE(__ref_is_percpu(ref, &percpu_count));
	ref->percpu_count_ptr &= ~__PERCPU_REF_DEAD;
	percpu_ref_get(ref);
	__percpu_ref_switch_mode(ref, nullptr, &flags);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}
