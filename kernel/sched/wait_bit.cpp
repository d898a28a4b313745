// Bit and variable waits over one shared table of 256 wait queues: the
// hash of (word, bit) or of a variable's address picks the queue, and the
// wake functions pass over waiters of other keys that share it.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/wait_bit.h>

extern "C" {
constinit struct wait_queue_head bit_wait_table[WAIT_TABLE_SIZE];
}

namespace {

constexpr u32 GOLDEN_RATIO_32 = 0x61c88647;

inline u32 hash_32(u32 val)
{
	return (val * GOLDEN_RATIO_32) >> (32 - WAIT_TABLE_BITS);
}

} // namespace

extern "C" struct wait_queue_head *bit_waitqueue(void *word, int bit)
{
	u32 val = (reinterpret_cast<u32>(word) << 5) | static_cast<u32>(bit);
	return &bit_wait_table[hash_32(val)];
}

extern "C" struct wait_queue_head *__var_waitqueue(void *p)
{
	return &bit_wait_table[hash_32(reinterpret_cast<u32>(p))];
}

extern "C" void __init wait_bit_init(void)
{
	for (auto &wq : bit_wait_table)
		init_waitqueue_head(&wq);
}

extern "C" int wake_bit_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *arg)
{
	auto *key = static_cast<struct wait_bit_key *>(arg);
	auto *wbq = container_of(wq_entry, struct wait_bit_queue_entry, wq_entry);

	if (wbq->key.flags != key->flags || wbq->key.bit_nr != key->bit_nr ||
	    test_bit(static_cast<unsigned>(key->bit_nr), static_cast<unsigned long *>(key->flags)))
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

extern "C" int var_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *arg)
{
	auto *key = static_cast<struct wait_bit_key *>(arg);
	auto *wbq = container_of(wq_entry, struct wait_bit_queue_entry, wq_entry);

	if (wbq->key.flags != key->flags || wbq->key.bit_nr != key->bit_nr)
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

extern "C" void init_wait_var_entry(struct wait_bit_queue_entry *wbq_entry, void *var, int flags)
{
	wbq_entry->key = {var, -1, 0};
	wbq_entry->wq_entry.flags = static_cast<unsigned>(flags);
	wbq_entry->wq_entry.private_ = current;
	wbq_entry->wq_entry.func = var_wake_function;
	INIT_LIST_HEAD(&wbq_entry->wq_entry.entry);
}

extern "C" void __wake_up_bit(struct wait_queue_head *wq_head, void *word, int bit)
{
	struct wait_bit_key key = __WAIT_BIT_KEY_INITIALIZER(word, bit);
	// Without waiters a wake-up costs one comparison.
	if (waitqueue_active(wq_head))
		__wake_up(wq_head, TASK_NORMAL, 1, &key);
}

extern "C" void wake_up_bit(void *word, int bit)
{
	__wake_up_bit(bit_waitqueue(word, bit), word, bit);
}

extern "C" void wake_up_var(void *var)
{
	__wake_up_bit(__var_waitqueue(var), var, -1);
}

extern "C" int __sched __wait_on_bit(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
				     wait_bit_action_f *action, unsigned int mode)
{
	int ret = 0;
	auto *word = static_cast<unsigned long *>(wbq_entry->key.flags);
	unsigned bit = static_cast<unsigned>(wbq_entry->key.bit_nr);

	do {
		prepare_to_wait(wq_head, &wbq_entry->wq_entry, static_cast<int>(mode));
		if (test_bit(bit, word))
			ret = action(&wbq_entry->key, static_cast<int>(mode));
	} while (test_bit(bit, word) && !ret);
	finish_wait(wq_head, &wbq_entry->wq_entry);
	return ret;
}

extern "C" int __sched __wait_on_bit_lock(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
					  wait_bit_action_f *action, unsigned int mode)
{
	auto *word = static_cast<unsigned long *>(wbq_entry->key.flags);
	unsigned bit = static_cast<unsigned>(wbq_entry->key.bit_nr);

	for (;;) {
		int ret = 0;
		prepare_to_wait_exclusive(wq_head, &wbq_entry->wq_entry, static_cast<int>(mode));
		if (test_bit(bit, word)) {
			ret = action(&wbq_entry->key, static_cast<int>(mode));
			// Interrupted: leave the queue, but take the bit if it
			// came free meanwhile.
			if (ret)
				finish_wait(wq_head, &wbq_entry->wq_entry);
		}
		if (!test_and_set_bit(bit, word)) {
			if (!ret)
				finish_wait(wq_head, &wbq_entry->wq_entry);
			return 0;
		}
		if (ret)
			return ret;
	}
}

namespace {
struct wait_bit_queue_entry on_stack_entry(void *word, int bit, unsigned long timeout)
{
	struct wait_bit_queue_entry e;
	e.key = {word, bit, timeout};
	e.wq_entry.flags = 0;
	e.wq_entry.private_ = current;
	e.wq_entry.func = wake_bit_function;
	return e;
}
} // namespace

extern "C" int __sched out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f *action, unsigned int mode)
{
	struct wait_bit_queue_entry e = on_stack_entry(word, bit, 0);
	INIT_LIST_HEAD(&e.wq_entry.entry);
	return __wait_on_bit(bit_waitqueue(word, bit), &e, action, mode);
}

extern "C" int __sched out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f *action,
						       unsigned int mode, unsigned long timeout)
{
	struct wait_bit_queue_entry e = on_stack_entry(word, bit, jiffies + timeout);
	INIT_LIST_HEAD(&e.wq_entry.entry);
	return __wait_on_bit(bit_waitqueue(word, bit), &e, action, mode);
}

extern "C" int __sched out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f *action, unsigned int mode)
{
	struct wait_bit_queue_entry e = on_stack_entry(word, bit, 0);
	INIT_LIST_HEAD(&e.wq_entry.entry);
	return __wait_on_bit_lock(bit_waitqueue(word, bit), &e, action, mode);
}

namespace {
int after_sleep(int mode)
{
	return signal_pending_state(static_cast<unsigned>(mode), current) ? -EINTR : 0;
}
} // namespace

extern "C" int __sched bit_wait(struct wait_bit_key *, int mode)
{
	schedule();
	return after_sleep(mode);
}

extern "C" int __sched bit_wait_io(struct wait_bit_key *, int mode)
{
	io_schedule();
	return after_sleep(mode);
}

namespace {
int timed_sleep(struct wait_bit_key *key, int mode, long (*sleep)(long))
{
	unsigned long now = jiffies;
	if (time_after_eq(now, key->timeout))
		return -EAGAIN;
	sleep(static_cast<long>(key->timeout - now));
	return after_sleep(mode);
}
} // namespace

extern "C" int __sched bit_wait_timeout(struct wait_bit_key *key, int mode)
{
	return timed_sleep(key, mode, schedule_timeout);
}

extern "C" int __sched bit_wait_io_timeout(struct wait_bit_key *key, int mode)
{
	return timed_sleep(key, mode, io_schedule_timeout);
}
