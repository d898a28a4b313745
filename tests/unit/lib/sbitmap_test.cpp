// Scalable bitmaps: word sizing, allocation to a full map and the deferred
// clear that frees it again, shallow and round-robin allocation, the wake
// batch and its waiters, the debug text; interrupt polling's softirq,
// weights, budget and disabling.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/interrupt.h>
#include <ovrin/irq_poll.h>
#include <ovrin/sbitmap.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

namespace {

struct seq_capture {
	char text[1024];
	struct seq_file m = {};

	seq_capture()
	{
		text[0] = '\0';
		m.buf = text;
		m.size = sizeof text;
	}
	const char *str()
	{
		text[m.count < m.size ? m.count : m.size - 1] = '\0';
		return text;
	}
};

// A bitmap for one test, freed at its end.
struct sb_fixture {
	struct sbitmap sb = {};
	int ret;
	sb_fixture(unsigned int depth, int shift) : ret(sbitmap_init_node(&sb, depth, shift, GFP_KERNEL, -1)) {}
	~sb_fixture() { sbitmap_free(&sb); }
};

struct sbq_fixture {
	struct sbitmap_queue sbq = {};
	int ret;
	sbq_fixture(unsigned int depth, int shift, bool round_robin = false)
	    : ret(sbitmap_queue_init_node(&sbq, depth, shift, round_robin, GFP_KERNEL, -1))
	{
	}
	~sbq_fixture() { sbitmap_queue_free(&sbq); }
};

// A waiter that counts its wake-ups instead of sleeping.
int wakes;

int count_wake(struct wait_queue_entry *, unsigned int, int, void *)
{
	wakes++;
	return 1;
}

void init_waiter(struct sbq_wait *w)
{
	w->sbq = nullptr;
	init_waitqueue_func_entry(&w->wait, count_wake);
	INIT_LIST_HEAD(&w->wait.entry);
}

} // namespace

OVTEST(sbitmap, word_size_follows_the_depth)
{
	static const struct {
		unsigned int depth;
		int shift;
		int ret;
		unsigned int want_shift, map_nr, last_depth;
	} cases[] = {
		{3, -1, 0, 5, 1, 3},	 {64, -1, 0, 4, 4, 16}, {100, -1, 0, 4, 7, 4},	   {4, -1, 0, 0, 4, 1},
		{1000, -1, 0, 5, 32, 8}, {64, 3, 0, 3, 8, 8},	{64, 6, -EINVAL, 0, 0, 0},
	};
	for (const auto &c : cases) {
		t->context = nullptr;
		sb_fixture f(c.depth, c.shift);
		EXPECT_EQ(f.ret, c.ret);
		if (c.ret)
			continue;
		EXPECT_EQ(f.sb.shift, c.want_shift);
		EXPECT_EQ(f.sb.map_nr, c.map_nr);
		EXPECT_EQ(f.sb.map[f.sb.map_nr - 1].depth, c.last_depth);
		EXPECT_EQ(f.sb.depth, c.depth);
	}
	sb_fixture empty(0, -1);
	EXPECT_EQ(empty.ret, 0);
	EXPECT_TRUE(empty.sb.map == nullptr);
	EXPECT_EQ(sbitmap_get(&empty.sb, 0, false), -1);
}

OVTEST(sbitmap, full_map_folds_deferred_clears_before_failing)
{
	sb_fixture f(100, -1);
	bool seen[100] = {};
	for (int i = 0; i < 100; i++) {
		int nr = sbitmap_get(&f.sb, 37, false);
		ASSERT_TRUE(nr >= 0 && nr < 100);
		EXPECT_FALSE(seen[nr]);
		seen[nr] = true;
	}
	EXPECT_EQ(sbitmap_get(&f.sb, 0, false), -1);
	EXPECT_EQ(sbitmap_weight(&f.sb), 100u);

	// A freed bit stays in its word until the word is searched and full.
	sbitmap_deferred_clear_bit(&f.sb, 98);
	EXPECT_EQ(__sbitmap_weight(&f.sb, true), 100u);
	EXPECT_EQ(__sbitmap_weight(&f.sb, false), 1u);
	EXPECT_EQ(sbitmap_weight(&f.sb), 99u);
	EXPECT_EQ(sbitmap_get(&f.sb, 0, false), 98);
	EXPECT_EQ(__sbitmap_weight(&f.sb, false), 0u);
	EXPECT_EQ(sbitmap_get(&f.sb, 0, false), -1);

	for (int i = 0; i < 100; i++)
		sbitmap_deferred_clear_bit(&f.sb, unsigned(i));
	EXPECT_FALSE(sbitmap_any_bit_set(&f.sb));
}

OVTEST(sbitmap, hints_round_robin_and_shallow_depth)
{
	sb_fixture f(16, 2);
	// A round-robin map starts at the hint's own bit and never wraps a word.
	EXPECT_EQ(sbitmap_get(&f.sb, 6, true), 6);
	EXPECT_EQ(sbitmap_get(&f.sb, 6, true), 7);
	EXPECT_EQ(sbitmap_get(&f.sb, 6, true), 8);
	// Other maps start at the hint's word, from its first bit.
	EXPECT_EQ(sbitmap_get(&f.sb, 6, false), 4);
	EXPECT_EQ(sbitmap_get(&f.sb, 15, false), 12);

	sb_fixture s(16, 2);
	int got[8];
	for (int &nr : got)
		nr = sbitmap_get_shallow(&s.sb, 0, 2);
	static const int want[] = {0, 1, 4, 5, 8, 9, 12, 13};
	for (unsigned int i = 0; i < 8; i++)
		EXPECT_EQ(got[i], want[i]);
	EXPECT_EQ(sbitmap_get_shallow(&s.sb, 5, 2), -1);
	// The in-word hint wraps once inside the shallow part.
	sbitmap_clear_bit(&s.sb, 4);
	EXPECT_EQ(sbitmap_get_shallow(&s.sb, 5, 2), 4);
}

OVTEST(sbitmap, resize_folds_cleared_bits)
{
	sb_fixture f(64, 4);
	for (int i = 0; i < 20; i++)
		sbitmap_get(&f.sb, 0, false);
	sbitmap_deferred_clear_bit(&f.sb, 3);
	sbitmap_resize(&f.sb, 24);
	EXPECT_EQ(f.sb.map_nr, 2u);
	EXPECT_EQ(f.sb.map[1].depth, 8ul);
	EXPECT_EQ(__sbitmap_weight(&f.sb, false), 0u);
	EXPECT_EQ(sbitmap_weight(&f.sb), 19u);
	EXPECT_FALSE(sbitmap_test_bit(&f.sb, 3));
}

OVTEST(sbitmap, bitmap_show_packs_bits_across_words)
{
	sb_fixture f(12, -1);
	ASSERT_EQ(f.sb.shift, 1u);
	sbitmap_set_bit(&f.sb, 0);
	sbitmap_set_bit(&f.sb, 9);
	sbitmap_set_bit(&f.sb, 5);
	sbitmap_deferred_clear_bit(&f.sb, 5); // not busy
	seq_capture c;
	sbitmap_bitmap_show(&f.sb, &c.m);
	EXPECT_STREQ(c.str(), "00000000: 0102\n");

	// Seventeen full bytes and a short one: a second line.
	sb_fixture big(8 * 17 + 3, 5);
	for (unsigned int i = 0; i < big.sb.depth; i++)
		sbitmap_set_bit(&big.sb, i);
	seq_capture b;
	sbitmap_bitmap_show(&big.sb, &b.m);
	EXPECT_STREQ(b.str(), "00000000: ffff ffff ffff ffff ffff ffff ffff ffff\n00000010: ff07\n");

	sb_fixture none(0, -1);
	seq_capture n;
	sbitmap_bitmap_show(&none.sb, &n.m);
	EXPECT_STREQ(n.str(), "");

	seq_capture s;
	sbitmap_show(&f.sb, &s.m);
	EXPECT_STREQ(s.str(), "depth=12\nbusy=2\ncleared=1\nbits_per_word=2\nmap_nr=6\n");
}

OVTEST(sbitmap, wake_batch_and_shallow_minimum)
{
	sbq_fixture q(16, 2);
	ASSERT_EQ(q.ret, 0);
	EXPECT_EQ(q.sbq.wake_batch, 2u);
	EXPECT_EQ(atomic_read(&q.sbq.ws[3].wait_cnt), 2);
	sbitmap_queue_min_shallow_depth(&q.sbq, 1);
	EXPECT_EQ(q.sbq.wake_batch, 1u);
	// A changed batch arms every queue to wake at the next release.
	for (unsigned int i = 0; i < SBQ_WAIT_QUEUES; i++)
		EXPECT_EQ(atomic_read(&q.sbq.ws[i].wait_cnt), 1);

	sbq_fixture big(1024, -1);
	EXPECT_EQ(big.sbq.wake_batch, 8u);
	sbitmap_queue_resize(&big.sbq, 8);
	EXPECT_EQ(big.sbq.wake_batch, 1u);
	EXPECT_EQ(big.sbq.sb.depth, 8u);
}

OVTEST(sbitmap, releases_wake_waiters_in_batches)
{
	sbq_fixture q(16, 2);
	int bits[16];
	for (int &nr : bits) {
		nr = __sbitmap_queue_get(&q.sbq);
		ASSERT_TRUE(nr >= 0);
	}
	EXPECT_EQ(__sbitmap_queue_get(&q.sbq), -1);

	// Nobody waits: a release touches no wait queue.
	sbitmap_queue_clear(&q.sbq, unsigned(bits[0]), 0);
	for (unsigned int i = 0; i < SBQ_WAIT_QUEUES; i++)
		EXPECT_EQ(atomic_read(&q.sbq.ws[i].wait_cnt), 2);

	struct sbq_wait w1, w2;
	init_waiter(&w1);
	init_waiter(&w2);
	sbitmap_add_wait_queue(&q.sbq, &q.sbq.ws[2], &w1);
	sbitmap_add_wait_queue(&q.sbq, &q.sbq.ws[5], &w2);
	EXPECT_EQ(atomic_read(&q.sbq.ws_active), 2);

	wakes = 0;
	sbitmap_queue_clear(&q.sbq, unsigned(bits[1]), 0);
	EXPECT_EQ(wakes, 0);
	EXPECT_EQ(atomic_read(&q.sbq.wake_index), 2);
	sbitmap_queue_clear(&q.sbq, unsigned(bits[2]), 0);
	EXPECT_EQ(wakes, 1);
	EXPECT_EQ(atomic_read(&q.sbq.ws[2].wait_cnt), 2);
	// The next batch goes to the next queue with a waiter.
	EXPECT_EQ(atomic_read(&q.sbq.wake_index), 3);
	sbitmap_del_wait_queue(&w1);
	sbitmap_queue_clear(&q.sbq, unsigned(bits[3]), 0);
	sbitmap_queue_clear(&q.sbq, unsigned(bits[4]), 0);
	EXPECT_EQ(wakes, 2);
	EXPECT_EQ(atomic_read(&q.sbq.wake_index), 6);

	wakes = 0;
	sbitmap_queue_wake_all(&q.sbq);
	EXPECT_EQ(wakes, 1);
	sbitmap_del_wait_queue(&w2);
	EXPECT_EQ(atomic_read(&q.sbq.ws_active), 0);
	EXPECT_TRUE(w2.sbq == nullptr);
}

OVTEST(sbitmap, queue_hints)
{
	sbq_fixture q(16, 2);
	// The search starts at the hint's word; the hint moves on only when
	// the bit it named was taken.
	*q.sbq.alloc_hint = 5;
	EXPECT_EQ(__sbitmap_queue_get(&q.sbq), 4);
	EXPECT_EQ(*q.sbq.alloc_hint, 5u);
	EXPECT_EQ(__sbitmap_queue_get(&q.sbq), 5);
	EXPECT_EQ(*q.sbq.alloc_hint, 6u);
	// A release makes its bit the next hint.
	sbitmap_queue_clear(&q.sbq, 5, 0);
	EXPECT_EQ(*q.sbq.alloc_hint, 5u);
	// A hint past the depth is drawn again.
	*q.sbq.alloc_hint = 99;
	int nr = __sbitmap_queue_get(&q.sbq);
	EXPECT_TRUE(nr >= 0 && nr < 16);

	sbq_fixture rr(8, 2, true);
	EXPECT_EQ(*rr.sbq.alloc_hint, 0u);
	EXPECT_EQ(__sbitmap_queue_get(&rr.sbq), 0);
	EXPECT_EQ(__sbitmap_queue_get(&rr.sbq), 1);
	sbitmap_queue_clear(&rr.sbq, 0, 0);
	EXPECT_EQ(*rr.sbq.alloc_hint, 2u);
	EXPECT_EQ(__sbitmap_queue_get(&rr.sbq), 2);

	sbq_fixture sh(16, 2);
	sbitmap_queue_min_shallow_depth(&sh.sbq, 1);
	*sh.sbq.alloc_hint = 0;
	static const int shallow_want[] = {0, 4, 8, 12};
	for (int want : shallow_want)
		EXPECT_EQ(__sbitmap_queue_get_shallow(&sh.sbq, 1), want);
	EXPECT_EQ(__sbitmap_queue_get_shallow(&sh.sbq, 1), -1);
	EXPECT_EQ(*sh.sbq.alloc_hint, 0u);
}

OVTEST(sbitmap, queue_show)
{
	sbq_fixture q(8, 2);
	*q.sbq.alloc_hint = 3;
	struct sbq_wait w;
	init_waiter(&w);
	sbitmap_add_wait_queue(&q.sbq, &q.sbq.ws[1], &w);
	seq_capture c;
	sbitmap_queue_show(&q.sbq, &c.m);
	EXPECT_STREQ(c.str(), "depth=8\nbusy=0\ncleared=0\nbits_per_word=4\nmap_nr=2\n"
			      "alloc_hint={3}\nwake_batch=1\nwake_index=0\nws_active=1\nws={\n"
			      "\t{.wait_cnt=1, .wait=inactive},\n"
			      "\t{.wait_cnt=1, .wait=active},\n"
			      "\t{.wait_cnt=1, .wait=inactive},\n"
			      "\t{.wait_cnt=1, .wait=inactive},\n"
			      "\t{.wait_cnt=1, .wait=inactive},\n"
			      "\t{.wait_cnt=1, .wait=inactive},\n"
			      "\t{.wait_cnt=1, .wait=inactive},\n"
			      "\t{.wait_cnt=1, .wait=inactive},\n"
			      "}\nround_robin=0\nmin_shallow_depth=4294967295\n");
	sbitmap_del_wait_queue(&w);
}

namespace {

struct poller {
	struct irq_poll iop;
	int pending; // work left
	int calls;
};

int poll_some(struct irq_poll *iop, int budget)
{
	poller *p = container_of(iop, poller, iop);
	p->calls++;
	int done = p->pending < budget ? p->pending : budget;
	p->pending -= done;
	if (done < budget)
		irq_poll_complete(iop);
	return done;
}

// Installs the polling softirq for one test; the interrupt-polling list
// is empty again at the end.
struct irq_poll_env {
	void (*saved)(struct softirq_action *);
	irq_poll_env() : saved(softirq_vec[IRQ_POLL_SOFTIRQ].action) { irq_poll_setup(); }
	~irq_poll_env() { softirq_vec[IRQ_POLL_SOFTIRQ].action = saved; }
};

} // namespace

OVTEST(irq_poll, softirq_runs_weights_until_done)
{
	irq_poll_env env;
	poller a = {}, b = {};
	irq_poll_init(&a.iop, 4, poll_some);
	irq_poll_init(&b.iop, 8, poll_some);
	a.pending = 10;
	b.pending = 3;
	irq_poll_sched(&a.iop);
	irq_poll_sched(&a.iop); // already scheduled: no second entry
	irq_poll_sched(&b.iop);
	do_softirq();
	EXPECT_EQ(a.pending, 0);
	EXPECT_EQ(b.pending, 0);
	// a: 4, 4, then 2 and done; b once.
	EXPECT_EQ(a.calls, 3);
	EXPECT_EQ(b.calls, 1);
	EXPECT_FALSE(test_bit(IRQ_POLL_F_SCHED, &a.iop.state));
	EXPECT_TRUE(list_empty(&a.iop.list));
}

OVTEST(irq_poll, budget_spent_raises_the_softirq_again)
{
	irq_poll_env env;
	int saved_budget = irq_poll_budget;
	irq_poll_budget = 8;
	poller a = {};
	irq_poll_init(&a.iop, 4, poll_some);
	a.pending = 20;
	irq_poll_sched(&a.iop);
	local_irq_disable();
	irq_stat.__softirq_pending &= ~(1U << IRQ_POLL_SOFTIRQ);
	softirq_vec[IRQ_POLL_SOFTIRQ].action(&softirq_vec[IRQ_POLL_SOFTIRQ]);
	local_irq_disable();
	EXPECT_EQ(a.calls, 2);
	EXPECT_EQ(a.pending, 12);
	EXPECT_TRUE(irq_stat.__softirq_pending & (1U << IRQ_POLL_SOFTIRQ));
	local_irq_enable();
	irq_poll_budget = saved_budget;
	do_softirq();
	EXPECT_EQ(a.pending, 0);
}

OVTEST(irq_poll, disabled_instance_is_not_scheduled_until_enabled)
{
	irq_poll_env env;
	poller a = {};
	irq_poll_init(&a.iop, 4, poll_some);
	irq_poll_disable(&a.iop);
	EXPECT_TRUE(test_bit(IRQ_POLL_F_SCHED, &a.iop.state));
	EXPECT_FALSE(test_bit(IRQ_POLL_F_DISABLE, &a.iop.state));
	a.pending = 2;
	irq_poll_sched(&a.iop);
	EXPECT_TRUE(list_empty(&a.iop.list));
	do_softirq();
	EXPECT_EQ(a.calls, 0);

	irq_poll_enable(&a.iop);
	irq_poll_sched(&a.iop);
	EXPECT_FALSE(list_empty(&a.iop.list));
	do_softirq();
	EXPECT_EQ(a.calls, 1);
	EXPECT_EQ(a.pending, 0);

	// Enabling an instance that was never disabled is a kernel bug.
	EXPECT_BUG(irq_poll_enable(&a.iop));
}
