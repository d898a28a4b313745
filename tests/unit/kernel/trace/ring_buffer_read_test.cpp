// The trace ring buffer, reader side: consuming across a lapped ring,
// whole-page reads by exchange and by copy with their lost-event marks,
// and iterators whose page is overwritten under them.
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
