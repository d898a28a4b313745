// The trace ring buffer, reader side: consuming across a lapped ring,
// whole-page reads by exchange and by copy with their lost-event marks,
// iterators whose page is overwritten under them, time extends and
// the padding that ends a page.
#include "ovtest.h"

#include <ovrin/err.h>
#include <ovrin/gfp.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/string.h>

#include "rb_fixture.h"

using namespace rbtest;

namespace {

u32 id_of(struct ring_buffer_event *e)
{
	return *static_cast<u32 *>(ring_buffer_event_data(e));
}

// The id of the first event on a page handed out by a page read.
u32 first_id(struct buffer_data_page *page)
{
	auto *e = reinterpret_cast<struct ring_buffer_event *>(page->data);
	return id_of(e);
}

} // namespace

OVTEST(ring_buffer_read, consuming_an_empty_buffer_then_one_event)
{
	rb_fixture f(8000, 0);
	ASSERT_TRUE(f.b);
	EXPECT_TRUE(ring_buffer_empty(f.b));
	EXPECT_FALSE(ring_buffer_consume(f.b, 0, nullptr, nullptr));
	EXPECT_FALSE(ring_buffer_peek(f.b, 0, nullptr, nullptr));
	fake_ns = 5555;
	ASSERT_EQ(f.write_id(9), 0);
	EXPECT_FALSE(ring_buffer_empty(f.b));
	u64 ts = 0;
	unsigned long lost = 99;
	struct ring_buffer_event *e = ring_buffer_peek(f.b, 0, &ts, &lost);
	ASSERT_TRUE(e);
	e = ring_buffer_consume(f.b, 0, &ts, &lost);
	ASSERT_TRUE(e);
	EXPECT_EQ(id_of(e), 9u);
	EXPECT_EQ(ts, 5555ull);
	EXPECT_EQ(lost, 0ul);
	EXPECT_FALSE(ring_buffer_consume(f.b, 0, nullptr, nullptr));
	EXPECT_TRUE(ring_buffer_empty(f.b));
	EXPECT_EQ(ring_buffer_read_events_cpu(f.b, 0), 1ul);
}

OVTEST(ring_buffer_read, a_lapped_reader_hears_of_the_lost_page_once)
{
	rb_fixture f(1, RB_FL_OVERWRITE);
	ASSERT_TRUE(f.b);
	for (u32 i = 0; i < 80; i++)
		ASSERT_EQ(f.write_id(i, 112), 0);
	unsigned long lost = 0;
	struct ring_buffer_event *e = ring_buffer_consume(f.b, 0, nullptr, &lost);
	ASSERT_TRUE(e);
	EXPECT_EQ(id_of(e), 35u);
	EXPECT_EQ(lost, 35ul);
	e = ring_buffer_consume(f.b, 0, nullptr, &lost);
	ASSERT_TRUE(e);
	EXPECT_EQ(lost, 0ul);
}

OVTEST(ring_buffer_read, a_whole_untouched_page_is_exchanged)
{
	rb_fixture f(1, 0);
	ASSERT_TRUE(f.b);
	for (u32 i = 0; i < 40; i++)
		ASSERT_EQ(f.write_id(i, 112), 0);
	void *page = ring_buffer_alloc_read_page(f.b, 0);
	ASSERT_TRUE(!IS_ERR(page));
	void *mine = page;
	ASSERT_EQ(ring_buffer_read_page(f.b, &page, 4096, 0, 1), 0);
	EXPECT_NE(page, mine);
	auto *dp = static_cast<struct buffer_data_page *>(page);
	// The padding after the last event is not part of the data.
	EXPECT_EQ(dp->commit, 35l * 116);
	EXPECT_EQ(first_id(dp), 0u);
	EXPECT_EQ(dp->time_stamp, 1000ull);
	EXPECT_EQ(ring_buffer_read_events_cpu(f.b, 0), 35ul);
	EXPECT_EQ(ring_buffer_entries_cpu(f.b, 0), 5ul);
	ring_buffer_free_read_page(f.b, 0, page);
}

OVTEST(ring_buffer_read, a_partly_read_page_is_copied_from_offset_zero)
{
	rb_fixture f(1, 0);
	ASSERT_TRUE(f.b);
	for (u32 i = 0; i < 40; i++)
		ASSERT_EQ(f.write_id(i, 112), 0);
	ASSERT_TRUE(ring_buffer_consume(f.b, 0, nullptr, nullptr));
	void *page = ring_buffer_alloc_read_page(f.b, 0);
	ASSERT_TRUE(!IS_ERR(page));
	void *mine = page;
	// Room for three events and a bit: three are copied, whole.
	ASSERT_EQ(ring_buffer_read_page(f.b, &page, BUF_PAGE_HDR_SIZE + 3 * 116 + 100, 0, 0), 0);
	EXPECT_EQ(page, mine);
	auto *dp = static_cast<struct buffer_data_page *>(page);
	EXPECT_EQ(dp->commit, 3l * 116);
	EXPECT_EQ(first_id(dp), 1u);
	EXPECT_EQ(dp->data[3 * 116], 0);
	struct ring_buffer_event *e = ring_buffer_consume(f.b, 0, nullptr, nullptr);
	ASSERT_TRUE(e);
	EXPECT_EQ(id_of(e), 4u);
	// Too small for the next event: nothing moves.
	EXPECT_EQ(ring_buffer_read_page(f.b, &page, BUF_PAGE_HDR_SIZE + 100, 0, 0), -1);
	e = ring_buffer_peek(f.b, 0, nullptr, nullptr);
	ASSERT_TRUE(e);
	EXPECT_EQ(id_of(e), 5u);
	ring_buffer_free_read_page(f.b, 0, page);
}

OVTEST(ring_buffer_read, a_full_page_is_refused_while_the_writer_is_on_it)
{
	rb_fixture f(1, 0);
	ASSERT_TRUE(f.b);
	for (u32 i = 0; i < 3; i++)
		ASSERT_EQ(f.write_id(i), 0);
	void *page = ring_buffer_alloc_read_page(f.b, 0);
	ASSERT_TRUE(!IS_ERR(page));
	EXPECT_EQ(ring_buffer_read_page(f.b, &page, 4096, 0, 1), -1);
	EXPECT_EQ(ring_buffer_entries_cpu(f.b, 0), 3ul);
	// Without the flag the events come by copy.
	ASSERT_EQ(ring_buffer_read_page(f.b, &page, 4096, 0, 0), 0);
	EXPECT_EQ(static_cast<struct buffer_data_page *>(page)->commit, 3l * 8);
	EXPECT_EQ(ring_buffer_entries_cpu(f.b, 0), 0ul);
	ring_buffer_free_read_page(f.b, 0, page);
}

OVTEST(ring_buffer_read, lost_events_mark_the_page_and_the_count_follows_when_room)
{
	struct {
		unsigned long payload;
		unsigned events;
		unsigned long lost;
		unsigned long data;
		bool stored;
	} const cases[] = {
		// 35 events of 116 bytes leave 24 free: the count is stored.
		{112, 80, 35, 35 * 116, true},
		// A page filled to the last byte: only the mark.
		{4076, 3, 1, 4084, false},
	};
	for (const auto &c : cases) {
		rb_fixture f(1, RB_FL_OVERWRITE);
		ASSERT_TRUE(f.b);
		for (u32 i = 0; i < c.events; i++)
			ASSERT_EQ(f.write_id(i, c.payload), 0);
		void *page = ring_buffer_alloc_read_page(f.b, 0);
		ASSERT_TRUE(!IS_ERR(page));
		ASSERT_EQ(ring_buffer_read_page(f.b, &page, 4096, 0, 0), 0);
		auto *dp = static_cast<struct buffer_data_page *>(page);
		unsigned long commit = (unsigned long)(dp->commit);
		EXPECT_TRUE(commit & RB_MISSED_EVENTS);
		EXPECT_EQ(!!(commit & RB_MISSED_STORED), c.stored);
		EXPECT_EQ(commit & ~RB_MISSED_FLAGS, c.data);
		if (c.stored) {
			u32 stored;
			memcpy(&stored, dp->data + c.data, sizeof stored);
			EXPECT_EQ(stored, u32(c.lost));
		}
		ring_buffer_free_read_page(f.b, 0, page);
	}
}

OVTEST(ring_buffer_read, iterators_walk_without_consuming)
{
	rb_fixture f(3 * BUF_PAGE_SIZE, 0);
	ASSERT_TRUE(f.b);
	for (u32 i = 0; i < 50; i++) {
		fake_ns += 10;
		ASSERT_EQ(f.write_id(i, 112), 0);
	}
	struct ring_buffer_iter *it = ring_buffer_read_prepare(f.b, 0, GFP_KERNEL);
	ASSERT_TRUE(it);
	ring_buffer_read_prepare_sync();
	ring_buffer_read_start(it);
	u32 n = 0;
	u64 ts;
	while (struct ring_buffer_event *e = ring_buffer_iter_peek(it, &ts)) {
		EXPECT_EQ(id_of(e), n);
		EXPECT_EQ(ts, 1000ull + 10 * (n + 1));
		ring_buffer_iter_advance(it);
		n++;
	}
	EXPECT_EQ(n, 50u);
	EXPECT_TRUE(ring_buffer_iter_empty(it));
	EXPECT_FALSE(ring_buffer_iter_dropped(it));
	ring_buffer_read_finish(it);
	EXPECT_EQ(ring_buffer_entries_cpu(f.b, 0), 50ul);
}

OVTEST(ring_buffer_read, an_iterator_whose_page_is_overwritten_restarts_it)
{
	rb_fixture f(1, RB_FL_OVERWRITE);
	ASSERT_TRUE(f.b);
	for (u32 i = 0; i < 3; i++)
		ASSERT_EQ(f.write_id(i, 112), 0);
	struct ring_buffer_iter *it = ring_buffer_read_prepare(f.b, 0, GFP_KERNEL);
	ASSERT_TRUE(it);
	ring_buffer_read_start(it);
	struct ring_buffer_event *e = ring_buffer_iter_peek(it, nullptr);
	ASSERT_TRUE(e);
	EXPECT_EQ(id_of(e), 0u);
	ring_buffer_iter_advance(it);
	// The writer goes round the ring and starts the iterator's page over.
	fake_ns += 100000;
	for (u32 i = 3; i < 35 + 35 + 2; i++)
		ASSERT_EQ(f.write_id(i, 112), 0);
	e = ring_buffer_iter_peek(it, nullptr);
	ASSERT_TRUE(e);
	EXPECT_EQ(id_of(e), 70u);
	EXPECT_TRUE(ring_buffer_iter_dropped(it));
	EXPECT_FALSE(ring_buffer_iter_dropped(it));
	ring_buffer_read_finish(it);
}

OVTEST(ring_buffer_read, dirty_pages_and_the_oldest_stamp)
{
	rb_fixture f(4 * BUF_PAGE_SIZE, 0);
	ASSERT_TRUE(f.b);
	fake_ns = 4242;
	for (u32 i = 0; i < 80; i++)
		ASSERT_EQ(f.write_id(i, 112), 0);
	EXPECT_EQ(ring_buffer_nr_dirty_pages(f.b, 0), size_t(2));
	EXPECT_EQ(ring_buffer_oldest_event_ts(f.b, 0), 4242ull);
	ASSERT_TRUE(ring_buffer_consume(f.b, 0, nullptr, nullptr));
	EXPECT_EQ(ring_buffer_nr_dirty_pages(f.b, 0), size_t(1));
}

OVTEST(ring_buffer_read, a_copied_page_holds_the_event_after_a_time_extend_once)
{
	// Events 1, 2, 3 of 8 bytes each; 2 follows a gap the 27-bit delta
	// cannot hold, so an 8-byte extend stamps it.  Read by copy with
	// room for everything, and with room for 1 and the stamped 2 only.
	struct {
		size_t room;
		unsigned long first, second;
	} const cases[] = {
		{4096, 32, 0},
		{BUF_PAGE_HDR_SIZE + 24, 24, 8},
	};
	for (const auto &c : cases) {
		rb_fixture f(1, 0);
		ASSERT_TRUE(f.b);
		ASSERT_EQ(f.write_id(1), 0);
		fake_ns += (1ull << 27) + 5;
		ASSERT_EQ(f.write_id(2), 0);
		fake_ns += 10;
		ASSERT_EQ(f.write_id(3), 0);
		void *page = ring_buffer_alloc_read_page(f.b, 0);
		ASSERT_TRUE(!IS_ERR(page));
		u32 ids[8] = {};
		unsigned n = 0, extends = 0;
		const unsigned long reads[2] = {c.first, c.second};
		for (unsigned long expect : reads) {
			if (!expect) {
				EXPECT_EQ(ring_buffer_read_page(f.b, &page, c.room, 0, 0), -1);
				continue;
			}
			ASSERT_EQ(ring_buffer_read_page(f.b, &page, c.room, 0, 0), 0);
			auto *dp = static_cast<struct buffer_data_page *>(page);
			unsigned long commit = (unsigned long)(dp->commit) & ~RB_MISSED_FLAGS;
			EXPECT_EQ(commit, expect);
			for (unsigned long at = 0; at + 8 <= commit && n < 8; at += 8) {
				auto *e = reinterpret_cast<struct ring_buffer_event *>(dp->data + at);
				if (e->type_len == RINGBUF_TYPE_TIME_EXTEND)
					extends++;
				else
					ids[n++] = id_of(e);
			}
		}
		EXPECT_EQ(n, 3u);
		EXPECT_EQ(extends, 1u);
		EXPECT_EQ(ids[0], 1u);
		EXPECT_EQ(ids[1], 2u);
		EXPECT_EQ(ids[2], 3u);
		EXPECT_EQ(ring_buffer_read_events_cpu(f.b, 0), 3ul);
		EXPECT_TRUE(ring_buffer_empty(f.b));
		ring_buffer_free_read_page(f.b, 0, page);
	}
}

OVTEST(ring_buffer_read, an_exchanged_page_ends_before_its_padding_after_refusals)
{
	// 35 events of 116 bytes fill a page but for 24 bytes of padding.
	// The ring full, a refused event pads the last page and the next
	// refused one starts right at its end.
	rb_fixture f(1, 0);
	ASSERT_TRUE(f.b);
	u32 written = 0;
	while (f.write_id(written, 112) == 0)
		ASSERT_TRUE(++written < 1000);
	ASSERT_EQ(written % 35, 0u);
	EXPECT_NE(f.write_id(written, 112), 0);
	void *page = ring_buffer_alloc_read_page(f.b, 0);
	ASSERT_TRUE(!IS_ERR(page));
	ASSERT_EQ(ring_buffer_read_page(f.b, &page, 4096, 0, 1), 0);
	EXPECT_EQ(static_cast<struct buffer_data_page *>(page)->commit, 35l * 116);
	// Room again: the writer leaves the refused-on page for the free one.
	ASSERT_EQ(f.write_id(written, 112), 0);
	unsigned pages = 1;
	while (ring_buffer_read_page(f.b, &page, 4096, 0, 1) == 0) {
		auto *dp = static_cast<struct buffer_data_page *>(page);
		EXPECT_EQ(dp->commit, 35l * 116);
		EXPECT_EQ(first_id(dp), pages * 35);
		pages++;
	}
	EXPECT_EQ(pages * 35, written);
	ring_buffer_free_read_page(f.b, 0, page);
}

// With absolute stamps every event says its whole time, but a page is
// still stamped with the time of the event that began it: the page a
// reader takes whole, and the oldest stamp once that page is gone.
OVTEST(ring_buffer_read, absolute_stamps_stamp_each_page_with_its_first_event)
{
	rb_fixture f(4 * BUF_PAGE_SIZE, 0);
	ASSERT_TRUE(f.b);
	ring_buffer_set_time_stamp_abs(f.b, true);
	const u64 start = 5000000;
	struct buffer_page *first = f.cpu()->tail_page;
	u32 n = 0;
	for (; f.cpu()->tail_page == first; n++) {
		fake_ns = start + 1000 * n;
		ASSERT_EQ(f.write_id(n, 112), 0);
	}
	// Event n - 1 began the second page.
	EXPECT_EQ(ring_buffer_oldest_event_ts(f.b, 0), start);
	void *page = ring_buffer_alloc_read_page(f.b, 0);
	ASSERT_TRUE(!IS_ERR(page));
	ASSERT_EQ(ring_buffer_read_page(f.b, &page, 4096, 0, 1), 0);
	auto *dp = static_cast<struct buffer_data_page *>(page);
	EXPECT_EQ(dp->time_stamp, start);
	EXPECT_EQ(ring_buffer_oldest_event_ts(f.b, 0), start + 1000 * (n - 1));
	u64 ts = 0;
	struct ring_buffer_event *e = ring_buffer_consume(f.b, 0, &ts, nullptr);
	ASSERT_TRUE(e);
	EXPECT_EQ(id_of(e), n - 1);
	EXPECT_EQ(ts, start + 1000 * (n - 1));
	ring_buffer_free_read_page(f.b, 0, page);
}
