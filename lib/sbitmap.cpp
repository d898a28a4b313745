// Scalable bitmaps and their queues: word sizing, lock-free allocation with
// hints, deferred clearing, batched wake-ups of waiters and the debug text.
#include <ovrin/sbitmap.h>

#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/math.h>
#include <ovrin/percpu.h>
#include <ovrin/prandom.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>

namespace {

constexpr unsigned int bits_per_long = 8 * sizeof(unsigned long);

// A small bitmap still spreads over several words: four words at least
// once the depth allows it.
unsigned int default_shift(unsigned int depth)
{
	unsigned int shift = 5;
	if (depth >= 4) {
		while (shift > 0 && (4U << shift) > depth)
			shift--;
	}
	return shift;
}

void set_word_depths(struct sbitmap *sb, unsigned int depth)
{
	unsigned int bits_per_word = 1U << sb->shift;
	sb->depth = depth;
	sb->map_nr = DIV_ROUND_UP(depth, bits_per_word);
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		sb->map[i].depth = ovrin::min(depth, bits_per_word);
		depth -= sb->map[i].depth;
	}
}

// Folds a word's freed bits back into it; false when there were none.
bool deferred_clear(struct sbitmap_word *map)
{
	ovrin::spin_lock_irqsave_guard guard(map->swap_lock);
	if (!READ_ONCE(map->cleared))
		return false;
	unsigned long mask = xchg(&map->cleared, 0UL);
	unsigned long val = READ_ONCE(map->word);
	for (;;) {
		unsigned long seen = cmpxchg(&map->word, val, val & ~mask);
		if (seen == val)
			break;
		val = seen;
	}
	return true;
}

int get_word(unsigned long *word, unsigned int depth, unsigned int hint, bool wrap)
{
	unsigned int orig_hint = hint;
	for (;;) {
		unsigned int nr = unsigned(find_next_zero_bit(word, depth, hint));
		if (nr >= depth) {
			// Once round from the start, when the search began past it.
			if (orig_hint && hint && wrap) {
				hint = orig_hint = 0;
				continue;
			}
			return -1;
		}
		if (!test_and_set_bit_lock(nr, word))
			return int(nr);
		hint = nr + 1;
		if (hint >= depth - 1)
			hint = 0;
	}
}

unsigned long word_mask(unsigned long depth)
{
	return depth >= bits_per_long ? ~0UL : (1UL << depth) - 1;
}

void emit_byte(struct seq_file *m, unsigned int offset, u8 byte)
{
	if ((offset & 0xf) == 0) {
		if (offset != 0)
			seq_putc(m, '\n');
		seq_printf(m, "%08x:", offset);
	}
	if ((offset & 1) == 0)
		seq_putc(m, ' ');
	seq_printf(m, "%02x", byte);
}

unsigned int calc_wake_batch(const struct sbitmap_queue *sbq, unsigned int depth)
{
	unsigned int bits_per_word = 1U << sbq->sb.shift;
	unsigned int shallow = ovrin::min(bits_per_word, sbq->min_shallow_depth);
	unsigned int usable = (depth >> sbq->sb.shift) * shallow + ovrin::min(depth & (bits_per_word - 1), shallow);
	unsigned int batch = usable / SBQ_WAIT_QUEUES;
	if (batch < 1)
		batch = 1;
	if (batch > SBQ_WAKE_BATCH)
		batch = SBQ_WAKE_BATCH;
	return batch;
}

// A new batch makes the next release wake a waiter at once, so that
// nobody sleeps on a count that no longer fits the depth.
void update_wake_batch(struct sbitmap_queue *sbq, unsigned int depth)
{
	unsigned int batch = calc_wake_batch(sbq, depth);
	if (sbq->wake_batch == batch)
		return;
	WRITE_ONCE(sbq->wake_batch, batch);
	barrier();
	for (unsigned int i = 0; i < SBQ_WAIT_QUEUES; i++)
		atomic_set(&sbq->ws[i].wait_cnt, 1);
}

unsigned int random_hint(unsigned int depth)
{
	return depth ? prandom_u32() % depth : 0;
}

// Reads the CPU's hint, drawing a new one when it lies past the depth.
unsigned int current_hint(struct sbitmap_queue *sbq, unsigned int depth)
{
	unsigned int *slot = this_cpu_ptr(sbq->alloc_hint);
	unsigned int hint = READ_ONCE(*slot);
	if (unlikely(hint >= depth)) {
		hint = random_hint(depth);
		WRITE_ONCE(*slot, hint);
	}
	return hint;
}

void update_hint(struct sbitmap_queue *sbq, int nr, unsigned int hint, unsigned int depth)
{
	unsigned int *slot = this_cpu_ptr(sbq->alloc_hint);
	if (nr == -1) {
		WRITE_ONCE(*slot, 0U);
	} else if (unsigned(nr) == hint || unlikely(sbq->round_robin)) {
		hint = unsigned(nr) + 1;
		if (hint >= depth - 1)
			hint = 0;
		WRITE_ONCE(*slot, hint);
	}
}

unsigned int next_index(unsigned int index)
{
	return (index + 1) & (SBQ_WAIT_QUEUES - 1);
}

struct sbq_wait_state *wake_ptr(struct sbitmap_queue *sbq)
{
	if (!atomic_read(&sbq->ws_active))
		return nullptr;
	unsigned int index = unsigned(atomic_read(&sbq->wake_index));
	for (unsigned int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		struct sbq_wait_state *ws = &sbq->ws[index];
		if (waitqueue_active(&ws->wait)) {
			if (int(index) != atomic_read(&sbq->wake_index))
				atomic_set(&sbq->wake_index, int(index));
			return ws;
		}
		index = next_index(index);
	}
	return nullptr;
}

// One step of a wake-up; true when a concurrent change asks for a retry.
bool wake_step(struct sbitmap_queue *sbq)
{
	struct sbq_wait_state *ws = wake_ptr(sbq);
	if (!ws)
		return false;
	int cnt = atomic_dec_return(&ws->wait_cnt);
	if (cnt > 0)
		return false;
	unsigned int batch = READ_ONCE(sbq->wake_batch);
	smp_mb__before_atomic();
	if (atomic_cmpxchg(&ws->wait_cnt, cnt, int(batch)) != cnt)
		return true;
	int index = atomic_read(&sbq->wake_index);
	atomic_cmpxchg(&sbq->wake_index, index, int(next_index(unsigned(index))));
	wake_up_nr(&ws->wait, int(batch));
	return false;
}

void count_waiter(struct sbitmap_queue *sbq, struct sbq_wait *sbq_wait)
{
	if (!sbq_wait->sbq) {
		atomic_inc(&sbq->ws_active);
		sbq_wait->sbq = sbq;
	}
}

void uncount_waiter(struct sbq_wait *sbq_wait)
{
	if (sbq_wait->sbq) {
		atomic_dec(&sbq_wait->sbq->ws_active);
		sbq_wait->sbq = nullptr;
	}
}

} // namespace

extern "C" int sbitmap_init_node(struct sbitmap *sb, unsigned int depth, int shift, gfp_t flags, int)
{
	unsigned int s = shift < 0 ? default_shift(depth) : unsigned(shift);
	if (s > 5 || (1UL << s) > bits_per_long)
		return -EINVAL;
	sb->shift = s;
	unsigned int map_nr = DIV_ROUND_UP(depth, 1U << s);
	sb->map = nullptr;
	if (map_nr) {
		sb->map = static_cast<struct sbitmap_word *>(kcalloc(map_nr, sizeof(*sb->map), flags));
		if (!sb->map)
			return -ENOMEM;
		for (unsigned int i = 0; i < map_nr; i++)
			spin_lock_init(&sb->map[i].swap_lock);
	}
	set_word_depths(sb, depth);
	return 0;
}

extern "C" void sbitmap_free(struct sbitmap *sb)
{
	kfree(sb->map);
	sb->map = nullptr;
}

extern "C" void sbitmap_resize(struct sbitmap *sb, unsigned int depth)
{
	for (unsigned int i = 0; i < sb->map_nr; i++)
		deferred_clear(&sb->map[i]);
	set_word_depths(sb, depth);
}

namespace {

// Takes a free bit, searching the words from alloc_hint's and around once:
// within a word from alloc_hint's bit (from_hint) or from 0, wrapping to
// the word's start (wrap), below at most max_depth bits of each word.
int take_bit(struct sbitmap *sb, unsigned int alloc_hint, bool from_hint, bool wrap, unsigned long max_depth)
{
	if (!sb->map_nr)
		return -1;
	unsigned int index = SB_NR_TO_INDEX(sb, alloc_hint);
	if (index >= sb->map_nr) {
		index = 0;
		alloc_hint = 0;
	}
	unsigned int hint = from_hint ? SB_NR_TO_BIT(sb, alloc_hint) : 0;
	for (unsigned int i = 0; i < sb->map_nr;) {
		struct sbitmap_word *w = &sb->map[index];
		unsigned int depth = unsigned(ovrin::min(w->depth, max_depth));
		int nr = get_word(&w->word, depth, hint, wrap);
		if (nr != -1)
			return nr + int(index << sb->shift);
		if (deferred_clear(w))
			continue;
		hint = 0;
		if (++index >= sb->map_nr)
			index = 0;
		i++;
	}
	return -1;
}

} // namespace

extern "C" int sbitmap_get(struct sbitmap *sb, unsigned int alloc_hint, bool round_robin)
{
	return take_bit(sb, alloc_hint, round_robin, !round_robin, ~0UL);
}

extern "C" int sbitmap_get_shallow(struct sbitmap *sb, unsigned int alloc_hint, unsigned long shallow_depth)
{
	return take_bit(sb, alloc_hint, true, true, shallow_depth);
}

extern "C" bool sbitmap_any_bit_set(const struct sbitmap *sb)
{
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		if (sb->map[i].word & ~sb->map[i].cleared)
			return true;
	}
	return false;
}

extern "C" unsigned int __sbitmap_weight(const struct sbitmap *sb, bool set)
{
	unsigned int weight = 0;
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		const struct sbitmap_word *w = &sb->map[i];
		unsigned long bits = set ? w->word : w->cleared;
		weight += unsigned(hweight_long(bits & word_mask(w->depth)));
	}
	return weight;
}

extern "C" __cold void sbitmap_show(struct sbitmap *sb, struct seq_file *m)
{
	seq_printf(m, "depth=%u\n", sb->depth);
	seq_printf(m, "busy=%u\n", sbitmap_weight(sb));
	seq_printf(m, "cleared=%u\n", __sbitmap_weight(sb, false));
	seq_printf(m, "bits_per_word=%u\n", 1U << sb->shift);
	seq_printf(m, "map_nr=%u\n", sb->map_nr);
}

extern "C" __cold void sbitmap_bitmap_show(struct sbitmap *sb, struct seq_file *m)
{
	u8 byte = 0;
	unsigned int byte_bits = 0;
	unsigned int offset = 0;
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		unsigned long word = READ_ONCE(sb->map[i].word) & ~READ_ONCE(sb->map[i].cleared);
		unsigned int word_bits = unsigned(READ_ONCE(sb->map[i].depth));
		while (word_bits > 0) {
			unsigned int bits = ovrin::min(8 - byte_bits, word_bits);
			byte |= u8((word & ((1UL << bits) - 1)) << byte_bits);
			byte_bits += bits;
			if (byte_bits == 8) {
				emit_byte(m, offset, byte);
				byte = 0;
				byte_bits = 0;
				offset++;
			}
			word >>= bits;
			word_bits -= bits;
		}
	}
	if (byte_bits) {
		emit_byte(m, offset, byte);
		offset++;
	}
	if (offset)
		seq_putc(m, '\n');
}

extern "C" int sbitmap_queue_init_node(struct sbitmap_queue *sbq, unsigned int depth, int shift, bool round_robin,
				       gfp_t flags, int node)
{
	int ret = sbitmap_init_node(&sbq->sb, depth, shift, flags, node);
	if (ret)
		return ret;
	sbq->alloc_hint = alloc_percpu_gfp(unsigned int, flags);
	if (!sbq->alloc_hint) {
		sbitmap_free(&sbq->sb);
		return -ENOMEM;
	}
	*this_cpu_ptr(sbq->alloc_hint) = round_robin ? 0 : random_hint(depth);
	sbq->min_shallow_depth = ~0U;
	sbq->wake_batch = calc_wake_batch(sbq, depth);
	atomic_set(&sbq->wake_index, 0);
	atomic_set(&sbq->ws_active, 0);
	sbq->ws = static_cast<struct sbq_wait_state *>(kcalloc(SBQ_WAIT_QUEUES, sizeof(*sbq->ws), flags));
	if (!sbq->ws) {
		free_percpu(sbq->alloc_hint);
		sbq->alloc_hint = nullptr;
		sbitmap_free(&sbq->sb);
		return -ENOMEM;
	}
	for (unsigned int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		init_waitqueue_head(&sbq->ws[i].wait);
		atomic_set(&sbq->ws[i].wait_cnt, int(sbq->wake_batch));
	}
	sbq->round_robin = round_robin;
	return 0;
}

extern "C" void sbitmap_queue_free(struct sbitmap_queue *sbq)
{
	kfree(sbq->ws);
	sbq->ws = nullptr;
	free_percpu(sbq->alloc_hint);
	sbq->alloc_hint = nullptr;
	sbitmap_free(&sbq->sb);
}

extern "C" __cold void sbitmap_queue_resize(struct sbitmap_queue *sbq, unsigned int depth)
{
	update_wake_batch(sbq, depth);
	sbitmap_resize(&sbq->sb, depth);
}

extern "C" void sbitmap_queue_min_shallow_depth(struct sbitmap_queue *sbq, unsigned int min_shallow_depth)
{
	sbq->min_shallow_depth = min_shallow_depth;
	update_wake_batch(sbq, sbq->sb.depth);
}

extern "C" int __sbitmap_queue_get(struct sbitmap_queue *sbq)
{
	unsigned int depth = READ_ONCE(sbq->sb.depth);
	unsigned int hint = current_hint(sbq, depth);
	int nr = sbitmap_get(&sbq->sb, hint, sbq->round_robin);
	update_hint(sbq, nr, hint, depth);
	return nr;
}

extern "C" int __sbitmap_queue_get_shallow(struct sbitmap_queue *sbq, unsigned int shallow_depth)
{
	WARN_ON_ONCE(shallow_depth < sbq->min_shallow_depth);
	unsigned int depth = READ_ONCE(sbq->sb.depth);
	unsigned int hint = current_hint(sbq, depth);
	int nr = sbitmap_get_shallow(&sbq->sb, hint, shallow_depth);
	update_hint(sbq, nr, hint, depth);
	return nr;
}

extern "C" void sbitmap_queue_clear(struct sbitmap_queue *sbq, unsigned int nr, unsigned int cpu)
{
	sbitmap_deferred_clear_bit(&sbq->sb, nr);
	// The bit must be visible as free before a waiter is told so.
	smp_mb__after_atomic();
	sbitmap_queue_wake_up(sbq);
	if (likely(!sbq->round_robin && nr < sbq->sb.depth))
		*per_cpu_ptr(sbq->alloc_hint, cpu) = nr;
}

extern "C" void sbitmap_queue_wake_up(struct sbitmap_queue *sbq)
{
	while (wake_step(sbq)) {
	}
}

extern "C" void sbitmap_queue_wake_all(struct sbitmap_queue *sbq)
{
	barrier();
	unsigned int index = unsigned(atomic_read(&sbq->wake_index));
	for (unsigned int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		struct sbq_wait_state *ws = &sbq->ws[index];
		if (waitqueue_active(&ws->wait))
			wake_up(&ws->wait);
		index = next_index(index);
	}
}

extern "C" __cold void sbitmap_queue_show(struct sbitmap_queue *sbq, struct seq_file *m)
{
	sbitmap_show(&sbq->sb, m);
	seq_puts(m, "alloc_hint={");
	int cpu;
	for_each_possible_cpu(cpu) {
		if (cpu)
			seq_puts(m, ", ");
		seq_printf(m, "%u", *per_cpu_ptr(sbq->alloc_hint, cpu));
	}
	seq_puts(m, "}\n");
	seq_printf(m, "wake_batch=%u\n", sbq->wake_batch);
	seq_printf(m, "wake_index=%d\n", atomic_read(&sbq->wake_index));
	seq_printf(m, "ws_active=%d\n", atomic_read(&sbq->ws_active));
	seq_puts(m, "ws={\n");
	for (unsigned int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		struct sbq_wait_state *ws = &sbq->ws[i];
		seq_printf(m, "\t{.wait_cnt=%d, .wait=%s},\n", atomic_read(&ws->wait_cnt),
			   waitqueue_active(&ws->wait) ? "active" : "inactive");
	}
	seq_puts(m, "}\n");
	seq_printf(m, "round_robin=%d\n", sbq->round_robin);
	seq_printf(m, "min_shallow_depth=%u\n", sbq->min_shallow_depth);
}

extern "C" void sbitmap_prepare_to_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait,
					int state)
{
	count_waiter(sbq, sbq_wait);
	prepare_to_wait_exclusive(&ws->wait, &sbq_wait->wait, state);
}

extern "C" void sbitmap_finish_wait(struct sbitmap_queue *, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait)
{
	finish_wait(&ws->wait, &sbq_wait->wait);
	uncount_waiter(sbq_wait);
}

extern "C" void sbitmap_add_wait_queue(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait)
{
	count_waiter(sbq, sbq_wait);
	add_wait_queue(&ws->wait, &sbq_wait->wait);
}

extern "C" void sbitmap_del_wait_queue(struct sbq_wait *sbq_wait)
{
	list_del_init(&sbq_wait->wait.entry);
	uncount_waiter(sbq_wait);
}
