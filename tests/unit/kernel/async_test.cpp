// Asynchronous calls: cookies in order, waiting by cookie and by domain,
// the limit above which a call runs at once; and the range arrays.
#include "ovtest.h"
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

} // namespace

OVTEST(async, cookies_in_order_and_waits_return)
{
	calls = {};
	// A caller that waits is a task with interrupts on: the waits' own
	// cond_resched() hands the processor to the worker with the calls.
	// The runner starts with them masked, and gets that back at the end.
	unsigned long flags;
	local_irq_save(flags);
	local_irq_enable();
	static ASYNC_DOMAIN_EXCLUSIVE(mine);
	async_cookie_t a = async_schedule(record, nullptr);
	async_cookie_t b = async_schedule_domain(record, nullptr, &mine);
	async_cookie_t c = async_schedule(record, nullptr);
	EXPECT_EQ(b, a + 1);
	EXPECT_EQ(c, b + 1);
	// The calls run in a worker; the runner must not sleep for them, so
	// they run first and the waits find them done.
	rcu_test::run_workers();
	async_synchronize_full();
	async_synchronize_full_domain(&mine);
	async_synchronize_cookie(c + 1);
	EXPECT_EQ(calls.n, 3);
	EXPECT_EQ(calls.cookies[1], b);
	EXPECT_EQ(atomic_read(&async_entry_count), 0);
	// A call runs as a queued entry: it counts itself.
	EXPECT_EQ(calls.count_inside, 1);
	EXPECT_FALSE(current_is_async());
	local_irq_restore(flags);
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
