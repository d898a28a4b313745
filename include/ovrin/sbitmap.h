// Scalable bitmaps: allocatable tags split into words of up to 32 bits,
// taken with a lock-free test-and-set and freed into a word's "cleared"
// mask, which is folded back only when the word looks full.  A queue adds
// a per-CPU allocation hint and eight wait queues woken in batches.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/bitops.h>
#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>

struct seq_file;

// Wait queues of an sbitmap_queue, and the most tags woken at once.
#define SBQ_WAIT_QUEUES 8
#define SBQ_WAKE_BATCH 8

struct sbitmap_word {
	unsigned long depth;
	unsigned long word;
	// Freed bits not yet removed from word.
	unsigned long cleared;
	spinlock_t swap_lock;
};

struct sbitmap {
	unsigned int depth;
	// log2 of the bits per word.
	unsigned int shift;
	unsigned int map_nr;
	struct sbitmap_word *map;
};

struct sbq_wait_state {
	// Releases still to come before this queue is woken.
	atomic_t wait_cnt;
	struct wait_queue_head wait;
};

struct sbitmap_queue {
	struct sbitmap sb;
	// Per CPU: the next bit to try.
	unsigned int *alloc_hint;
	unsigned int wake_batch;
	atomic_t wake_index;
	struct sbq_wait_state *ws;
	atomic_t ws_active;
	bool round_robin;
	unsigned int min_shallow_depth;
};

// A waiter: the queue it counted itself in (none before the first wait).
struct sbq_wait {
	struct sbitmap_queue *sbq;
	struct wait_queue_entry wait;
};

#define DEFINE_SBQ_WAIT(name)                                                                            \
	struct sbq_wait name = {                                                                         \
		.sbq = nullptr,                                                                          \
		.wait = {0, get_current(), autoremove_wake_function, LIST_HEAD_INIT((name).wait.entry)}, \
	}

__BEGIN_DECLS
// shift -1 picks the word size from the depth; 0, -EINVAL (more than 32
// bits a word) or -ENOMEM.
int sbitmap_init_node(struct sbitmap *sb, unsigned int depth, int shift, gfp_t flags, int node);
void sbitmap_resize(struct sbitmap *sb, unsigned int depth);
// A free bit, or -1.
int sbitmap_get(struct sbitmap *sb, unsigned int alloc_hint, bool round_robin);
// The same using only the first shallow_depth bits of each word.
int sbitmap_get_shallow(struct sbitmap *sb, unsigned int alloc_hint, unsigned long shallow_depth);
bool sbitmap_any_bit_set(const struct sbitmap *sb);
// Bits set in the words (set) or in the cleared masks (!set).
unsigned int __sbitmap_weight(const struct sbitmap *sb, bool set);
void sbitmap_show(struct sbitmap *sb, struct seq_file *m);
void sbitmap_bitmap_show(struct sbitmap *sb, struct seq_file *m);

int sbitmap_queue_init_node(struct sbitmap_queue *sbq, unsigned int depth, int shift, bool round_robin, gfp_t flags,
			    int node);
void sbitmap_queue_resize(struct sbitmap_queue *sbq, unsigned int depth);
void sbitmap_queue_min_shallow_depth(struct sbitmap_queue *sbq, unsigned int min_shallow_depth);
int __sbitmap_queue_get(struct sbitmap_queue *sbq);
int __sbitmap_queue_get_shallow(struct sbitmap_queue *sbq, unsigned int shallow_depth);
void sbitmap_queue_clear(struct sbitmap_queue *sbq, unsigned int nr, unsigned int cpu);
void sbitmap_queue_wake_up(struct sbitmap_queue *sbq);
void sbitmap_queue_wake_all(struct sbitmap_queue *sbq);
void sbitmap_queue_show(struct sbitmap_queue *sbq, struct seq_file *m);
void sbitmap_prepare_to_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait,
			     int state);
void sbitmap_finish_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait);
void sbitmap_add_wait_queue(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait);
void sbitmap_del_wait_queue(struct sbq_wait *sbq_wait);
// Frees the word array (or the queue's words, hint and wait states).
void sbitmap_free(struct sbitmap *sb);
void sbitmap_queue_free(struct sbitmap_queue *sbq);
__END_DECLS

// Bit n lives in word n >> shift at bit n & (2^shift - 1).
inline unsigned int SB_NR_TO_INDEX(const struct sbitmap *sb, unsigned int bitnr)
{
	return bitnr >> sb->shift;
}

inline unsigned int SB_NR_TO_BIT(const struct sbitmap *sb, unsigned int bitnr)
{
	return bitnr & ((1U << sb->shift) - 1U);
}

inline unsigned long *__sbitmap_word(struct sbitmap *sb, unsigned int bitnr)
{
	return &sb->map[SB_NR_TO_INDEX(sb, bitnr)].word;
}

inline void sbitmap_set_bit(struct sbitmap *sb, unsigned int bitnr)
{
	set_bit(SB_NR_TO_BIT(sb, bitnr), __sbitmap_word(sb, bitnr));
}

inline void sbitmap_clear_bit(struct sbitmap *sb, unsigned int bitnr)
{
	clear_bit(SB_NR_TO_BIT(sb, bitnr), __sbitmap_word(sb, bitnr));
}

// Frees a bit lazily: it stays set in its word until the word is folded.
inline void sbitmap_deferred_clear_bit(struct sbitmap *sb, unsigned int bitnr)
{
	set_bit(SB_NR_TO_BIT(sb, bitnr), &sb->map[SB_NR_TO_INDEX(sb, bitnr)].cleared);
}

inline int sbitmap_test_bit(struct sbitmap *sb, unsigned int bitnr)
{
	return test_bit(SB_NR_TO_BIT(sb, bitnr), __sbitmap_word(sb, bitnr));
}

// Busy bits: set in a word and not cleared.
inline unsigned int sbitmap_weight(const struct sbitmap *sb)
{
	return __sbitmap_weight(sb, true) - __sbitmap_weight(sb, false);
}

inline int sbitmap_queue_init(struct sbitmap_queue *sbq, unsigned int depth, int shift, bool round_robin)
{
	return sbitmap_queue_init_node(sbq, depth, shift, round_robin, GFP_KERNEL, -1);
}

// The wait state a waiter picks, moving the index on for the next one.
inline struct sbq_wait_state *sbq_wait_ptr(struct sbitmap_queue *sbq, atomic_t *wait_index)
{
	int old = atomic_read(wait_index);
	atomic_cmpxchg(wait_index, old, (old + 1) & (SBQ_WAIT_QUEUES - 1));
	return &sbq->ws[old];
}
