// Reader/writer semaphores: many readers or one writer, fair queueing,
// reader batching and a hand-off that keeps a waiter from starving.
//
// count: bit 0 writer-locked, bit 1 waiters, bit 2 hand-off, bits 8-30 the
// readers in units of RWSEM_READER_BIAS, bit 31 read-fail (overflow).
// owner: the writer's task, or the last reader's task | RWSEM_READER_OWNED.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>

struct task_struct;
struct lock_class_key;

#define RWSEM_WRITER_LOCKED 0x1L
#define RWSEM_FLAG_WAITERS 0x2L
#define RWSEM_FLAG_HANDOFF 0x4L
#define RWSEM_FLAG_READFAIL (1L << 31)
#define RWSEM_READER_BIAS 0x100L
#define RWSEM_READER_MASK (~(RWSEM_READER_BIAS - 1))
#define RWSEM_LOCK_MASK (RWSEM_WRITER_LOCKED | RWSEM_READER_MASK)
#define RWSEM_READ_FAILED_MASK (RWSEM_WRITER_LOCKED | RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF | RWSEM_FLAG_READFAIL)

#define RWSEM_READER_OWNED 0x1UL
#define RWSEM_RD_NONSPINNABLE 0x2UL
#define RWSEM_WR_NONSPINNABLE 0x4UL
#define RWSEM_NONSPINNABLE (RWSEM_RD_NONSPINNABLE | RWSEM_WR_NONSPINNABLE)
#define RWSEM_OWNER_FLAGS_MASK 0x7UL

struct rw_semaphore {
	atomic_long_t count;
	atomic_long_t owner;
	// The wait lock is IRQ masking on this build and takes no storage.
	struct list_head wait_list;
};

enum rwsem_waiter_type {
	RWSEM_WAITING_FOR_WRITE = 0,
	RWSEM_WAITING_FOR_READ = 1,
};

enum rwsem_wake_type {
	RWSEM_WAKE_ANY = 0,
	RWSEM_WAKE_READERS = 1,
	RWSEM_WAKE_READ_OWNED = 2,
};

enum writer_wait_state {
	WRITER_NOT_FIRST = 0,
	WRITER_FIRST = 1,
	WRITER_HANDOFF = 2,
};

// Lives on the sleeper's stack.  A reader is granted the lock by the waker
// clearing task.
struct rwsem_waiter {
	struct list_head list;
	struct task_struct *task;
	enum rwsem_waiter_type type;
	unsigned long timeout;
	unsigned long last_rowner;
};

// A waiter may demand a hand-off after this many jiffies.
#define RWSEM_WAIT_TIMEOUT 1
// One wake-up grants at most this many readers.
#define MAX_READERS_WAKEUP 0x100

#define __RWSEM_INITIALIZER(name)                                                         \
	{                                                                                 \
		.count = {0}, .owner = {0}, .wait_list = LIST_HEAD_INIT((name).wait_list) \
	}
#define DECLARE_RWSEM(name) struct rw_semaphore name = __RWSEM_INITIALIZER(name)
#define init_rwsem(sem) __init_rwsem((sem), #sem, nullptr)

struct wake_q_head;

__BEGIN_DECLS
void __init_rwsem(struct rw_semaphore *sem, const char *name, struct lock_class_key *key);
void down_read(struct rw_semaphore *sem);
int __must_check down_read_interruptible(struct rw_semaphore *sem);
int __must_check down_read_killable(struct rw_semaphore *sem);
int down_read_trylock(struct rw_semaphore *sem);
void up_read(struct rw_semaphore *sem);
void down_write(struct rw_semaphore *sem);
int __must_check down_write_killable(struct rw_semaphore *sem);
int down_write_trylock(struct rw_semaphore *sem);
void up_write(struct rw_semaphore *sem);
void downgrade_write(struct rw_semaphore *sem);

// The steps the entry points above are made of.
bool rwsem_read_trylock(struct rw_semaphore *sem);
void rwsem_set_owner(struct rw_semaphore *sem);
void rwsem_set_reader_owned(struct rw_semaphore *sem);
void rwsem_mark_wake(struct rw_semaphore *sem, enum rwsem_wake_type wake_type, struct wake_q_head *wake_q);
struct rw_semaphore *rwsem_wake(struct rw_semaphore *sem, long count);
struct rw_semaphore *rwsem_down_read_slowpath(struct rw_semaphore *sem, int state);
struct rw_semaphore *rwsem_down_write_slowpath(struct rw_semaphore *sem, int state);
__END_DECLS

inline bool rwsem_is_locked(struct rw_semaphore *sem)
{
	return atomic_long_read(&sem->count) != 0;
}

#ifdef __cplusplus
namespace ovrin {

// Hold an rwsem for reading or writing for the guard's lifetime.
class [[nodiscard]] read_guard {
public:
	explicit read_guard(struct rw_semaphore &sem) : sem_(sem) { down_read(&sem); }
	~read_guard() { up_read(&sem_); }
	read_guard(const read_guard &) = delete;
	read_guard &operator=(const read_guard &) = delete;

private:
	struct rw_semaphore &sem_;
};

class [[nodiscard]] write_guard {
public:
	explicit write_guard(struct rw_semaphore &sem) : sem_(sem) { down_write(&sem); }
	~write_guard() { up_write(&sem_); }
	write_guard(const write_guard &) = delete;
	write_guard &operator=(const write_guard &) = delete;

private:
	struct rw_semaphore &sem_;
};

} // namespace ovrin
#endif
