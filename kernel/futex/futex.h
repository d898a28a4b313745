// Futex internals shared by the plain operations, the priority-inheritance
// operations and the clean-up at exit: keys, the hash table of waiters,
// the per-waiter queue entry and the PI state.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/futex.h>
#include <ovrin/hrtimer.h>
#include <ovrin/jhash.h>
#include <ovrin/list.h>
#include <ovrin/plist.h>
#include <ovrin/refcount.h>
#include <ovrin/rtmutex.h>
#include <ovrin/mm.h>
#include <ovrin/sched.h>
#include <ovrin/spinlock.h>
#include <ovrin/uaccess.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct mm_struct;
struct task_struct;
struct wake_q_head;

// Internal flags of an operation.
#define FLAGS_SHARED 0x01
#define FLAGS_CLOCKRT 0x02
#define FLAGS_HAS_TIMEOUT 0x04

// The two low bits of a key's offset: a file-backed (inode) key, and an
// anonymous page shared between address spaces.
#define FUT_OFF_INODE 1
#define FUT_OFF_MMSHARED 2

// The same word, whoever maps it: the address space and page address of a
// private or anonymous word, the file and page index of a file-backed one.
union futex_key {
	struct {
		u64 i_seq;
		unsigned long pgoff;
		unsigned int offset;
	} shared;
	struct {
		union {
			struct mm_struct *mm;
			u64 __tmp;
		};
		unsigned long address;
		unsigned int offset;
	} private_;
	struct {
		u64 ptr;
		unsigned long word;
		unsigned int offset;
	} both;
	// The four words as the hash reads them.
	u32 words[4];
};
static_assert(sizeof(union futex_key) == 16, "four 32-bit words");

#define FUTEX_KEY_INIT                                            \
	{                                                         \
		.both = {.ptr = 0ULL, .word = 0UL, .offset = 0U } \
	}

inline bool match_futex(const union futex_key *a, const union futex_key *b)
{
	return a && b && a->both.word == b->both.word && a->both.ptr == b->both.ptr && a->both.offset == b->both.offset;
}

struct futex_hash_bucket {
	atomic_t waiters;
	spinlock_t lock;
	struct plist_head chain;
};

struct futex_pi_state {
	// On the owner's pi_state_list; empty without an owner.
	struct list_head list;
	struct rt_mutex pi_mutex;
	struct task_struct *owner;
	refcount_t refcount;
	union futex_key key;
};

// One waiting task, on its stack.
struct futex_q {
	struct plist_node list;
	struct task_struct *task;
	// Its bucket's lock while queued; the waker clears it after the unlink
	// and that null is the waiter's proof of a wake-up.
	spinlock_t *lock_ptr;
	union futex_key key;
	struct futex_pi_state *pi_state;
	struct rt_mutex_waiter *rt_waiter;
	union futex_key *requeue_pi_key;
	u32 bitset;
};

#define FUTEX_Q_INIT                                                                                          \
	{                                                                                                     \
		.list = {}, .task = nullptr, .lock_ptr = nullptr, .key = FUTEX_KEY_INIT, .pi_state = nullptr, \
		.rt_waiter = nullptr, .requeue_pi_key = nullptr, .bitset = FUTEX_BITSET_MATCH_ANY             \
	}

enum futex_access { FUTEX_READ, FUTEX_WRITE };

// The table: 256 buckets.
#define FUTEX_HASHSIZE 256

__BEGIN_DECLS
extern struct futex_hash_bucket *futex_queues;
__END_DECLS

// The word at uaddr with page faults disabled: 0 or -EFAULT.
static __always_inline int get_futex_value_locked(u32 *dest, user_ptr<u32> uaddr)
{
	struct task_struct *me = current;
	me->pagefault_disabled++;
	barrier();
	int ret = get_user(*dest, uaddr);
	barrier();
	me->pagefault_disabled--;
	return ret ? -EFAULT : 0;
}

__BEGIN_DECLS

// The key of a word shared with other spaces: its page looked up.
int get_shared_futex_key(unsigned long address, struct mm_struct *mm, union futex_key *key, enum futex_access rw);
__END_DECLS

// The key of the word at uaddr: a private word is named by the space and
// address without touching its page.
static __always_inline int get_futex_key(user_ptr<u32> uaddr, bool fshared, union futex_key *key, enum futex_access rw)
{
	unsigned long address = uaddr.addr();
	struct mm_struct *mm = current->mm;
	key->both.offset = unsigned(address % PAGE_SIZE);
	if (unlikely(address % sizeof(u32)))
		return -EINVAL;
	address -= key->both.offset;
	if (unlikely(!access_ok(uaddr, sizeof(u32))))
		return -EFAULT;
	if (!fshared) {
		key->private_.__tmp = 0;
		key->private_.mm = mm;
		key->private_.address = address;
		return 0;
	}
	return get_shared_futex_key(address, mm, key, rw);
}

__BEGIN_DECLS
// The bucket index of a key (lookup3 over its first three words, seeded
// with the fourth).
static __always_inline u32 futex_hash_index(const union futex_key *key)
{
	return jhash2(key->words, 3, key->words[3]) & (FUTEX_HASHSIZE - 1);
}

static __always_inline struct futex_hash_bucket *hash_futex(const union futex_key *key)
{
	return &futex_queues[futex_hash_index(key)];
}
inline struct futex_hash_bucket *futex_bucket_of(spinlock_t *lock_ptr)
{
	return container_of(lock_ptr, struct futex_hash_bucket, lock);
}

// Compare-and-exchange of a user word with page faults disabled: 0 with
// the value found in *curval, or -EFAULT.
int futex_cmpxchg_value_locked(u32 *curval, user_ptr<u32> uaddr, u32 uval, u32 newval);
// Faults the page of uaddr in for writing: 0 or -errno.
int fault_in_user_writeable(user_ptr<u32> uaddr);
// Decodes an encoded wake-op and applies it to the word at uaddr: the old
// value in *oval; -ENOSYS for an unknown operation, -EFAULT.
int futex_atomic_op_inuser(unsigned int encoded_op, int *oval, user_ptr<u32> uaddr);
// Whether the comparison of an encoded wake-op holds for the old value
// (1 or 0), or -ENOSYS.
int futex_wake_op_compare(unsigned int encoded_op, int oldval);

void __queue_me(struct futex_q *q, struct futex_hash_bucket *hb);
void __unqueue_futex(struct futex_q *q);
// 1 when q was still queued (and is not now), 0 when a waker took it.
int unqueue_me(struct futex_q *q);
void mark_wake_futex(struct wake_q_head *wake_q, struct futex_q *q);
struct futex_q *futex_top_waiter(struct futex_hash_bucket *hb, union futex_key *key);
// Sets the sleep state, queues q and sleeps until woken or timed out.
void futex_wait_queue_me(struct futex_hash_bucket *hb, struct futex_q *q, struct hrtimer_sleeper *timeout);
// Looks the key up, queues nothing: 0 with *hb the bucket when the word
// equals val, -EAGAIN when not, or the look-up's error.
int futex_wait_setup(user_ptr<u32> uaddr, u32 val, unsigned int flags, struct futex_q *q,
		     struct futex_hash_bucket **hb);
// The on-stack timer of a timed operation, or null without a time.
struct hrtimer_sleeper *futex_setup_timer(ktime_t *time, struct hrtimer_sleeper *timeout, unsigned int flags,
					  u64 range_ns);

int futex_wait(user_ptr<u32> uaddr, unsigned int flags, u32 val, ktime_t *abs_time, u32 bitset);
int futex_wake(user_ptr<u32> uaddr, unsigned int flags, int nr_wake, u32 bitset);
int futex_wake_op(user_ptr<u32> uaddr1, unsigned int flags, user_ptr<u32> uaddr2, int nr_wake, int nr_wake2, int op);
int futex_requeue(user_ptr<u32> uaddr1, unsigned int flags, user_ptr<u32> uaddr2, int nr_wake, int nr_requeue,
		  u32 *cmpval, int requeue_pi);

// Priority inheritance.
int refill_pi_state_cache(void);
void get_pi_state(struct futex_pi_state *pi_state);
void put_pi_state(struct futex_pi_state *pi_state);
int futex_lock_pi(user_ptr<u32> uaddr, unsigned int flags, ktime_t *time, int trylock);
int futex_unlock_pi(user_ptr<u32> uaddr, unsigned int flags);
int futex_wait_requeue_pi(user_ptr<u32> uaddr, unsigned int flags, u32 val, ktime_t *abs_time, user_ptr<u32> uaddr2);
int futex_lock_pi_atomic(user_ptr<u32> uaddr, struct futex_hash_bucket *hb, union futex_key *key,
			 struct futex_pi_state **ps, struct task_struct *task, struct task_struct **exiting,
			 int set_waiters);
int attach_to_pi_state(user_ptr<u32> uaddr, u32 uval, struct futex_pi_state *pi_state, struct futex_pi_state **ps);
int attach_to_pi_owner(user_ptr<u32> uaddr, u32 uval, union futex_key *key, struct futex_pi_state **ps,
		       struct task_struct **exiting);
void wait_for_owner_exiting(int ret, struct task_struct *exiting);
int fixup_owner(user_ptr<u32> uaddr, struct futex_q *q, int locked);
void exit_pi_state_list(struct task_struct *curr);
__END_DECLS
