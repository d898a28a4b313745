// DMA fences: signaling once with its callbacks, providers that complete
// early, the order of sequence numbers across a 32-bit wrap, waits (timed
// out, woken, interrupted, the first of many), a release that still has a
// waiter, arrays signaling on all or on any with their error, and chains
// (finding a point, unlinking passed points, signaling the head last).
#include "fence_fixture.h"
#include "../../kernel/actors.h"
#include "../../kernel/time/time_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/irq_work.h>
#include <ovrin/slab.h>
#include <stubs/sched.h>

using namespace fence_test;

OVTEST(dma_fence, signals_once_running_each_callback_once)
{
	test_fence x;
	recorder a, b, late;
	ASSERT_EQ(dma_fence_add_callback(&x.f, &a.cb, record), 0);
	ASSERT_EQ(dma_fence_add_callback(&x.f, &b.cb, record), 0);
	EXPECT_EQ(dma_fence_signal(&x.f), 0);
	EXPECT_EQ(dma_fence_signal(&x.f), -EINVAL);
	EXPECT_EQ(dma_fence_signal(nullptr), -EINVAL);
	EXPECT_EQ(a.runs, 1);
	EXPECT_EQ(b.runs, 1);
	EXPECT_LT(a.order, b.order);
	EXPECT_TRUE(test_bit(DMA_FENCE_FLAG_TIMESTAMP_BIT, &x.f.flags));

	// Too late: nothing queued, nothing to remove.
	EXPECT_EQ(dma_fence_add_callback(&x.f, &late.cb, record), -ENOENT);
	EXPECT_TRUE(list_empty(&late.cb.node));
	EXPECT_FALSE(dma_fence_remove_callback(&x.f, &late.cb));
	EXPECT_EQ(late.runs, 0);

	// A removed callback never runs.
	test_fence u;
	recorder gone;
	ASSERT_EQ(dma_fence_add_callback(&u.f, &gone.cb, record), 0);
	EXPECT_TRUE(dma_fence_remove_callback(&u.f, &gone.cb));
	EXPECT_FALSE(dma_fence_remove_callback(&u.f, &gone.cb));
	dma_fence_signal(&u.f);
	EXPECT_EQ(gone.runs, 0);
}

OVTEST(dma_fence, providers_that_complete_early)
{
	// Asked to signal, the provider says it is already done.
	test_fence done(&ops_done_at_enable);
	recorder r;
	EXPECT_EQ(dma_fence_add_callback(&done.f, &r.cb, record), -ENOENT);
	EXPECT_TRUE(dma_fence_is_signaled(&done.f));
	EXPECT_EQ(r.runs, 0);

	// Polled: signaled once the provider reports it, with its error.
	const struct {
		bool complete;
		int error;
		int status;
	} rows[] = {{false, 0, 0}, {true, 0, 1}, {true, -EIO, -EIO}};
	for (const auto &row : rows) {
		test_fence p(&ops_polled);
		poll_done = row.complete;
		dma_fence_set_error(&p.f, row.error);
		EXPECT_EQ(dma_fence_get_status(&p.f), row.status);
		EXPECT_EQ(test_bit(DMA_FENCE_FLAG_SIGNALED_BIT, &p.f.flags) != 0, row.complete);
	}
	poll_done = false;
}

OVTEST(dma_fence, sequence_order_and_contexts)
{
	const struct {
		const struct dma_fence_ops *ops;
		u64 a, b;
		bool later;
	} rows[] = {
		{&ops32, 1, 0xffffffff, true},
		{&ops64, 1, 0xffffffff, false},
		{&ops32, 0xffffffff, 1, false},
		{&ops32, 5, 5, false},
		{&ops64, 0x100000000ull, 0xffffffff, true},
		{&ops32, 0x80000001, 1, false},
		{&ops32, 0x7fffffff, 0, true},
	};
	for (const auto &row : rows) {
		test_fence a(row.ops, 1, row.a), b(row.ops, 1, row.b);
		EXPECT_EQ(dma_fence_is_later(&a.f, &b.f), row.later);
	}
	u64 first = dma_fence_context_alloc(3);
	EXPECT_EQ(dma_fence_context_alloc(1), first + 3);

	struct dma_fence *stub = dma_fence_get_stub();
	EXPECT_TRUE(dma_fence_is_signaled(stub));
	EXPECT_EQ(dma_fence_get_stub(), stub);
	EXPECT_STREQ(stub->ops->get_driver_name(stub), "stub");
	dma_fence_put(stub);
	dma_fence_put(stub);
}

namespace {

test_fence *waited;
struct dma_fence *any_of[3];
u32 any_idx;
long wait_result;

} // namespace

OVTEST(dma_fence, waits)
{
	test_fence x;
	EXPECT_EQ(dma_fence_wait_timeout(&x.f, false, 0), 0);
	ovtest_capture_start();
	EXPECT_EQ(dma_fence_wait_timeout(&x.f, false, -1), -EINVAL);
	ovtest_capture_stop();
	dma_fence_signal(&x.f);
	EXPECT_EQ(dma_fence_wait_timeout(&x.f, false, 0), 1);
	EXPECT_EQ(dma_fence_wait_timeout(&x.f, true, 7), 7);

	actors::scene s;
	time_test::fresh_wheel wheel;
	// Woken by the signal, with time to spare.
	test_fence w;
	waited = &w;
	s.run(s.B, [] { wait_result = dma_fence_wait_timeout(&waited->f, true, 10); });
	EXPECT_TRUE(s.B.busy());
	dma_fence_signal(&w.f);
	actors::settle();
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(wait_result, 10);

	// Timed out: the sleeper's callback is gone from the fence.
	test_fence slow;
	waited = &slow;
	s.run(s.B, [] { wait_result = dma_fence_wait_timeout(&waited->f, false, 3); });
	actors::pass_ticks(5);
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(wait_result, 0);
	EXPECT_TRUE(list_empty(&slow.f.cb_list));

	// A pending signal ends an interruptible wait at once.
	stub_set_signal(s.B, true, false);
	s.run(s.B, [] { wait_result = dma_fence_wait_timeout(&waited->f, true, 3); });
	EXPECT_EQ(wait_result, -ERESTARTSYS);
	s.run(s.B, [] { wait_result = dma_fence_wait_timeout(&waited->f, false, 0); });
	EXPECT_EQ(wait_result, 0);
	stub_set_signal(s.B, false, false);
	dma_fence_signal(&slow.f);
}

OVTEST(dma_fence, wait_for_any)
{
	test_fence f[3];
	for (int i = 0; i < 3; i++)
		any_of[i] = &f[i].f;
	u32 idx = 9;
	EXPECT_EQ(dma_fence_wait_any_timeout(any_of, 3, false, 0, &idx), 0);
	dma_fence_signal(&f[1].f);
	EXPECT_EQ(dma_fence_wait_any_timeout(any_of, 3, false, 0, &idx), 1);
	EXPECT_EQ(idx, 1u);
	ovtest_capture_start();
	EXPECT_EQ(dma_fence_wait_any_timeout(any_of, 0, false, 1, &idx), -EINVAL);
	ovtest_capture_stop();

	test_fence g[3];
	for (int i = 0; i < 3; i++)
		any_of[i] = &g[i].f;
	actors::scene s;
	s.run(s.B, [] { wait_result = dma_fence_wait_any_timeout(any_of, 3, true, 20, &any_idx); });
	EXPECT_TRUE(s.B.busy());
	dma_fence_signal(&g[2].f);
	actors::settle();
	EXPECT_EQ(wait_result, 20);
	EXPECT_EQ(any_idx, 2u);
	EXPECT_TRUE(list_empty(&g[0].f.cb_list));
	EXPECT_TRUE(list_empty(&g[1].f.cb_list));
	dma_fence_signal(&g[0].f);
	dma_fence_signal(&g[1].f);
}

OVTEST(dma_fence, release_with_a_waiting_callback_signals_it)
{
	test_fence x;
	recorder r;
	ASSERT_EQ(dma_fence_add_callback(&x.f, &r.cb, record), 0);
	ovtest_capture_start();
	dma_fence_put(&x.f);
	ovtest_capture_stop();
	EXPECT_LOGGED("Fence test:test:");
	EXPECT_LOGGED("released with pending signals!");
	EXPECT_EQ(r.runs, 1);
	EXPECT_EQ(r.error, -EDEADLK);
	EXPECT_EQ(x.released, 1);
}

OVTEST(dma_fence_array, signals_on_all_or_any_with_the_early_error)
{
	const struct {
		bool on_any;
		int first_error; // set on the first member signaled
		int status_after_first;
		int final_status;
	} rows[] = {
		{false, -EIO, 0, -EIO},
		{false, 0, 0, -EPIPE},
		{true, 0, 1, 1},
		{true, -EIO, -EIO, -EIO},
	};
	for (const auto &row : rows) {
		test_fence m[3];
		auto *arr = make_array(m, 3, row.on_any);
		ASSERT_TRUE(arr != nullptr);
		dma_fence_enable_sw_signaling(&arr->base);
		dma_fence_set_error(&m[1].f, row.first_error);
		dma_fence_signal(&m[1].f);
		run_irq_work();
		EXPECT_EQ(dma_fence_get_status(&arr->base), row.status_after_first);
		// An error after the array signaled is not its own.
		dma_fence_set_error(&m[0].f, -EPIPE);
		dma_fence_signal(&m[0].f);
		dma_fence_signal(&m[2].f);
		run_irq_work();
		EXPECT_EQ(dma_fence_get_status(&arr->base), row.final_status);
		dma_fence_put(&arr->base);
		for (auto &mf : m)
			EXPECT_EQ(kref_read(&mf.f.refcount), 1u);
	}
}

OVTEST(dma_fence_array, members_already_signaled_and_polling)
{
	test_fence m[2];
	dma_fence_signal(&m[0].f);
	dma_fence_signal(&m[1].f);
	auto *arr = make_array(m, 2, false);
	recorder r;
	EXPECT_EQ(dma_fence_add_callback(&arr->base, &r.cb, record), -ENOENT);
	EXPECT_TRUE(dma_fence_is_signaled(&arr->base));
	EXPECT_EQ(dma_fence_get_status(&arr->base), 1);
	dma_fence_put(&arr->base);

	// Never asked to signal: polling counts the members.
	test_fence n[2];
	arr = make_array(n, 2, false);
	dma_fence_signal(&n[0].f);
	EXPECT_FALSE(dma_fence_is_signaled(&arr->base));
	dma_fence_signal(&n[1].f);
	EXPECT_TRUE(dma_fence_is_signaled(&arr->base));
	EXPECT_FALSE(dma_fence_match_context(&arr->base, n[0].f.context));
	dma_fence_put(&arr->base);

	// Every member on one timeline.
	u64 ctx = dma_fence_context_alloc(1);
	test_fence same[2] = {test_fence(&ops32, ctx, 1), test_fence(&ops32, ctx, 2)};
	arr = make_array(same, 2, true);
	EXPECT_TRUE(dma_fence_match_context(&arr->base, ctx));
	EXPECT_FALSE(dma_fence_match_context(&arr->base, ctx + 1));
	EXPECT_TRUE(dma_fence_match_context(&same[0].f, ctx));
	dma_fence_put(&arr->base);
	dma_fence_signal(&same[0].f);
	dma_fence_signal(&same[1].f);
}

OVTEST(dma_fence_chain, finds_points_and_unlinks_passed_ones)
{
	test_fence f[3];
	struct dma_fence_chain *p[3];
	struct dma_fence *prev = nullptr;
	for (int i = 0; i < 3; i++) {
		p[i] = make_point(prev, &f[i].f, u64(i + 1));
		prev = dma_fence_get(&p[i]->base);
	}
	EXPECT_EQ(p[1]->base.context, p[0]->base.context);
	EXPECT_EQ(p[2]->prev_seqno, 2u);

	struct dma_fence *found = dma_fence_get(&p[2]->base);
	EXPECT_EQ(dma_fence_chain_find_seqno(&found, 2), 0);
	EXPECT_EQ(found, &p[1]->base);
	EXPECT_EQ(dma_fence_chain_find_seqno(&found, 0), 0);
	EXPECT_EQ(found, &p[1]->base);
	EXPECT_EQ(dma_fence_chain_find_seqno(&found, 3), -EINVAL);
	dma_fence_put(found);

	// A walk stops at the first pending point and unlinks the passed ones.
	dma_fence_signal(&f[0].f);
	EXPECT_FALSE(dma_fence_is_signaled(&p[2]->base));
	struct dma_fence *next = dma_fence_chain_walk(dma_fence_get(&p[2]->base));
	EXPECT_EQ(next, &p[1]->base);
	dma_fence_put(next);
	EXPECT_EQ(kref_read(&p[0]->base.refcount), 2u);
	EXPECT_TRUE(dma_fence_chain_walk(dma_fence_get(&p[1]->base)) == nullptr);
	EXPECT_TRUE(p[1]->prev == nullptr);
	EXPECT_EQ(kref_read(&p[0]->base.refcount), 1u);

	// The head signals only after its oldest pending point.
	dma_fence_enable_sw_signaling(&p[2]->base);
	dma_fence_signal(&f[2].f);
	run_irq_work();
	EXPECT_FALSE(test_bit(DMA_FENCE_FLAG_SIGNALED_BIT, &p[2]->base.flags));
	dma_fence_signal(&f[1].f);
	run_irq_work();
	EXPECT_TRUE(test_bit(DMA_FENCE_FLAG_SIGNALED_BIT, &p[2]->base.flags));
	for (auto *point : p)
		dma_fence_put(&point->base);
	dma_fence_put(prev);
	for (auto &mf : f)
		EXPECT_EQ(kref_read(&mf.f.refcount), 1u);
}

OVTEST(dma_fence_chain, a_point_not_later_starts_a_new_timeline)
{
	test_fence f[2];
	auto *first = make_point(nullptr, &f[0].f, 5);
	auto *second = make_point(dma_fence_get(&first->base), &f[1].f, 3);
	EXPECT_NE(second->base.context, first->base.context);
	EXPECT_EQ(second->base.seqno, 5u);
	EXPECT_EQ(second->prev_seqno, 0u);
	// With 64-bit numbers nothing wraps.
	auto *third = make_point(dma_fence_get(&second->base), nullptr, 0x100000000ull);
	EXPECT_EQ(third->base.context, second->base.context);
	dma_fence_put(&third->base);
	dma_fence_put(&second->base);
	dma_fence_put(&first->base);
	dma_fence_signal(&f[0].f);
	dma_fence_signal(&f[1].f);
}
