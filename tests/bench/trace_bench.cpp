// The trace ring buffer's hot paths: a writer's reserve and commit of a
// small record, and a reader taking a whole page by exchange.
#include "bench.h"

#include <ovrin/err.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/trace_clock.h>

namespace {

u64 bench_clock_ns;

// A clock that moves a little per event, as a real one would.
u64 bench_clock(void)
{
	return bench_clock_ns += 100;
}

} // namespace

OVTEST(bench, trace_ring_buffer_reserve_commit)
{
	// Large enough that no page is overwritten while measuring.
	struct trace_buffer *b = ring_buffer_alloc(64 * 4096, RB_FL_OVERWRITE);
	ASSERT_TRUE(b);
	ring_buffer_set_clock(b, bench_clock);
	constexpr unsigned n = 4000;
	for (unsigned i = 0; i < 16; i++) {
		struct ring_buffer_event *e = ring_buffer_lock_reserve(b, 16);
		ring_buffer_unlock_commit(b, e);
	}
	ovbench_start();
	for (unsigned i = 0; i < n; i++) {
		struct ring_buffer_event *e = ring_buffer_lock_reserve(b, 16);
		u32 *p = static_cast<u32 *>(ring_buffer_event_data(e));
		p[0] = i;
		p[3] = i;
		ring_buffer_unlock_commit(b, e);
	}
	ovbench_stop("trace.rb_reserve_commit16", n, "event");
	EXPECT_EQ(ring_buffer_entries(b), (unsigned long)(n + 16));

	// Whole pages out by exchange: each read swaps the head page out.
	void *page = ring_buffer_alloc_read_page(b, 0);
	ASSERT_TRUE(!IS_ERR(page));
	constexpr unsigned pages = 16;
	unsigned got = 0;
	ovbench_start();
	for (unsigned i = 0; i < pages; i++)
		got += ring_buffer_read_page(b, &page, 4096, 0, 1) == 0;
	ovbench_stop("trace.rb_read_page_swap", pages, "page");
	EXPECT_EQ(got, pages);
	ring_buffer_free_read_page(b, 0, page);
	ring_buffer_free(b);
}
