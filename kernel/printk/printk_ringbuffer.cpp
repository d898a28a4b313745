// The log record ring buffer: descriptor and text rings, the record state
// machine, reservation with recycling of the oldest records, and validated
// lock-free reads by sequence number.
//
// Every change of a shared word is one compare-and-exchange (IRQs masked on
// this uniprocessor) and every read is checked again after the copy, so a
// writer interrupting another writer, or recycling under a reader, leaves
// each side with a consistent answer.
#include <asm/cmpxchg.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/printk.h>
#include <ovrin/printk_ringbuffer.h>
#include <ovrin/string.h>

#include "internal.h"

namespace {

// A text block: the owning descriptor's identifier, then the text.
struct prb_data_block {
	unsigned long id;
	char data[];
};

constexpr unsigned long desc_sv(unsigned long id, unsigned long state)
{
	return (state << PRB_DESC_STATE_SHIFT) | (id & PRB_DESC_ID_MASK);
}

constexpr unsigned long desc_id(unsigned long v)
{
	return v & PRB_DESC_ID_MASK;
}

constexpr unsigned long descs_count(unsigned int bits)
{
	return 1UL << bits;
}

// The identifier the empty ring starts from: it sits at the last index, so
// the first reservation lands at index 0.
constexpr unsigned long desc0_id(unsigned int bits)
{
	return desc_id(-(descs_count(bits) + 1));
}

constexpr unsigned long data_size(const prb_data_ring *r)
{
	return 1UL << r->size_bits;
}

constexpr unsigned long data_index(const prb_data_ring *r, unsigned long lpos)
{
	return lpos & (data_size(r) - 1);
}

constexpr unsigned long data_wraps(const prb_data_ring *r, unsigned long lpos)
{
	return lpos >> r->size_bits;
}

constexpr unsigned long data_this_wrap_start(const prb_data_ring *r, unsigned long lpos)
{
	return lpos & ~(data_size(r) - 1);
}

constexpr bool lpos_dataless(unsigned long lpos)
{
	return lpos & 1;
}

constexpr bool blk_dataless(const prb_data_blk_lpos *b)
{
	return lpos_dataless(b->begin) && lpos_dataless(b->next);
}

unsigned long desc_count(const prb_desc_ring *r)
{
	return descs_count(r->count_bits);
}

prb_desc *to_desc(prb_desc_ring *r, u64 n)
{
	return &r->descs[n & (desc_count(r) - 1)];
}

printk_info *to_info(prb_desc_ring *r, u64 n)
{
	return &r->infos[n & (desc_count(r) - 1)];
}

prb_data_block *to_block(prb_data_ring *r, unsigned long lpos)
{
	return reinterpret_cast<prb_data_block *>(&r->data[data_index(r, lpos)]);
}

template <class T>
T load(const T &v)
{
	return *static_cast<const volatile T *>(&v);
}

template <class T>
void store(T &v, T x)
{
	*static_cast<volatile T *>(&v) = x;
}

// Compare-and-exchange that updates *old with the value found on failure.
bool try_cmpxchg(unsigned long *p, unsigned long *old, unsigned long val)
{
	unsigned long found = cmpxchg(p, *old, val);
	if (found == *old)
		return true;
	*old = found;
	return false;
}

desc_state get_desc_state(unsigned long id, unsigned long state_val)
{
	if (id != desc_id(state_val))
		return desc_miss;
	return desc_state(state_val >> PRB_DESC_STATE_SHIFT);
}

// Copies a descriptor's state and, where asked, its record's sequence number
// and caller; the state comes from a second read of the state word, so a
// descriptor recycled during the copy reads as a miss.
desc_state desc_read(prb_desc_ring *ring, unsigned long id, prb_desc *out, u64 *seq_out, u32 *caller_id_out)
{
	prb_desc *d = to_desc(ring, id);
	printk_info *info = to_info(ring, id);
	unsigned long sv = load(d->state_var);
	desc_state st = get_desc_state(id, sv);

	if (st != desc_miss && st != desc_reserved) {
		out->text_blk_lpos.begin = load(d->text_blk_lpos.begin);
		out->text_blk_lpos.next = load(d->text_blk_lpos.next);
		if (seq_out)
			*seq_out = load(info->seq);
		if (caller_id_out)
			*caller_id_out = load(info->caller_id);
		sv = load(d->state_var);
		st = get_desc_state(id, sv);
	}
	out->state_var = sv;
	return st;
}

void desc_make_reusable(prb_desc_ring *ring, unsigned long id)
{
	unsigned long old = desc_sv(id, desc_finalized);
	try_cmpxchg(&to_desc(ring, id)->state_var, &old, desc_sv(id, desc_reusable));
}

void desc_make_final(prb_desc_ring *ring, unsigned long id)
{
	unsigned long old = desc_sv(id, desc_committed);
	try_cmpxchg(&to_desc(ring, id)->state_var, &old, desc_sv(id, desc_finalized));
}

// Walks the blocks from begin to end, making each owner reusable; fails on a
// block whose record is unfinished or whose descriptor has moved on.
bool data_make_reusable(printk_ringbuffer *rb, unsigned long begin, unsigned long end, unsigned long *out)
{
	prb_data_ring *data = &rb->text_data_ring;
	prb_desc_ring *ring = &rb->desc_ring;
	prb_desc desc;

	while ((end - begin) - 1 < data_size(data)) {
		unsigned long id = load(to_block(data, begin)->id);
		switch (desc_read(ring, id, &desc, nullptr, nullptr)) {
		case desc_miss:
		case desc_reserved:
		case desc_committed:
			return false;
		case desc_finalized:
			if (desc.text_blk_lpos.begin != begin)
				return false;
			desc_make_reusable(ring, id);
			break;
		case desc_reusable:
			if (desc.text_blk_lpos.begin != begin)
				return false;
			break;
		}
		begin = desc.text_blk_lpos.next;
	}
	*out = begin;
	return true;
}

// Moves the oldest text position forward to at least lpos.
bool data_push_tail(printk_ringbuffer *rb, unsigned long lpos)
{
	prb_data_ring *data = &rb->text_data_ring;

	if (lpos_dataless(lpos))
		return true;

	unsigned long tail = load(data->tail_lpos);
	while ((lpos - tail) - 1 < data_size(data)) {
		unsigned long next;
		if (!data_make_reusable(rb, tail, lpos, &next)) {
			unsigned long now = load(data->tail_lpos);
			if (now == tail)
				return false;
			tail = now;
			continue;
		}
		if (try_cmpxchg(&data->tail_lpos, &tail, next))
			break;
	}
	return true;
}

// Recycles the oldest descriptor so a new one can take its slot.
bool desc_push_tail(printk_ringbuffer *rb, unsigned long tail_id)
{
	prb_desc_ring *ring = &rb->desc_ring;
	prb_desc desc;

	switch (desc_read(ring, tail_id, &desc, nullptr, nullptr)) {
	case desc_miss:
		// One wrap behind: another writer is reserving this slot.
		if (desc_id(desc.state_var) == desc_id(tail_id - desc_count(ring)))
			return false;
		return true; // someone else recycled it already
	case desc_reserved:
	case desc_committed:
		return false;
	case desc_finalized:
		desc_make_reusable(ring, tail_id);
		break;
	case desc_reusable:
		break;
	}

	if (!data_push_tail(rb, desc.text_blk_lpos.next))
		return false;

	desc_state st = desc_read(ring, desc_id(tail_id + 1), &desc, nullptr, nullptr);
	if (st == desc_finalized || st == desc_reusable) {
		unsigned long old = tail_id;
		try_cmpxchg(&ring->tail_id, &old, desc_id(tail_id + 1));
	} else if (load(ring->tail_id) == tail_id) {
		return false;
	}
	return true;
}

bool desc_reserve(printk_ringbuffer *rb, unsigned long *id_out)
{
	prb_desc_ring *ring = &rb->desc_ring;
	unsigned long head = load(ring->head_id);
	unsigned long id, prev_wrap;

	do {
		id = desc_id(head + 1);
		prev_wrap = desc_id(id - desc_count(ring));
		if (prev_wrap == load(ring->tail_id) && !desc_push_tail(rb, prev_wrap))
			return false;
	} while (!try_cmpxchg(&ring->head_id, &head, id));

	prb_desc *d = to_desc(ring, id);
	unsigned long prev = load(d->state_var);
	if (prev && get_desc_state(prev_wrap, prev) != desc_reusable) {
		WARN_ON_ONCE(1);
		return false;
	}
	if (!try_cmpxchg(&d->state_var, &prev, desc_sv(id, desc_reserved))) {
		WARN_ON_ONCE(1);
		return false;
	}
	*id_out = id;
	return true;
}

// A block never wraps: one that would cross the array end starts over at
// index 0 of the next wrap.
unsigned long get_next_lpos(const prb_data_ring *data, unsigned long lpos, unsigned int size)
{
	unsigned long next = lpos + size;
	if (data_wraps(data, lpos) == data_wraps(data, next))
		return next;
	return data_this_wrap_start(data, next) + size;
}

bool data_check_size(const prb_data_ring *data, unsigned int size)
{
	if (size == 0)
		return true;
	return prb_to_blk_size(size) <= data_size(data) - sizeof(prb_data_block);
}

char *data_alloc(printk_ringbuffer *rb, unsigned int size, prb_data_blk_lpos *blk, unsigned long id)
{
	prb_data_ring *data = &rb->text_data_ring;

	if (size == 0) {
		blk->begin = PRB_NO_LPOS;
		blk->next = PRB_NO_LPOS;
		return nullptr;
	}

	size = prb_to_blk_size(size);
	unsigned long begin = load(data->head_lpos), next;
	do {
		next = get_next_lpos(data, begin, size);
		if (!data_push_tail(rb, next - data_size(data))) {
			blk->begin = PRB_FAILED_LPOS;
			blk->next = PRB_FAILED_LPOS;
			return nullptr;
		}
	} while (!try_cmpxchg(&data->head_lpos, &begin, next));

	prb_data_block *b = to_block(data, begin);
	store(b->id, id);
	if (data_wraps(data, begin) != data_wraps(data, next)) {
		b = to_block(data, 0);
		store(b->id, id);
	}
	blk->begin = begin;
	blk->next = next;
	return b->data;
}

// Grows the newest block in place (or moves it to index 0 when it now
// wraps); only the newest block can grow.
char *data_realloc(printk_ringbuffer *rb, unsigned int size, prb_data_blk_lpos *blk, unsigned long id)
{
	prb_data_ring *data = &rb->text_data_ring;
	unsigned long head = load(data->head_lpos);

	if (head != blk->next)
		return nullptr;

	bool wrapped = data_wraps(data, blk->begin) != data_wraps(data, blk->next);
	size = prb_to_blk_size(size);
	unsigned long next = get_next_lpos(data, blk->begin, size);

	if (head - next < data_size(data)) {
		// Already big enough.
		prb_data_block *b = wrapped ? to_block(data, 0) : to_block(data, blk->begin);
		return b->data;
	}

	if (!data_push_tail(rb, next - data_size(data)))
		return nullptr;
	if (!try_cmpxchg(&data->head_lpos, &head, next))
		return nullptr;

	prb_data_block *b = to_block(data, blk->begin);
	if (data_wraps(data, blk->begin) != data_wraps(data, next)) {
		prb_data_block *old = b;
		b = to_block(data, 0);
		store(b->id, id);
		if (!wrapped)
			memmove(b->data, old->data, (blk->next - blk->begin) - sizeof(b->id));
	}
	blk->next = next;
	return b->data;
}

const char *get_data(prb_data_ring *data, const prb_data_blk_lpos *blk, unsigned int *size)
{
	prb_data_block *db;

	if (blk->begin == PRB_NO_LPOS && blk->next == PRB_NO_LPOS) {
		*size = 0;
		return "";
	}
	if (blk_dataless(blk))
		return nullptr;

	if (data_wraps(data, blk->begin) == data_wraps(data, blk->next) && blk->begin < blk->next) {
		db = to_block(data, blk->begin);
		*size = blk->next - blk->begin;
	} else if (data_wraps(data, blk->begin + data_size(data)) == data_wraps(data, blk->next)) {
		db = to_block(data, 0);
		*size = data_index(data, blk->next);
	} else {
		WARN_ON_ONCE(1);
		return nullptr;
	}

	if (WARN_ON_ONCE((blk->begin & 3) || (blk->next & 3) || *size < sizeof(db->id)))
		return nullptr;
	*size -= sizeof(db->id);
	return db->data;
}

void prb_commit_state(prb_reserved_entry *e, desc_state state)
{
	prb_desc *d = to_desc(&e->rb->desc_ring, e->id);
	unsigned long prev = desc_sv(e->id, desc_reserved);

	if (!try_cmpxchg(&d->state_var, &prev, desc_sv(e->id, state)))
		WARN_ON_ONCE(1);
	local_irq_restore(e->irqflags);
}

prb_desc *desc_reopen_last(prb_desc_ring *ring, u32 caller_id, unsigned long *id_out)
{
	unsigned long id = load(ring->head_id);
	prb_desc desc;
	u32 cid;

	if (desc_read(ring, id, &desc, nullptr, &cid) != desc_committed || cid != caller_id)
		return nullptr;

	prb_desc *d = to_desc(ring, id);
	unsigned long prev = desc_sv(id, desc_committed);
	if (!try_cmpxchg(&d->state_var, &prev, desc_sv(id, desc_reserved)))
		return nullptr;
	*id_out = id;
	return d;
}

unsigned int count_lines(const char *text, unsigned int n)
{
	unsigned int lines = 1;
	for (unsigned int i = 0; i < n; i++)
		if (text[i] == '\n')
			lines++;
	return lines;
}

bool copy_data(prb_data_ring *data, const prb_data_blk_lpos *blk, u16 len, char *buf, unsigned int buf_size,
	       unsigned int *line_count)
{
	if ((!buf || !buf_size) && !line_count)
		return true;

	unsigned int size;
	const char *text = get_data(data, blk, &size);
	if (!text || size < len)
		return false;
	if (line_count)
		*line_count = count_lines(text, len);
	if (!buf || !buf_size)
		return true;
	memcpy(buf, text, buf_size < len ? buf_size : len);
	return true;
}

// 0 for a record readers may use; -EINVAL when it does not exist (yet) under
// this sequence number; -ENOENT when it existed but its text is gone.
int desc_read_finalized_seq(prb_desc_ring *ring, unsigned long id, u64 seq, prb_desc *out)
{
	u64 s = 0;
	desc_state st = desc_read(ring, id, out, &s, nullptr);

	if (st == desc_miss || st == desc_reserved || st == desc_committed || s != seq)
		return -EINVAL;
	if (st == desc_reusable ||
	    (out->text_blk_lpos.begin == PRB_FAILED_LPOS && out->text_blk_lpos.next == PRB_FAILED_LPOS))
		return -ENOENT;
	return 0;
}

int prb_read(printk_ringbuffer *rb, u64 seq, printk_record *r, unsigned int *line_count)
{
	prb_desc_ring *ring = &rb->desc_ring;
	unsigned long id = desc_id(load(to_desc(ring, seq)->state_var));
	prb_desc desc;

	int err = desc_read_finalized_seq(ring, id, seq, &desc);
	if (err || !r)
		return err;

	printk_info *info = to_info(ring, id);
	if (r->info)
		memcpy(r->info, info, sizeof *r->info);
	if (!copy_data(&rb->text_data_ring, &desc.text_blk_lpos, load(info->text_len), r->text_buf, r->text_buf_size,
		       line_count))
		return -ENOENT;

	// The copy counts only if nobody recycled the record meanwhile.
	return desc_read_finalized_seq(ring, id, seq, &desc);
}

u64 prb_first_seq(printk_ringbuffer *rb)
{
	prb_desc_ring *ring = &rb->desc_ring;
	prb_desc desc;
	u64 seq = 0;

	for (;;) {
		unsigned long id = load(ring->tail_id);
		desc_state st = desc_read(ring, id, &desc, &seq, nullptr);
		if (st == desc_finalized || st == desc_reusable)
			return seq;
	}
}

bool read_valid(printk_ringbuffer *rb, u64 *seq, printk_record *r, unsigned int *line_count)
{
	int err;

	while ((err = prb_read(rb, *seq, r, line_count))) {
		u64 tail = prb_first_seq(rb);
		if (*seq < tail)
			*seq = tail;
		else if (err == -ENOENT)
			(*seq)++; // lost text: skip the record
		else
			return false; // not written yet
	}
	return true;
}

} // namespace

extern "C" bool prb_reserve(prb_reserved_entry *e, printk_ringbuffer *rb, printk_record *r)
{
	prb_desc_ring *ring = &rb->desc_ring;
	unsigned long id;

	if (!data_check_size(&rb->text_data_ring, r->text_buf_size))
		goto fail;

	local_irq_save(e->irqflags);
	if (!desc_reserve(rb, &id)) {
		rb->fail++; // IRQs are masked here
		local_irq_restore(e->irqflags);
		goto fail;
	}

	{
		prb_desc *d = to_desc(ring, id);
		printk_info *info = to_info(ring, id);
		u64 seq = info->seq;
		unsigned long idx = id & (desc_count(ring) - 1);

		memset(info, 0, sizeof *info);
		e->rb = rb;
		e->id = id;
		// A never-used slot starts the count at its index; a used one
		// advances by a whole ring.
		info->seq = (seq == 0 && idx != 0) ? idx : seq + desc_count(ring);
		if (info->seq > 0)
			desc_make_final(ring, desc_id(id - 1));

		r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
		if (r->text_buf_size && !r->text_buf) {
			// The record exists with its text lost.
			prb_commit(e);
			goto fail;
		}
		r->info = info;
		e->text_space = prb_space_used(&rb->text_data_ring, &d->text_blk_lpos);
	}
	return true;
fail:
	memset(r, 0, sizeof *r);
	return false;
}

extern "C" bool prb_reserve_in_last(prb_reserved_entry *e, printk_ringbuffer *rb, printk_record *r, u32 caller_id,
				    unsigned int max_size)
{
	prb_desc_ring *ring = &rb->desc_ring;
	prb_data_ring *data = &rb->text_data_ring;
	unsigned long id;
	prb_desc *d;
	printk_info *info;

	local_irq_save(e->irqflags);
	d = desc_reopen_last(ring, caller_id, &id);
	if (!d) {
		local_irq_restore(e->irqflags);
		goto fail_reopen;
	}

	info = to_info(ring, id);
	e->rb = rb;
	e->id = id;
	if (caller_id != info->caller_id)
		goto fail;

	if (blk_dataless(&d->text_blk_lpos)) {
		if (WARN_ON_ONCE(info->text_len != 0)) {
			pr_warn_once("wrong text_len value (%hu, expecting 0)\n", info->text_len);
			info->text_len = 0;
		}
		if (!data_check_size(data, r->text_buf_size) || r->text_buf_size > max_size)
			goto fail;
		r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	} else {
		unsigned int size;
		if (!get_data(data, &d->text_blk_lpos, &size))
			goto fail;
		if (WARN_ON_ONCE(info->text_len > size)) {
			pr_warn_once("wrong text_len value (%hu, expecting <=%u)\n", info->text_len, size);
			info->text_len = size;
		}
		r->text_buf_size += info->text_len;
		if (!data_check_size(data, r->text_buf_size) || r->text_buf_size > max_size)
			goto fail;
		r->text_buf = data_realloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	}
	if (r->text_buf_size && !r->text_buf)
		goto fail;

	r->info = info;
	e->text_space = prb_space_used(data, &d->text_blk_lpos);
	return true;
fail:
	prb_commit(e);
fail_reopen:
	memset(r, 0, sizeof *r);
	return false;
}

extern "C" void prb_commit(prb_reserved_entry *e)
{
	prb_commit_state(e, desc_committed);
	// A newer record exists: nobody can extend this one any more.
	if (load(e->rb->desc_ring.head_id) != e->id)
		desc_make_final(&e->rb->desc_ring, e->id);
}

extern "C" void prb_final_commit(prb_reserved_entry *e)
{
	prb_commit_state(e, desc_finalized);
}

extern "C" unsigned int prb_record_text_space(prb_reserved_entry *e)
{
	return e->text_space;
}

extern "C" unsigned int prb_space_used(const prb_data_ring *data, const prb_data_blk_lpos *blk)
{
	if (blk_dataless(blk))
		return 0;
	if (data_wraps(data, blk->begin) == data_wraps(data, blk->next))
		return data_index(data, blk->next) - data_index(data, blk->begin);
	// The wasted end of the old wrap counts as used.
	return data_index(data, blk->next) + data_size(data) - data_index(data, blk->begin);
}

extern "C" bool prb_read_valid(printk_ringbuffer *rb, u64 seq, printk_record *r)
{
	return read_valid(rb, &seq, r, nullptr);
}

extern "C" bool prb_read_valid_info(printk_ringbuffer *rb, u64 seq, printk_info *info, unsigned int *line_count)
{
	printk_record r;
	prb_rec_init_rd(&r, info, nullptr, 0);
	return read_valid(rb, &seq, &r, line_count);
}

extern "C" u64 prb_first_valid_seq(printk_ringbuffer *rb)
{
	u64 seq = 0;
	if (!read_valid(rb, &seq, nullptr, nullptr))
		return 0;
	return seq;
}

extern "C" u64 prb_next_seq(printk_ringbuffer *rb)
{
	u64 seq = 0;
	while (read_valid(rb, &seq, nullptr, nullptr))
		seq++;
	return seq;
}

extern "C" void prb_init(printk_ringbuffer *rb, char *text_buf, unsigned int textbits, prb_desc *descs,
			 unsigned int descbits, printk_info *infos)
{
	unsigned long count = descs_count(descbits);

	memset(descs, 0, count * sizeof *descs);
	memset(infos, 0, count * sizeof *infos);

	rb->desc_ring.count_bits = descbits;
	rb->desc_ring.descs = descs;
	rb->desc_ring.infos = infos;
	rb->desc_ring.head_id = desc0_id(descbits);
	rb->desc_ring.tail_id = desc0_id(descbits);

	rb->text_data_ring.size_bits = textbits;
	rb->text_data_ring.data = text_buf;
	rb->text_data_ring.head_lpos = -(1UL << textbits);
	rb->text_data_ring.tail_lpos = -(1UL << textbits);

	rb->fail = 0;

	// Slot 0's sequence number is one ring behind 0, so the first record
	// gets 0; the bootstrap descriptor at the last slot is reusable.
	infos[0].seq = -u64(count);
	infos[count - 1].seq = 0;
	descs[count - 1].state_var = desc_sv(desc0_id(descbits), desc_reusable);
	descs[count - 1].text_blk_lpos.begin = PRB_FAILED_LPOS;
	descs[count - 1].text_blk_lpos.next = PRB_FAILED_LPOS;
}

// The ring built into the image, usable before any code has run.
namespace {

constexpr unsigned int STATIC_TEXT_BITS = 17;
constexpr unsigned int STATIC_DESC_BITS = STATIC_TEXT_BITS - PRB_AVGBITS;
constexpr unsigned long STATIC_COUNT = 1UL << STATIC_DESC_BITS;

// The descriptor and info arrays are zero but for five words: the
// bootstrap descriptor at the last slot (reusable, no text) and slot 0's
// sequence number one ring behind 0.  They live in the bss, and the entry
// code sets those words before any C code runs, so the ring is in its
// initial state before the first record exactly as prb_init leaves one.
prb_desc printk_rb_static_descs[STATIC_COUNT];
printk_info printk_rb_static_infos[STATIC_COUNT];

constexpr u64 STATIC_SEQ0 = -u64(STATIC_COUNT);
BSS_INIT_WORD(prb_state, &printk_rb_static_descs[STATIC_COUNT - 1].state_var,
	      desc_sv(desc0_id(STATIC_DESC_BITS), desc_reusable));
BSS_INIT_WORD(prb_begin, &printk_rb_static_descs[STATIC_COUNT - 1].text_blk_lpos.begin, PRB_FAILED_LPOS);
BSS_INIT_WORD(prb_next, &printk_rb_static_descs[STATIC_COUNT - 1].text_blk_lpos.next, PRB_FAILED_LPOS);
// The 64-bit sequence number as its two words, low first.
BSS_INIT_WORD(prb_seq_lo, reinterpret_cast<unsigned long *>(&printk_rb_static_infos[0].seq),
	      (unsigned long)STATIC_SEQ0);
BSS_INIT_WORD(prb_seq_hi, reinterpret_cast<unsigned long *>(&printk_rb_static_infos[0].seq) + 1,
	      (unsigned long)(STATIC_SEQ0 >> 32));

} // namespace

extern "C" {
char __log_buf[1UL << STATIC_TEXT_BITS] __aligned(4);

constinit struct printk_ringbuffer printk_rb_static = {
	.desc_ring =
		{
			.count_bits = STATIC_DESC_BITS,
			.descs = printk_rb_static_descs,
			.infos = printk_rb_static_infos,
			.head_id = desc0_id(STATIC_DESC_BITS),
			.tail_id = desc0_id(STATIC_DESC_BITS),
		},
	.text_data_ring =
		{
			.size_bits = STATIC_TEXT_BITS,
			.data = __log_buf,
			.head_lpos = -(1UL << STATIC_TEXT_BITS),
			.tail_lpos = -(1UL << STATIC_TEXT_BITS),
		},
};

struct printk_ringbuffer printk_rb_dynamic;
constinit struct printk_ringbuffer *prb = &printk_rb_static;
}
