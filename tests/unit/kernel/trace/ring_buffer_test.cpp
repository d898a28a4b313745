// The trace ring buffer, writer side: event sizes and headers, time
// deltas and extends, page ends, full rings, discards, writers that
// interrupt one another, recursion and resizing.  Every buffer runs on a
// clock the test moves by hand.
#include "ovtest.h"

#include <ovrin/cpuhotplug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/irqflags.h>
#include <ovrin/preempt.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/string.h>

#include "../../../../kernel/trace/ring_buffer_internal.h"
#include "../../mm/slab_hooks.h"
#include "rb_fixture.h"

using namespace rbtest;

OVTEST(ring_buffer, reservation_sizes_and_headers)
{
	struct {
		unsigned long payload;
		unsigned long taken; // 0: refused
		unsigned type_len;
		u32 length_word;
	} const cases[] = {
		{0, 8, 1, 0},	   {4, 8, 1, 0},       {5, 16, 3, 0},	      {8, 16, 3, 0},
		{112, 116, 28, 0}, {113, 124, 0, 120}, {4076, 4084, 0, 4080}, {4077, 0, 0, 0},
	};
	for (const auto &c : cases) {
		rb_fixture f(8000, 0);
		ASSERT_TRUE(f.b);
		unsigned long bytes = ring_buffer_bytes_cpu(f.b, 0);
		struct ring_buffer_event *e = ring_buffer_lock_reserve(f.b, c.payload);
		if (!c.taken) {
			EXPECT_FALSE(e);
			EXPECT_EQ(ring_buffer_bytes_cpu(f.b, 0), bytes);
			continue;
		}
		ASSERT_TRUE(e);
		EXPECT_EQ(unsigned(e->type_len), c.type_len);
		if (!c.type_len)
			EXPECT_EQ(e->array[0], c.length_word);
		memset(ring_buffer_event_data(e), 0x5a, c.payload);
		ring_buffer_unlock_commit(f.b, e);
		EXPECT_EQ(ring_buffer_bytes_cpu(f.b, 0) - bytes, c.taken);
		EXPECT_EQ(rb_page_write(f.cpu()->tail_page), c.taken);
	}
}

OVTEST(ring_buffer, first_event_of_a_page_carries_the_page_stamp)
{
	rb_fixture f(8000, 0);
	ASSERT_TRUE(f.b);
	fake_ns = 123456789;
	ASSERT_EQ(f.write_id(1), 0);
	fake_ns += 1000;
	ASSERT_EQ(f.write_id(2), 0);
	struct buffer_page *p = f.cpu()->tail_page;
	EXPECT_EQ(p->page->time_stamp, 123456789ull);
	auto *first = rb_page_index(p, 0);
	auto *second = rb_page_index(p, 8);
	EXPECT_EQ(unsigned(first->time_delta), 0u);
	EXPECT_EQ(unsigned(second->time_delta), 1000u);
	u64 ts;
	struct ring_buffer_event *e = ring_buffer_consume(f.b, 0, &ts, nullptr);
	ASSERT_TRUE(e);
	EXPECT_EQ(ts, 123456789ull);
	e = ring_buffer_consume(f.b, 0, &ts, nullptr);
	ASSERT_TRUE(e);
	EXPECT_EQ(ts, 123457789ull);
}

OVTEST(ring_buffer, a_gap_too_wide_for_the_delta_gets_a_time_extend)
{
	struct {
		u64 gap;
		bool extend;
	} const cases[] = {{(1ull << 27) - 1, false}, {1ull << 27, true}, {(5ull << 27) + 7, true}};
	for (const auto &c : cases) {
		rb_fixture f(8000, 0);
		ASSERT_TRUE(f.b);
		fake_ns = 1000;
		ASSERT_EQ(f.write_id(1), 0);
		fake_ns += c.gap;
		ASSERT_EQ(f.write_id(2), 0);
		struct ring_buffer_event *second = rb_page_index(f.cpu()->tail_page, 8);
		if (c.extend) {
			EXPECT_EQ(unsigned(second->type_len), unsigned(RINGBUF_TYPE_TIME_EXTEND));
			EXPECT_EQ(ring_buffer_event_time_stamp(second), c.gap);
			struct ring_buffer_event *data = rb_page_index(f.cpu()->tail_page, 16);
			EXPECT_EQ(unsigned(data->time_delta), 0u);
			EXPECT_EQ(*static_cast<u32 *>(ring_buffer_event_data(second)), 2u);
		} else {
			EXPECT_EQ(unsigned(second->type_len), 1u);
			EXPECT_EQ(u64(second->time_delta), c.gap);
		}
		u64 ts;
		ring_buffer_consume(f.b, 0, nullptr, nullptr);
		struct ring_buffer_event *e = ring_buffer_consume(f.b, 0, &ts, nullptr);
		ASSERT_TRUE(e);
		EXPECT_EQ(ts, 1000 + c.gap);
		EXPECT_EQ(*static_cast<u32 *>(ring_buffer_event_data(e)), 2u);
	}
}

OVTEST(ring_buffer, absolute_stamps_precede_every_event_and_shrink_the_largest)
{
	rb_fixture f(8000, 0);
	ASSERT_TRUE(f.b);
	ring_buffer_set_time_stamp_abs(f.b, true);
	fake_ns = 77777;
	EXPECT_FALSE(ring_buffer_lock_reserve(f.b, 4061));
	struct ring_buffer_event *e = ring_buffer_lock_reserve(f.b, 4060);
	ASSERT_TRUE(e);
	EXPECT_EQ(unsigned(e->type_len), unsigned(RINGBUF_TYPE_TIME_STAMP));
	EXPECT_EQ(ring_buffer_event_time_stamp(e), 77777ull);
	EXPECT_EQ(ring_buffer_event_length(e), 4060u);
	ring_buffer_unlock_commit(f.b, e);
	// Its stamp, header and length word: 4076 of the 4084 bytes.
	EXPECT_EQ(rb_page_write(f.cpu()->tail_page), (unsigned long)(BUF_MAX_DATA_SIZE));
	u64 ts;
	ASSERT_TRUE(ring_buffer_consume(f.b, 0, &ts, nullptr));
	EXPECT_EQ(ts, 77777ull);
}

OVTEST(ring_buffer, an_event_past_the_page_end_leaves_padding_and_moves_on)
{
	struct {
		unsigned long last_payload; // after 35 events of 116 bytes (4060)
		unsigned padding_at;
		bool null_padding;
	} const cases[] = {
		{16, 4080, true}, // 4 bytes left: a null word
		{4, 4068, false}, // 16 left: a padding event over them
	};
	for (const auto &c : cases) {
		rb_fixture f(4 * 4096, 0);
		ASSERT_TRUE(f.b);
		struct buffer_page *first = f.cpu()->tail_page;
		for (u32 i = 0; i < 35; i++)
			ASSERT_EQ(f.write_id(i, 112), 0);
		ASSERT_EQ(f.write_id(35, c.last_payload), 0);
		ASSERT_EQ(rb_page_write(first), (unsigned long)(c.padding_at));
		unsigned long bytes = ring_buffer_bytes_cpu(f.b, 0);
		ASSERT_EQ(f.write_id(36, 112), 0);
		struct ring_buffer_event *pad = rb_page_index(first, c.padding_at);
		EXPECT_EQ(unsigned(pad->type_len), unsigned(RINGBUF_TYPE_PADDING));
		EXPECT_EQ(first->real_end, (unsigned long)(c.padding_at));
		EXPECT_EQ(rb_page_write(first), (unsigned long)(c.null_padding ? c.padding_at : BUF_PAGE_SIZE));
		if (c.null_padding) {
			EXPECT_EQ(unsigned(pad->time_delta), 0u);
			EXPECT_EQ(ring_buffer_bytes_cpu(f.b, 0) - bytes, 116ul);
		} else {
			EXPECT_EQ(unsigned(pad->time_delta), 1u);
			EXPECT_EQ(pad->array[0], u32(BUF_PAGE_SIZE - c.padding_at - 4));
			EXPECT_EQ(ring_buffer_bytes_cpu(f.b, 0) - bytes, 116ul + BUF_PAGE_SIZE - c.padding_at);
		}
		// The event went whole to the start of the next page.
		struct buffer_page *next = f.cpu()->tail_page;
		EXPECT_NE(next, first);
		EXPECT_EQ(rb_page_write(next), 116ul);
		EXPECT_EQ(*static_cast<u32 *>(ring_buffer_event_data(rb_page_index(next, 0))), 36u);
		// Readers step over the padding.
		for (u32 i = 0; i <= 36; i++) {
			struct ring_buffer_event *e = ring_buffer_consume(f.b, 0, nullptr, nullptr);
			ASSERT_TRUE(e);
			EXPECT_EQ(*static_cast<u32 *>(ring_buffer_event_data(e)), i);
		}
		EXPECT_FALSE(ring_buffer_consume(f.b, 0, nullptr, nullptr));
	}
}

OVTEST(ring_buffer, a_full_ring_drops_new_events_or_overwrites_old_pages)
{
	// Two pages of 35 events each; 80 events offered.
	struct {
		unsigned flags;
		unsigned long written, dropped, overrun, entries;
	} const cases[] = {
		{0, 70, 10, 0, 70},
		{RB_FL_OVERWRITE, 80, 0, 35, 45},
	};
	for (const auto &c : cases) {
		rb_fixture f(1, c.flags);
		ASSERT_TRUE(f.b);
		ASSERT_EQ(ring_buffer_nr_pages(f.b, 0), 2ul);
		unsigned long written = 0;
		for (u32 i = 0; i < 80; i++) {
			int r = f.write_id(i, 112);
			if (!r)
				written++;
			else
				EXPECT_EQ(r, -EBUSY);
		}
		EXPECT_EQ(written, c.written);
		EXPECT_EQ(ring_buffer_dropped_events_cpu(f.b, 0), c.dropped);
		EXPECT_EQ(ring_buffer_overrun_cpu(f.b, 0), c.overrun);
		EXPECT_EQ(ring_buffer_entries_cpu(f.b, 0), c.entries);
		// The oldest event left is the first of the oldest page kept.
		struct ring_buffer_event *e = ring_buffer_consume(f.b, 0, nullptr, nullptr);
		ASSERT_TRUE(e);
		EXPECT_EQ(*static_cast<u32 *>(ring_buffer_event_data(e)), u32(c.overrun));
	}
}

OVTEST(ring_buffer, discarding_the_newest_event_gives_all_its_bytes_back)
{
	// The newest event starts with a time extend: both go back.
	rb_fixture f(8000, 0);
	ASSERT_TRUE(f.b);
	fake_ns = 10;
	ASSERT_EQ(f.write_id(1), 0);
	unsigned long bytes = ring_buffer_bytes_cpu(f.b, 0);
	unsigned long write = rb_page_write(f.cpu()->tail_page);
	fake_ns += 1ull << 28;
	struct ring_buffer_event *e = ring_buffer_lock_reserve(f.b, 4);
	ASSERT_TRUE(e);
	ASSERT_EQ(unsigned(e->type_len), unsigned(RINGBUF_TYPE_TIME_EXTEND));
	ring_buffer_discard_commit(f.b, e);
	EXPECT_EQ(ring_buffer_bytes_cpu(f.b, 0), bytes);
	EXPECT_EQ(rb_page_write(f.cpu()->tail_page), write);
	// And again: nothing creeps up.
	for (int i = 0; i < 3; i++) {
		fake_ns += 1ull << 28;
		e = ring_buffer_lock_reserve(f.b, 4);
		ASSERT_TRUE(e);
		ring_buffer_discard_commit(f.b, e);
	}
	EXPECT_EQ(ring_buffer_bytes_cpu(f.b, 0), bytes);
	EXPECT_EQ(ring_buffer_entries_cpu(f.b, 0), 1ul);
	// The next event still reads its own time right.
	fake_ns += 500;
	ASSERT_EQ(f.write_id(2), 0);
	u64 ts;
	ring_buffer_consume(f.b, 0, nullptr, nullptr);
	ASSERT_TRUE(ring_buffer_consume(f.b, 0, &ts, nullptr));
	EXPECT_EQ(ts, fake_ns);
}

OVTEST(ring_buffer, the_event_after_a_discard_that_gave_space_back_says_its_time_whole)
{
	// The discarded event's stamp is gone with it: the next one on the
	// page carries an absolute stamp, the one after a plain delta again.
	struct {
		u64 gap; // before the discarded event
		bool extend;
	} const cases[] = {{300, false}, {1ull << 28, true}};
	for (const auto &c : cases) {
		rb_fixture f(8000, 0);
		ASSERT_TRUE(f.b);
		fake_ns = 5000;
		ASSERT_EQ(f.write_id(1), 0);
		fake_ns += c.gap;
		struct ring_buffer_event *e = ring_buffer_lock_reserve(f.b, 4);
		ASSERT_TRUE(e);
		EXPECT_EQ(e->type_len == RINGBUF_TYPE_TIME_EXTEND, c.extend);
		ring_buffer_discard_commit(f.b, e);
		EXPECT_EQ(rb_page_write(f.cpu()->tail_page), 8ul);
		fake_ns += 40;
		u64 t2 = fake_ns;
		ASSERT_EQ(f.write_id(2), 0);
		fake_ns += 60;
		ASSERT_EQ(f.write_id(3), 0);
		struct buffer_page *p = f.cpu()->tail_page;
		struct ring_buffer_event *stamp = rb_page_index(p, 8);
		EXPECT_EQ(unsigned(stamp->type_len), unsigned(RINGBUF_TYPE_TIME_STAMP));
		EXPECT_EQ(ring_buffer_event_time_stamp(stamp), t2);
		EXPECT_EQ(unsigned(rb_page_index(p, 16)->time_delta), 0u);
		struct ring_buffer_event *third = rb_page_index(p, 24);
		EXPECT_EQ(unsigned(third->type_len), 1u);
		EXPECT_EQ(unsigned(third->time_delta), 60u);
		u64 ts[3];
		for (u32 i = 0; i < 3; i++) {
			e = ring_buffer_consume(f.b, 0, &ts[i], nullptr);
			ASSERT_TRUE(e);
			EXPECT_EQ(*static_cast<u32 *>(ring_buffer_event_data(e)), i + 1);
		}
		EXPECT_EQ(ts[0], 5000ull);
		EXPECT_EQ(ts[1], t2);
		EXPECT_EQ(ts[2], t2 + 60);
	}
}

OVTEST(ring_buffer, an_interrupting_writer_lands_after_the_open_event_and_is_published_with_it)
{
	// A writer between another one's reserve and commit: its event follows
	// the open one on the page, in time order, and readers see neither
	// until the outer writer commits.
	rb_fixture f(8000, 0);
	ASSERT_TRUE(f.b);
	fake_ns = 1000;
	ASSERT_EQ(f.write_id(1), 0);
	fake_ns = 2000;
	struct ring_buffer_event *outer = ring_buffer_lock_reserve(f.b, 4);
	ASSERT_TRUE(outer);
	*static_cast<u32 *>(ring_buffer_event_data(outer)) = 2;
	struct buffer_page *p = f.cpu()->tail_page;
	unsigned long committed = rb_page_commit(p);
	__preempt_count_add(HARDIRQ_OFFSET);
	fake_ns = 2500;
	int r = f.write_id(3);
	__preempt_count_sub(HARDIRQ_OFFSET);
	ASSERT_EQ(r, 0);
	EXPECT_EQ(rb_page_commit(p), committed);
	EXPECT_EQ(rb_page_index(p, 16)->time_delta, 500u);
	fake_ns = 3000;
	ring_buffer_unlock_commit(f.b, outer);
	EXPECT_EQ(rb_page_commit(p), 24ul);
	EXPECT_EQ(local_read(&f.cpu()->committing), 0l);
	const u64 want[] = {1000, 2000, 2500};
	for (u32 i = 0; i < 3; i++) {
		u64 ts;
		struct ring_buffer_event *e = ring_buffer_consume(f.b, 0, &ts, nullptr);
		ASSERT_TRUE(e);
		EXPECT_EQ(*static_cast<u32 *>(ring_buffer_event_data(e)), i + 1);
		EXPECT_EQ(ts, want[i]);
	}
	EXPECT_FALSE(ring_buffer_consume(f.b, 0, nullptr, nullptr));
}

namespace {

constinit int clock_calls, clock_calls_masked;

u64 masked_clock(void)
{
	clock_calls++;
	if (irqs_disabled())
		clock_calls_masked++;
	return fake_ns += 10;
}

} // namespace

OVTEST(ring_buffer, a_reservation_masks_interrupts_and_gives_them_back)
{
	// No interrupt comes inside a reservation: it runs with interrupts
	// masked (the clock sees them so), and the caller's state is back
	// after the reserve and after the commit, whichever it was.
	const bool states[] = {true, false};
	for (bool enabled : states) {
		rb_fixture f(8000, 0);
		ASSERT_TRUE(f.b);
		ring_buffer_set_clock(f.b, masked_clock);
		clock_calls = clock_calls_masked = 0;
		unsigned long flags = arch_local_irq_save();
		if (enabled)
			arch_local_irq_enable();
		struct ring_buffer_event *e = ring_buffer_lock_reserve(f.b, 4);
		bool after_reserve = irqs_disabled();
		if (e)
			ring_buffer_unlock_commit(f.b, e);
		bool after_commit = irqs_disabled();
		int w = ring_buffer_write(f.b, 4, "abcd");
		bool after_write = irqs_disabled();
		arch_local_irq_restore(flags);
		ASSERT_TRUE(e);
		EXPECT_EQ(w, 0);
		EXPECT_EQ(after_reserve, !enabled);
		EXPECT_EQ(after_commit, !enabled);
		EXPECT_EQ(after_write, !enabled);
		EXPECT_EQ(clock_calls, 2);
		EXPECT_EQ(clock_calls_masked, 2);
		EXPECT_EQ(ring_buffer_entries(f.b), 2ul);
	}
}

OVTEST(ring_buffer, discarding_an_event_another_one_followed_leaves_padding)
{
	rb_fixture f(8000, 0);
	ASSERT_TRUE(f.b);
	struct ring_buffer_event *outer = ring_buffer_lock_reserve(f.b, 8);
	ASSERT_TRUE(outer);
	// An interrupt writes while the outer event is open.
	__preempt_count_add(HARDIRQ_OFFSET);
	int r = f.write_id(7);
	__preempt_count_sub(HARDIRQ_OFFSET);
	ASSERT_EQ(r, 0);
	ring_buffer_discard_commit(f.b, outer);
	EXPECT_EQ(unsigned(outer->type_len), unsigned(RINGBUF_TYPE_PADDING));
	EXPECT_EQ(outer->array[0], 12u);
	EXPECT_EQ(ring_buffer_bytes_cpu(f.b, 0), 16ul + 8);
	EXPECT_EQ(ring_buffer_entries_cpu(f.b, 0), 1ul);
	struct ring_buffer_event *e = ring_buffer_consume(f.b, 0, nullptr, nullptr);
	ASSERT_TRUE(e);
	EXPECT_EQ(*static_cast<u32 *>(ring_buffer_event_data(e)), 7u);
	EXPECT_FALSE(ring_buffer_consume(f.b, 0, nullptr, nullptr));
}

OVTEST(ring_buffer, recursion_in_one_context_gets_one_transition_unless_nested)
{
	rb_fixture f(8000, 0);
	ASSERT_TRUE(f.b);
	struct ring_buffer_event *a = ring_buffer_lock_reserve(f.b, 4);
	ASSERT_TRUE(a);
	struct ring_buffer_event *b = ring_buffer_lock_reserve(f.b, 4);
	ASSERT_TRUE(b);
	EXPECT_FALSE(ring_buffer_lock_reserve(f.b, 4));
	EXPECT_EQ(ring_buffer_write(f.b, 4, "abcd"), -EBUSY);
	ring_buffer_nest_start(f.b);
	struct ring_buffer_event *c = ring_buffer_lock_reserve(f.b, 4);
	EXPECT_TRUE(c);
	if (c)
		ring_buffer_unlock_commit(f.b, c);
	ring_buffer_nest_end(f.b);
	ring_buffer_unlock_commit(f.b, b);
	ring_buffer_unlock_commit(f.b, a);
	EXPECT_EQ(f.cpu()->current_context, 0u);
	EXPECT_EQ(ring_buffer_entries_cpu(f.b, 0), c ? 3ul : 2ul);
	// Every bit came back: a fresh writer gets in.
	EXPECT_EQ(f.write_id(1), 0);
	// NMI context is refused and leaves no trace, even with an event open.
	struct ring_buffer_event *d = ring_buffer_lock_reserve(f.b, 4);
	ASSERT_TRUE(d);
	unsigned int ctx = f.cpu()->current_context;
	unsigned long bytes = ring_buffer_bytes_cpu(f.b, 0);
	__preempt_count_add(NMI_OFFSET);
	struct ring_buffer_event *n = ring_buffer_lock_reserve(f.b, 4);
	int w = ring_buffer_write(f.b, 4, "abcd");
	__preempt_count_sub(NMI_OFFSET);
	EXPECT_FALSE(n);
	EXPECT_EQ(w, -EBUSY);
	EXPECT_EQ(f.cpu()->current_context, ctx);
	EXPECT_EQ(local_read(&f.cpu()->committing), 1l);
	EXPECT_EQ(ring_buffer_bytes_cpu(f.b, 0), bytes);
	ring_buffer_unlock_commit(f.b, d);
	EXPECT_EQ(f.cpu()->current_context, 0u);
}

OVTEST(ring_buffer, refusals_of_a_switched_off_buffer)
{
	rb_fixture f(8000, 0);
	ASSERT_TRUE(f.b);
	ring_buffer_record_off(f.b);
	EXPECT_FALSE(ring_buffer_record_is_set_on(f.b));
	EXPECT_EQ(f.write_id(1), -EBUSY);
	ring_buffer_record_disable(f.b);
	ring_buffer_record_on(f.b);
	// A nested disable outlives the switch.
	EXPECT_TRUE(ring_buffer_record_is_set_on(f.b));
	EXPECT_FALSE(ring_buffer_record_is_on(f.b));
	EXPECT_EQ(f.write_id(1), -EBUSY);
	ring_buffer_record_enable(f.b);
	ring_buffer_record_disable_cpu(f.b, 0);
	EXPECT_EQ(f.write_id(1), -EBUSY);
	ring_buffer_record_enable_cpu(f.b, 0);
	EXPECT_EQ(f.write_id(1), 0);
	EXPECT_EQ(ring_buffer_entries(f.b), 1ul);
	// CPUs outside the mask.
	EXPECT_EQ(ring_buffer_size(f.b, 1), 0ul);
	EXPECT_EQ(ring_buffer_entries_cpu(f.b, 1), 0ul);
	EXPECT_TRUE(ring_buffer_empty_cpu(f.b, 1));
	EXPECT_FALSE(ring_buffer_consume(f.b, 1, nullptr, nullptr));
	EXPECT_FALSE(ring_buffer_read_prepare(f.b, 1, GFP_KERNEL));
	EXPECT_EQ(PTR_ERR(ring_buffer_alloc_read_page(f.b, 1)), long(-ENODEV));
	EXPECT_EQ(ring_buffer_wait(f.b, 1, 0), -ENODEV);
}

OVTEST(ring_buffer, resize_keeps_two_pages_at_least_and_waits_for_iterators)
{
	rb_fixture f(5 * BUF_PAGE_SIZE, RB_FL_OVERWRITE);
	ASSERT_TRUE(f.b);
	EXPECT_EQ(ring_buffer_nr_pages(f.b, 0), 5ul);
	for (u32 i = 0; i < 100; i++)
		ASSERT_EQ(f.write_id(i, 112), 0);
	EXPECT_EQ(ring_buffer_resize(f.b, 1, -1), 0);
	EXPECT_EQ(ring_buffer_nr_pages(f.b, 0), 2ul);
	EXPECT_EQ(ring_buffer_size(f.b, 0), 2ul * BUF_PAGE_SIZE);
	EXPECT_EQ(rbtest::ring_pages(f.cpu()), 2ul);
	// What is left reads in order and ends with the newest event.
	u32 last = 0;
	unsigned long n = 0;
	while (struct ring_buffer_event *e = ring_buffer_consume(f.b, 0, nullptr, nullptr)) {
		u32 id = *static_cast<u32 *>(ring_buffer_event_data(e));
		if (n)
			EXPECT_GT(id, last);
		last = id;
		n++;
	}
	EXPECT_EQ(last, 99u);
	EXPECT_EQ(n + ring_buffer_overrun_cpu(f.b, 0), 100ul);

	struct ring_buffer_iter *it = ring_buffer_read_prepare(f.b, 0, GFP_KERNEL);
	ASSERT_TRUE(it);
	EXPECT_EQ(ring_buffer_resize(f.b, 6 * BUF_PAGE_SIZE, -1), -EBUSY);
	EXPECT_EQ(ring_buffer_nr_pages(f.b, 0), 2ul);
	ring_buffer_read_finish(it);
	EXPECT_EQ(ring_buffer_resize(f.b, 6 * BUF_PAGE_SIZE, 0), 0);
	EXPECT_EQ(ring_buffer_nr_pages(f.b, 0), 6ul);
	EXPECT_EQ(rbtest::ring_pages(f.cpu()), 6ul);
	unsigned long overrun = ring_buffer_overrun_cpu(f.b, 0);
	for (u32 i = 0; i < 6 * 35; i++)
		ASSERT_EQ(f.write_id(i, 112), 0);
	EXPECT_EQ(ring_buffer_overrun_cpu(f.b, 0), overrun);
	EXPECT_EQ(ring_buffer_entries_cpu(f.b, 0), 6ul * 35);
	EXPECT_TRUE(ring_buffer_record_is_on(f.b));
}

OVTEST(ring_buffer, reset_empties_every_count)
{
	rb_fixture f(1, RB_FL_OVERWRITE);
	ASSERT_TRUE(f.b);
	for (u32 i = 0; i < 80; i++)
		f.write_id(i, 112);
	ring_buffer_consume(f.b, 0, nullptr, nullptr);
	ring_buffer_reset(f.b);
	EXPECT_TRUE(ring_buffer_empty(f.b));
	EXPECT_EQ(ring_buffer_entries(f.b), 0ul);
	EXPECT_EQ(ring_buffer_overruns(f.b), 0ul);
	EXPECT_EQ(ring_buffer_bytes_cpu(f.b, 0), 0ul);
	EXPECT_EQ(f.write_id(5), 0);
	struct ring_buffer_event *e = ring_buffer_consume(f.b, 0, nullptr, nullptr);
	ASSERT_TRUE(e);
	EXPECT_EQ(*static_cast<u32 *>(ring_buffer_event_data(e)), 5u);
}

// A buffer is an instance of the hot-plug preparation state from its
// making to its freeing; a processor prepared without its buffer gets
// one (the least, none other having any), ready for writers, and one
// that cannot be had is refused and stays out of the buffer.
OVTEST(ring_buffer, a_prepared_processor_gets_its_buffer)
{
	EXPECT_EQ(trace_rb_hotplug_init(), 0);
	// Registered once, under its name.
	EXPECT_EQ(cpuhp_setup_state_multi(CPUHP_TRACE_RB_PREPARE, "trace/RB:preapre", trace_rb_cpu_prepare, nullptr),
		  -EBUSY);
	rb_fixture f(8 * BUF_PAGE_SIZE, RB_FL_OVERWRITE);
	ASSERT_TRUE(f.b);
	EXPECT_FALSE(hlist_unhashed(&f.b->node));
	// Prepared again with its buffer there: nothing changes.
	struct ring_buffer_per_cpu *had = f.cpu();
	EXPECT_EQ(trace_rb_cpu_prepare(0, &f.b->node), 0);
	EXPECT_TRUE(f.cpu() == had);

	// The processor's buffer gone, as if it had never come up.
	f.b->cpumask &= ~1UL;
	ovrin::rb::free_cpu_buffer(f.b->buffers[0]);
	f.b->buffers[0] = nullptr;
	ovtest_capture_start();
	stub_slab_fail_next(1);
	EXPECT_EQ(trace_rb_cpu_prepare(0, &f.b->node), -ENOMEM);
	stub_slab_fail_next(0);
	ovtest_capture_stop();
	EXPECT_LOGGED("failed to allocate ring buffer on CPU 0");
	EXPECT_FALSE(f.b->cpumask & 1);
	EXPECT_EQ(trace_rb_cpu_prepare(0, &f.b->node), 0);
	ASSERT_TRUE(f.b->cpumask & 1);
	EXPECT_EQ(ring_buffer_nr_pages(f.b, 0), 2ul);
	EXPECT_EQ(f.write_id(7), 0);
	struct ring_buffer_event *e = ring_buffer_consume(f.b, 0, nullptr, nullptr);
	ASSERT_TRUE(e);
	EXPECT_EQ(*static_cast<u32 *>(ring_buffer_event_data(e)), 7u);
}
