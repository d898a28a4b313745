// Mutexes: the sleeping lock of process context, and its wound/wait
// flavour for taking sets of locks in any order.
//
// The owner word holds the owning task's address in bits 3 and up and
// three flags below it; see kernel/locking/mutex.cpp for how they move.
#pragma once

#include <asm/current.h>
#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct task_struct;
struct lock_class_key;

// The wait list is not empty: an unlock must wake the first waiter.
#define MUTEX_FLAG_WAITERS 0x01UL
// The first waiter woke and still lost: the next unlock hands it the lock.
#define MUTEX_FLAG_HANDOFF 0x02UL
// The lock was handed to the task named: only it may complete the take.
#define MUTEX_FLAG_PICKUP 0x04UL
#define MUTEX_FLAGS 0x07UL

struct mutex {
	unsigned long owner;
	// The wait lock serialises wait_list; with one CPU and no preemption
	// it has nothing to exclude, so it takes no storage here.
	struct list_head wait_list;
};

struct ww_acquire_ctx;

// Lives on the sleeping task's stack while it waits.
struct mutex_waiter {
	struct list_head list;
	struct task_struct *task;
	struct ww_acquire_ctx *ww_ctx;
};

#define __MUTEX_INITIALIZER(name)                                         \
	{                                                                 \
		.owner = 0, .wait_list = LIST_HEAD_INIT((name).wait_list) \
	}
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)
#define mutex_init(lock) __mutex_init((lock), #lock, nullptr)

enum mutex_trylock_recursive_enum {
	MUTEX_TRYLOCK_FAILED = 0,
	MUTEX_TRYLOCK_SUCCESS = 1,
	MUTEX_TRYLOCK_RECURSIVE = 2,
};

// Wound/wait mutexes.
struct ww_class {
	atomic_long_t stamp;
	struct lock_class_key *acquire_key;
	struct lock_class_key *mutex_key;
	const char *acquire_name;
	const char *mutex_name;
	unsigned int is_wait_die;
};

struct ww_acquire_ctx {
	struct task_struct *task;
	unsigned long stamp;
	unsigned int acquired;
	unsigned short wounded;
	unsigned short is_wait_die;
};

struct ww_mutex {
	struct mutex base;
	struct ww_acquire_ctx *ctx;
};

#define __WW_CLASS_INITIALIZER(name, wait_die)                                                                \
	{                                                                                                     \
		.stamp = {0}, .acquire_key = nullptr, .mutex_key = nullptr, .acquire_name = #name "_acquire", \
		.mutex_name = #name "_mutex", .is_wait_die = (wait_die)                                       \
	}
#define DEFINE_WW_CLASS(name) struct ww_class name = __WW_CLASS_INITIALIZER(name, 0)
#define DEFINE_WD_CLASS(name) struct ww_class name = __WW_CLASS_INITIALIZER(name, 1)

__BEGIN_DECLS
void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key);
bool mutex_is_locked(struct mutex *lock);
int mutex_trylock(struct mutex *lock);
int mutex_trylock_recursive(struct mutex *lock);
void mutex_lock(struct mutex *lock);
void mutex_lock_io(struct mutex *lock);
int __must_check mutex_lock_interruptible(struct mutex *lock);
int __must_check mutex_lock_killable(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock);

int ww_mutex_lock(struct ww_mutex *lock, struct ww_acquire_ctx *ctx);
// The contended lock after a back-off, the context holding nothing: sleeps
// until it is had.
void ww_mutex_lock_slow(struct ww_mutex *lock, struct ww_acquire_ctx *ctx);
int __must_check ww_mutex_lock_interruptible(struct ww_mutex *lock, struct ww_acquire_ctx *ctx);
void ww_mutex_unlock(struct ww_mutex *lock);

// The steps the entry points above are made of.
bool __mutex_trylock(struct mutex *lock);
void __mutex_add_waiter(struct mutex *lock, struct mutex_waiter *waiter, struct list_head *list);
void __mutex_remove_waiter(struct mutex *lock, struct mutex_waiter *waiter);
void __mutex_lock_slowpath(struct mutex *lock);
int __mutex_lock_interruptible_slowpath(struct mutex *lock);
int __mutex_lock_killable_slowpath(struct mutex *lock);
void __mutex_unlock_slowpath(struct mutex *lock, unsigned long ip);
int __ww_mutex_lock_slowpath(struct ww_mutex *lock, struct ww_acquire_ctx *ctx);
int __ww_mutex_lock_interruptible_slowpath(struct ww_mutex *lock, struct ww_acquire_ctx *ctx);
void __ww_mutex_check_waiters(struct mutex *lock, struct ww_acquire_ctx *ww_ctx);
bool __ww_mutex_wound(struct mutex *lock, struct ww_acquire_ctx *ww_ctx, struct ww_acquire_ctx *hold_ctx);
__END_DECLS

// The task named by the owner word, or none.
inline struct task_struct *__mutex_owner(struct mutex *lock)
{
	return (struct task_struct *)(READ_ONCE(lock->owner) & ~MUTEX_FLAGS);
}

inline void ww_mutex_init(struct ww_mutex *lock, struct ww_class *ww_class)
{
	(void)ww_class;
	__mutex_init(&lock->base, nullptr, nullptr);
	lock->ctx = nullptr;
}

// Starts a transaction: a fresh stamp from the class makes it younger than
// every context started before it.
inline void ww_acquire_init(struct ww_acquire_ctx *ctx, struct ww_class *ww_class)
{
	ctx->task = get_current();
	ctx->stamp = (unsigned long)atomic_long_add_return(1, &ww_class->stamp);
	ctx->acquired = 0;
	ctx->wounded = 0;
	ctx->is_wait_die = (unsigned short)ww_class->is_wait_die;
}

inline void ww_acquire_done(struct ww_acquire_ctx *ctx)
{
	(void)ctx;
}

inline void ww_acquire_fini(struct ww_acquire_ctx *ctx)
{
	(void)ctx;
}

#ifdef __cplusplus
namespace ovrin {

// Holds a mutex for the guard's lifetime.
class [[nodiscard]] mutex_guard {
public:
	explicit mutex_guard(struct mutex &lock) : lock_(lock) { mutex_lock(&lock); }
	~mutex_guard()
	{
		if (held_)
			mutex_unlock(&lock_);
	}
	mutex_guard(const mutex_guard &) = delete;
	mutex_guard &operator=(const mutex_guard &) = delete;
	// Leaves the mutex held past the guard, for a caller that takes it over.
	void hand_over() { held_ = false; }

private:
	struct mutex &lock_;
	bool held_ = true;
};

} // namespace ovrin
#endif
