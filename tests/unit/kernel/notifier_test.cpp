// Notifier chains: priority order, the stop bit, robust roll-back, double
// registration and removal, for each flavour of chain.
#include "ovtest.h"
#include "actors.h"

#include <ovrin/notifier.h>
#include <ovrin/string.h>

namespace {

// Records which block was called with which event, in order.
struct call_log {
	char order[32];
	unsigned long events[32];
	unsigned n;
} calls;

struct test_block {
	struct notifier_block nb;
	char id;
	int result;
};

int record(struct notifier_block *nb, unsigned long action, void *)
{
	auto *b = container_of(nb, struct test_block, nb);
	if (calls.n < sizeof calls.order - 1) {
		calls.events[calls.n] = action;
		calls.order[calls.n++] = b->id;
		calls.order[calls.n] = 0;
	}
	return b->result;
}

void reset_calls()
{
	memset(&calls, 0, sizeof calls);
}

test_block make(char id, int priority, int result = NOTIFY_OK)
{
	test_block b = {};
	b.nb.notifier_call = record;
	b.nb.priority = priority;
	b.id = id;
	b.result = result;
	return b;
}

} // namespace

OVTEST(notifier, priority_order_keeps_registration_order_for_equals)
{
	struct raw_notifier_head chain = RAW_NOTIFIER_INIT(chain);
	test_block a = make('a', 0), b = make('b', 10), c = make('c', 0), d = make('d', -5), e = make('e', 10);
	test_block *items[] = {&a, &b, &c, &d, &e};
	for (test_block *x : items)
		EXPECT_EQ(raw_notifier_chain_register(&chain, &x->nb), 0);
	reset_calls();
	EXPECT_EQ(raw_notifier_call_chain(&chain, 7, nullptr), NOTIFY_OK);
	EXPECT_STREQ(calls.order, "beacd");
	EXPECT_EQ(calls.events[0], 7ul);
}

OVTEST(notifier, stop_bit_ends_the_call_and_is_returned)
{
	static const struct {
		const char *name;
		int second_result;
		int expect_ret;
		const char *expect_order;
	} cases[] = {
		{"ok continues", NOTIFY_OK, NOTIFY_DONE, "abc"},
		{"done continues", NOTIFY_DONE, NOTIFY_DONE, "abc"},
		{"stop stops", NOTIFY_STOP, NOTIFY_STOP, "ab"},
		{"bad stops", NOTIFY_BAD, NOTIFY_BAD, "ab"},
		{"errno stops", notifier_from_errno(-EBUSY), 0x8000 | (1 + EBUSY), "ab"},
	};
	for (const auto &tc : cases) {
		t->context = tc.name;
		struct atomic_notifier_head chain = ATOMIC_NOTIFIER_INIT(chain);
		test_block a = make('a', 3), b = make('b', 2, tc.second_result), c = make('c', 1, NOTIFY_DONE);
		atomic_notifier_chain_register(&chain, &c.nb);
		atomic_notifier_chain_register(&chain, &a.nb);
		atomic_notifier_chain_register(&chain, &b.nb);
		reset_calls();
		EXPECT_EQ(atomic_notifier_call_chain(&chain, 1, nullptr), tc.expect_ret);
		EXPECT_STREQ(calls.order, tc.expect_order);
	}
	t->context = nullptr;
}

OVTEST(notifier, errno_round_trip)
{
	int items[] = {0, -EINVAL, -ENOMEM, -EBUSY, -EPERM};
	for (int e : items) {
		int r = notifier_from_errno(e);
		EXPECT_EQ(notifier_to_errno(r), e);
		if (e)
			EXPECT_TRUE(r & NOTIFY_STOP_MASK);
	}
	EXPECT_EQ(notifier_to_errno(NOTIFY_OK), 0);
	EXPECT_EQ(notifier_to_errno(NOTIFY_STOP), 0);
	EXPECT_EQ(notifier_to_errno(NOTIFY_BAD), -1);
}

OVTEST(notifier, empty_chain_returns_done)
{
	struct raw_notifier_head raw = RAW_NOTIFIER_INIT(raw);
	EXPECT_EQ(raw_notifier_call_chain(&raw, 1, nullptr), NOTIFY_DONE);
	struct atomic_notifier_head atomic = ATOMIC_NOTIFIER_INIT(atomic);
	EXPECT_EQ(atomic_notifier_call_chain(&atomic, 1, nullptr), NOTIFY_DONE);
}

OVTEST(notifier, robust_call_rolls_back_the_blocks_already_told)
{
	struct blocking_notifier_head chain = BLOCKING_NOTIFIER_INIT(chain);
	test_block a = make('a', 4), b = make('b', 3), c = make('c', 2, NOTIFY_BAD), d = make('d', 1);
	test_block *items[] = {&d, &c, &b, &a};
	for (test_block *x : items)
		blocking_notifier_chain_register(&chain, &x->nb);
	reset_calls();
	EXPECT_EQ(blocking_notifier_call_chain_robust(&chain, 10, 20, nullptr), NOTIFY_BAD);
	// Up to the refusing block, then the two before it hear the down event.
	EXPECT_STREQ(calls.order, "abcab");
	const unsigned long expect[] = {10, 10, 10, 20, 20};
	for (unsigned i = 0; i < ARRAY_SIZE(expect); i++)
		EXPECT_EQ(calls.events[i], expect[i]);
	EXPECT_FALSE(rwsem_is_locked(&chain.rwsem));

	// Nobody refuses: no roll-back.
	c.result = NOTIFY_OK;
	reset_calls();
	EXPECT_EQ(blocking_notifier_call_chain_robust(&chain, 10, 20, nullptr), NOTIFY_OK);
	EXPECT_STREQ(calls.order, "abcd");
}

OVTEST(notifier, robust_call_refused_by_the_first_block_rolls_back_nothing)
{
	struct raw_notifier_head chain = RAW_NOTIFIER_INIT(chain);
	test_block a = make('a', 1, NOTIFY_BAD), b = make('b', 0);
	raw_notifier_chain_register(&chain, &a.nb);
	raw_notifier_chain_register(&chain, &b.nb);
	reset_calls();
	EXPECT_EQ(raw_notifier_call_chain_robust(&chain, 1, 2, nullptr), NOTIFY_BAD);
	EXPECT_STREQ(calls.order, "a");
}

OVTEST(notifier, double_register_warns_and_keeps_one_entry)
{
	struct blocking_notifier_head chain = BLOCKING_NOTIFIER_INIT(chain);
	test_block a = make('a', 0), b = make('b', 0);
	blocking_notifier_chain_register(&chain, &a.nb);
	blocking_notifier_chain_register(&chain, &b.nb);
	ovtest_capture_start();
	EXPECT_EQ(blocking_notifier_chain_register(&chain, &a.nb), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("double register detected");
	EXPECT_LOGGED("------------[ cut here ]------------");
	reset_calls();
	blocking_notifier_call_chain(&chain, 0, nullptr);
	EXPECT_STREQ(calls.order, "ab");
	EXPECT_FALSE(rwsem_is_locked(&chain.rwsem));
}

OVTEST(notifier, unregister)
{
	struct atomic_notifier_head chain = ATOMIC_NOTIFIER_INIT(chain);
	test_block a = make('a', 2), b = make('b', 1), c = make('c', 0), never = make('n', 0);
	test_block *items[] = {&a, &b, &c};
	for (test_block *x : items)
		atomic_notifier_chain_register(&chain, &x->nb);
	EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &never.nb), -ENOENT);
	EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &b.nb), 0);
	EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &b.nb), -ENOENT);
	reset_calls();
	atomic_notifier_call_chain(&chain, 0, nullptr);
	EXPECT_STREQ(calls.order, "ac");
	EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &a.nb), 0);
	EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &c.nb), 0);
	EXPECT_EQ(atomic_notifier_call_chain(&chain, 0, nullptr), NOTIFY_DONE);
}

namespace {
struct raw_notifier_head self_chain = RAW_NOTIFIER_INIT(self_chain);

int unregister_self(struct notifier_block *nb, unsigned long action, void *data)
{
	raw_notifier_chain_unregister(&self_chain, nb);
	return record(nb, action, data);
}
} // namespace

OVTEST(notifier, callback_may_unregister_itself)
{
	test_block a = make('a', 2), b = make('b', 1), c = make('c', 0);
	b.nb.notifier_call = unregister_self;
	test_block *items[] = {&a, &b, &c};
	for (test_block *x : items)
		raw_notifier_chain_register(&self_chain, &x->nb);
	reset_calls();
	raw_notifier_call_chain(&self_chain, 0, nullptr);
	EXPECT_STREQ(calls.order, "abc");
	reset_calls();
	raw_notifier_call_chain(&self_chain, 0, nullptr);
	EXPECT_STREQ(calls.order, "ac");
	raw_notifier_chain_unregister(&self_chain, &a.nb);
	raw_notifier_chain_unregister(&self_chain, &c.nb);
}

OVTEST(notifier, blocking_call_on_empty_chain_leaves_the_semaphore_alone)
{
	struct blocking_notifier_head chain = BLOCKING_NOTIFIER_INIT(chain);
	// The caller holds the semaphore: taking it again would never return.
	down_write(&chain.rwsem);
	EXPECT_EQ(blocking_notifier_call_chain(&chain, 0, nullptr), NOTIFY_DONE);
	EXPECT_EQ(blocking_notifier_call_chain_robust(&chain, 0, 1, nullptr), NOTIFY_DONE);
	up_write(&chain.rwsem);
}

// A writer holding the chain's semaphore keeps the call waiting (asleep)
// until it lets go.
OVTEST(notifier, blocking_call_holds_the_semaphore_for_reading)
{
	actors::scene s;
	static struct blocking_notifier_head chain = BLOCKING_NOTIFIER_INIT(chain);
	static int ret;
	test_block a = make('a', 0);
	blocking_notifier_chain_register(&chain, &a.nb);
	s.run(s.A, [] { down_write(&chain.rwsem); });
	s.run(s.B, [] { ret = blocking_notifier_call_chain(&chain, 0, nullptr); });
	EXPECT_TRUE(s.B.busy());
	s.run(s.A, [] { up_write(&chain.rwsem); });
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(ret, NOTIFY_OK);
	EXPECT_EQ(s.B.sleeps(), 1ul);
	EXPECT_FALSE(rwsem_is_locked(&chain.rwsem));
	EXPECT_EQ(blocking_notifier_chain_unregister(&chain, &a.nb), 0);
}

OVTEST(notifier, srcu_chain)
{
	static struct srcu_notifier_head chain;
	srcu_init_notifier_head(&chain);
	test_block a = make('a', 0), b = make('b', 5, NOTIFY_STOP);
	EXPECT_EQ(srcu_notifier_chain_register(&chain, &a.nb), 0);
	EXPECT_EQ(srcu_notifier_chain_register(&chain, &b.nb), 0);
	reset_calls();
	EXPECT_EQ(srcu_notifier_call_chain(&chain, 3, nullptr), NOTIFY_STOP);
	EXPECT_STREQ(calls.order, "b");
	EXPECT_EQ(srcu_notifier_chain_unregister(&chain, &b.nb), 0);
	EXPECT_EQ(srcu_notifier_chain_unregister(&chain, &b.nb), -ENOENT);
	reset_calls();
	EXPECT_EQ(srcu_notifier_call_chain(&chain, 3, nullptr), NOTIFY_OK);
	EXPECT_STREQ(calls.order, "a");
	EXPECT_FALSE(mutex_is_locked(&chain.mutex));
}

namespace {
struct die_args seen;
int die_cb(struct notifier_block *, unsigned long action, void *data)
{
	seen = *static_cast<struct die_args *>(data);
	return action == 9 ? NOTIFY_STOP : NOTIFY_OK;
}
} // namespace

// The chain may hold the image's own hooks (tracing's dump registers one
// as it starts), so the answer without the block is whatever they give.
OVTEST(notifier, die_chain_passes_the_report)
{
	struct notifier_block nb = {die_cb, nullptr, 0};
	const int without = notify_die(9, "Oops", nullptr, 0, 0, 0);
	EXPECT_TRUE(without == NOTIFY_DONE || without == NOTIFY_OK);
	EXPECT_EQ(register_die_notifier(&nb), 0);
	EXPECT_EQ(notify_die(9, "Oops", nullptr, 0x817, 14, 11), NOTIFY_STOP);
	EXPECT_STREQ(seen.str, "Oops");
	EXPECT_EQ(seen.err, 0x817);
	EXPECT_EQ(seen.trapnr, 14);
	EXPECT_EQ(seen.signr, 11);
	EXPECT_EQ(unregister_die_notifier(&nb), 0);
	seen = {};
	EXPECT_EQ(notify_die(9, "Later", nullptr, 0, 0, 0), without);
	EXPECT_TRUE(seen.str == nullptr);
}
