// Asynchronous calls: cookies in order, waiting by cookie and by domain,
// the limit above which a call runs at once; and the range arrays.
#include "ovtest.h"
#include "actors.h"
#include "deferred.h"

#include <ovrin/async.h>
#include <ovrin/range.h>

namespace {

struct call_log {
	async_cookie_t cookies[4];
	int n;
	int count_inside; // outstanding calls seen from inside the last call
} calls;

void record(void *, async_cookie_t cookie)
{
	if (calls.n < 4)
		calls.cookies[calls.n] = cookie;
	calls.n++;
	calls.count_inside = atomic_read(&async_entry_count);
}

// The waits sleep, which the runner (the idle task) may not: an actor
// queues the calls and waits for them, and the workers run them meanwhile.
struct waiter_log {
	async_cookie_t a, b, c;
	int done_after_full, done_after_domain;
	bool async_inside;
} waited;

} // namespace

OVTEST(async, cookies_in_order_and_waits_return)
{
	calls = {};
	waited = {};
	actors::scene s;
	s.run(s.A, [] {
		static ASYNC_DOMAIN_EXCLUSIVE(mine);
		waited.a = async_schedule(record, nullptr);
		waited.b = async_schedule_domain(record, nullptr, &mine);
		waited.c = async_schedule(record, nullptr);
		// The exclusive domain's call is not among every registered
		// domain's: the full wait may return before it has run.
		async_synchronize_full();
		waited.done_after_full = calls.n;
		async_synchronize_full_domain(&mine);
		waited.done_after_domain = calls.n;
		async_synchronize_cookie(waited.c + 1);
		waited.async_inside = current_is_async();
	});
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(waited.b, waited.a + 1);
	EXPECT_EQ(waited.c, waited.b + 1);
	EXPECT_TRUE(waited.done_after_full >= 2);
	EXPECT_EQ(waited.done_after_domain, 3);
	EXPECT_EQ(calls.n, 3);
	EXPECT_EQ(calls.cookies[1], waited.b);
	EXPECT_EQ(atomic_read(&async_entry_count), 0);
	// A call runs as a queued entry: it counts itself.
	EXPECT_EQ(calls.count_inside, 1);
	EXPECT_FALSE(waited.async_inside);
}

OVTEST(async, past_the_limit_calls_run_in_the_caller)
{
	// Outstanding entries stood in by the counter itself.
	struct row {
		int outstanding;
		int seen_inside; // the call's own entry is counted when queued
	} rows[] = {{MAX_WORK, MAX_WORK + 1}, {MAX_WORK + 1, MAX_WORK + 1}};
	for (const row &r : rows) {
		calls = {};
		atomic_set(&async_entry_count, r.outstanding);
		async_schedule(record, nullptr);
		rcu_test::run_workers(); // a queued call runs in a worker
		EXPECT_EQ(calls.n, 1);
		EXPECT_EQ(calls.count_inside, r.seen_inside);
		EXPECT_EQ(atomic_read(&async_entry_count), r.outstanding);
		atomic_set(&async_entry_count, 0);
	}
}

OVTEST(range, merge_subtract_and_sort)
{
	struct range r[4] = {};
	int n = add_range(r, 4, 0, 0, 10);
	n = add_range(r, 4, n, 20, 30);
	n = add_range(r, 4, n, 5, 5); // empty: not added
	EXPECT_EQ(n, 2);
	n = add_range_with_merge(r, 4, n, 10, 20);
	EXPECT_EQ(n, 1);
	EXPECT_EQ(r[0].start, 0ull);
	EXPECT_EQ(r[0].end, 30ull);

	struct range one[1] = {{0, 10}};
	ovtest_capture_start();
	subtract_range(one, 1, 5, 6);
	ovtest_capture_stop();
	EXPECT_LOGGED("subtract_range: run out of slot in ranges");
	EXPECT_EQ(one[0].end, 5ull);

	struct range two[3] = {{0, 10}, {}, {}};
	subtract_range(two, 3, 4, 6);
	EXPECT_EQ(two[0].end, 4ull);
	EXPECT_EQ(two[1].start, 6ull);
	EXPECT_EQ(two[1].end, 10ull);

	struct range mixed[3] = {{30, 40}, {}, {10, 20}};
	EXPECT_EQ(clean_sort_range(mixed, 3), 2);
	EXPECT_EQ(mixed[0].start, 10ull);
	EXPECT_EQ(mixed[1].start, 30ull);
	EXPECT_EQ(mixed[2].end, 0ull);
}
