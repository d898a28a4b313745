// Per-CPU reference counts (percpu_ref): gets and puts touch only a per-CPU
// counter while the reference is live, and an exact atomic count once it
// has been switched to atomic mode (killed, or by request).
//
// In per-CPU mode the atomic count carries a bias of 2^31 besides the real
// references, so it cannot reach zero while per-CPU counts are outstanding;
// switching to atomic mode folds the per-CPU sum in and removes the bias.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/irqflags.h>
#include <ovrin/percpu.h>
#include <ovrin/rcupdate.h>
#include <ovrin/types.h>

struct percpu_ref;
typedef void(percpu_ref_func_t)(struct percpu_ref *);

// Flag bits in the low bits of percpu_count_ptr.
enum {
	__PERCPU_REF_ATOMIC = 1LU << 0,
	__PERCPU_REF_DEAD = 1LU << 1,
	__PERCPU_REF_ATOMIC_DEAD = __PERCPU_REF_ATOMIC | __PERCPU_REF_DEAD,
	__PERCPU_REF_FLAG_BITS = 2,
};

// percpu_ref_init flags.
enum {
	PERCPU_REF_INIT_ATOMIC = 1 << 0,
	PERCPU_REF_INIT_DEAD = 1 << 1,
	PERCPU_REF_ALLOW_REINIT = 1 << 2,
};

struct percpu_ref_data {
	atomic_long_t count;
	percpu_ref_func_t *release;
	percpu_ref_func_t *confirm_switch;
	bool force_atomic : 1;
	bool allow_reinit : 1;
	struct rcu_head rcu;
	struct percpu_ref *ref;
};

struct percpu_ref {
	// The per-CPU counter's address with the flag bits; after exit the
	// final count shifted left over the flags.
	unsigned long percpu_count_ptr;
	struct percpu_ref_data *data;
};

#define PERCPU_COUNT_BIAS (1LU << (sizeof(long) * 8 - 1))

__BEGIN_DECLS
int percpu_ref_init(struct percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags, gfp_t gfp);
void percpu_ref_exit(struct percpu_ref *ref);
void percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch);
void percpu_ref_switch_to_atomic_sync(struct percpu_ref *ref);
void percpu_ref_switch_to_percpu(struct percpu_ref *ref);
void percpu_ref_kill_and_confirm(struct percpu_ref *ref, percpu_ref_func_t *confirm_kill);
bool percpu_ref_is_zero(struct percpu_ref *ref);
void percpu_ref_reinit(struct percpu_ref *ref);
void percpu_ref_resurrect(struct percpu_ref *ref);
__END_DECLS

inline void percpu_ref_kill(struct percpu_ref *ref)
{
	percpu_ref_kill_and_confirm(ref, nullptr);
}

// The per-CPU counter while the reference is in per-CPU mode.
inline bool __ref_is_percpu(struct percpu_ref *ref, unsigned long __percpu **percpu_countp)
{
	unsigned long percpu_ptr = READ_ONCE(ref->percpu_count_ptr);
	if (unlikely(percpu_ptr & __PERCPU_REF_ATOMIC_DEAD))
		return false;
	*percpu_countp = reinterpret_cast<unsigned long __percpu *>(percpu_ptr);
	return true;
}

inline void percpu_ref_get_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long __percpu *percpu_count;
	ovrin::irq_save_guard guard;
	if (__ref_is_percpu(ref, &percpu_count))
		*this_cpu_ptr(percpu_count) += nr;
	else
		atomic_long_add(long(nr), &ref->data->count);
}

inline void percpu_ref_get(struct percpu_ref *ref)
{
	percpu_ref_get_many(ref, 1);
}

// Takes a reference unless the count is zero (atomic mode).
inline bool percpu_ref_tryget_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long __percpu *percpu_count;
	ovrin::irq_save_guard guard;
	if (__ref_is_percpu(ref, &percpu_count)) {
		*this_cpu_ptr(percpu_count) += nr;
		return true;
	}
	return atomic_long_add_unless(&ref->data->count, long(nr), 0);
}

inline bool percpu_ref_tryget(struct percpu_ref *ref)
{
	return percpu_ref_tryget_many(ref, 1);
}

// Takes a reference unless the reference has been killed.
inline bool percpu_ref_tryget_live(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count;
	ovrin::irq_save_guard guard;
	if (__ref_is_percpu(ref, &percpu_count)) {
		*this_cpu_ptr(percpu_count) += 1;
		return true;
	}
	if (!(ref->percpu_count_ptr & __PERCPU_REF_DEAD))
		return atomic_long_inc_not_zero(&ref->data->count);
	return false;
}

inline void percpu_ref_put_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long __percpu *percpu_count;
	bool release;
	{
		ovrin::irq_save_guard guard;
		if (__ref_is_percpu(ref, &percpu_count)) {
			*this_cpu_ptr(percpu_count) -= nr;
			return;
		}
		release = atomic_long_sub_and_test(long(nr), &ref->data->count);
	}
	if (unlikely(release))
		ref->data->release(ref);
}

inline void percpu_ref_put(struct percpu_ref *ref)
{
	percpu_ref_put_many(ref, 1);
}

inline bool percpu_ref_is_dying(struct percpu_ref *ref)
{
	return ref->percpu_count_ptr & __PERCPU_REF_DEAD;
}
