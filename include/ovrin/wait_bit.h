// Waiting for a bit to clear (or a variable to change) without a queue of
// one's own: 256 shared wait queues, picked by a hash of the address and
// bit; each waiter's wake function filters by its key.
#pragma once

#include <asm/bitops.h>
#include <ovrin/bitops.h>
#include <ovrin/compiler.h>
#include <ovrin/wait.h>

struct wait_bit_key {
	void *flags;
	// -1 for a variable wait.
	int bit_nr;
	// The absolute deadline (jiffies) of a timed wait, else 0.
	unsigned long timeout;
};

struct wait_bit_queue_entry {
	struct wait_bit_key key;
	struct wait_queue_entry wq_entry;
};

#define WAIT_TABLE_BITS 8
#define WAIT_TABLE_SIZE (1 << WAIT_TABLE_BITS)

typedef int wait_bit_action_f(struct wait_bit_key *key, int mode);

__BEGIN_DECLS
extern struct wait_queue_head bit_wait_table[WAIT_TABLE_SIZE];
void wait_bit_init(void);

struct wait_queue_head *bit_waitqueue(void *word, int bit);
struct wait_queue_head *__var_waitqueue(void *p);

int wake_bit_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key);
int var_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key);
void init_wait_var_entry(struct wait_bit_queue_entry *wbq_entry, void *var, int flags);

void __wake_up_bit(struct wait_queue_head *wq_head, void *word, int bit);
void wake_up_bit(void *word, int bit);
void wake_up_var(void *var);

int __wait_on_bit(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry, wait_bit_action_f *action,
		  unsigned int mode);
int __wait_on_bit_lock(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
		       wait_bit_action_f *action, unsigned int mode);
int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f *action, unsigned int mode);
int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f *action, unsigned int mode,
				    unsigned long timeout);
int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f *action, unsigned int mode);

// The sleeps of a bit wait: 0 to keep waiting, -EINTR on a signal,
// -EAGAIN when a timed wait's deadline has passed.
int bit_wait(struct wait_bit_key *key, int mode);
int bit_wait_io(struct wait_bit_key *key, int mode);
int bit_wait_timeout(struct wait_bit_key *key, int mode);
int bit_wait_io_timeout(struct wait_bit_key *key, int mode);
__END_DECLS

#define __WAIT_BIT_KEY_INITIALIZER(word, bit) \
	{                                     \
		(word), (bit), 0              \
	}

// Waits until the bit is clear.
inline int wait_on_bit(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_bit(bit, word))
		return 0;
	return out_of_line_wait_on_bit(word, bit, bit_wait, mode);
}

inline int wait_on_bit_io(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_bit(bit, word))
		return 0;
	return out_of_line_wait_on_bit(word, bit, bit_wait_io, mode);
}

// Waits until it can set the bit itself.
inline int wait_on_bit_lock(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_and_set_bit(bit, word))
		return 0;
	return out_of_line_wait_on_bit_lock(word, bit, bit_wait, mode);
}

// Sleeps until condition holds after a wake_up_var on var.
#define wait_var_event(var, condition)                                                                 \
	do {                                                                                           \
		if (condition)                                                                         \
			break;                                                                         \
		struct wait_queue_head *__wq_head = __var_waitqueue(var);                              \
		struct wait_bit_queue_entry __wbq_entry;                                               \
		init_wait_var_entry(&__wbq_entry, var, 0);                                             \
		for (;;) {                                                                             \
			prepare_to_wait_event(__wq_head, &__wbq_entry.wq_entry, TASK_UNINTERRUPTIBLE); \
			if (condition)                                                                 \
				break;                                                                 \
			schedule();                                                                    \
		}                                                                                      \
		finish_wait(__wq_head, &__wbq_entry.wq_entry);                                         \
	} while (0)
