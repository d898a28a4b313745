// Wait queues, bit waits and completions: who a wake-up reaches, the
// batched walk of a long queue, the hashed bit-wait table, and completions
// with real sleepers.
#include "sched_fixture.h"

#include <ovrin/completion.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/string.h>
#include <ovrin/wait.h>
#include <ovrin/wait_bit.h>
#include <ovrin/workqueue.h>

using namespace actors;

namespace {

// Entries that record their wake-up instead of waking a task.
struct recorder {
	struct wait_queue_entry e;
	int calls;
	int ret;
};

int record_wake(struct wait_queue_entry *e, unsigned, int, void *)
{
	struct recorder *r = container_of(e, struct recorder, e);
	r->calls++;
	return r->ret;
}

void add(struct wait_queue_head *q, struct recorder *r, bool exclusive, int ret = 1)
{
	*r = {};
	r->e.func = record_wake;
	r->e.flags = exclusive ? WQ_FLAG_EXCLUSIVE : 0;
	r->ret = ret;
	__add_wait_queue_entry_tail(q, &r->e);
}

int woken(struct recorder *r, int n)
{
	int bits = 0;
	for (int i = 0; i < n; i++)
		bits |= r[i].calls ? 1 << i : 0;
	return bits;
}

} // namespace

// Non-exclusive entries are all woken; exclusive ones until nr_exclusive
// of them woke (0: all); a negative result ends the walk.
OVTEST(wait_queue, exclusive_and_plain_entries_against_nr_exclusive)
{
	struct row {
		const char *name;
		const char *layout; // n: plain, e: exclusive, x: exclusive that refuses (0), s: stops the walk (-1)
		int nr_exclusive;
		int woken; // bit i: entry i was called
	} rows[] = {
		{"three plain, two exclusive, one", "nnnee", 1, 0x0f},
		{"three plain, two exclusive, all", "nnnee", 0, 0x1f},
		{"three plain, two exclusive, two", "nnnee", 2, 0x1f},
		{"exclusive first stops the walk", "enen", 1, 0x01},
		{"exclusives past the count", "eeee", 3, 0x07},
		{"an exclusive that did not wake is not counted", "xen", 1, 0x03},
		{"a negative result stops", "nsn", 0, 0x03},
	};
	for (const row &r : rows) {
		t->context = r.name;
		DECLARE_WAIT_QUEUE_HEAD(q);
		struct recorder e[8];
		int n = static_cast<int>(strlen(r.layout));
		for (int i = 0; i < n; i++) {
			char c = r.layout[i];
			add(&q, &e[i], c != 'n' && c != 's', c == 'x' ? 0 : c == 's' ? -1 : 1);
		}
		__wake_up(&q, TASK_NORMAL, r.nr_exclusive, nullptr);
		EXPECT_EQ(woken(e, n), r.woken);
	}
	t->context = nullptr;
}

// 200 waiters are woken 65 at a time, the bookmark marking where the next
// batch starts; an entry added at the head meanwhile is not visited.
OVTEST(wait_queue, long_queue_is_woken_in_batches)
{
	static struct recorder e[201];
	DECLARE_WAIT_QUEUE_HEAD(q);
	for (int i = 0; i < 200; i++)
		add(&q, &e[i], false);

	struct wait_queue_entry bookmark = {};
	INIT_LIST_HEAD(&bookmark.entry);
	int batches[6] = {}, n = 0, before = 0;
	do {
		__wake_up_common(&q, TASK_NORMAL, 0, 0, nullptr, &bookmark);
		int now = 0;
		for (int i = 0; i < 200; i++)
			now += e[i].calls;
		batches[n++] = now - before;
		before = now;
		if (n == 1) {
			// The pause between batches: a newcomer at the head.
			e[200] = {};
			e[200].e.func = record_wake;
			__add_wait_queue(&q, &e[200].e);
		}
	} while ((bookmark.flags & WQ_FLAG_BOOKMARK) && n < 6);
	EXPECT_EQ(n, 4);
	EXPECT_EQ(batches[0], 65);
	EXPECT_EQ(batches[1], 65);
	EXPECT_EQ(batches[2], 65);
	EXPECT_EQ(batches[3], 5);
	EXPECT_EQ(e[200].calls, 0);
	for (int i = 0; i < 200; i++)
		EXPECT_EQ(e[i].calls, 1);
	EXPECT_EQ(list_count_nodes(&q.head), 201u);

	// The wrapper goes through every batch and leaves no bookmark behind.
	for (auto &r : e)
		r.calls = 0;
	__wake_up(&q, TASK_NORMAL, 0, nullptr);
	int total = 0;
	for (auto &r : e)
		total += r.calls;
	EXPECT_EQ(total, 201);
	EXPECT_EQ(list_count_nodes(&q.head), 201u);
}

OVTEST(wait_queue, exclusive_prepare_reports_an_empty_queue_once)
{
	scene s;
	static struct wait_queue_entry w1, w2;
	static DECLARE_WAIT_QUEUE_HEAD(q);
	static bool first[3];
	s.run(s.A, [] {
		init_wait_entry(&w1, 0);
		init_wait_entry(&w2, 0);
		first[0] = prepare_to_wait_exclusive(&q, &w1, TASK_UNINTERRUPTIBLE);
		first[1] = prepare_to_wait_exclusive(&q, &w2, TASK_UNINTERRUPTIBLE);
		first[2] = prepare_to_wait_exclusive(&q, &w1, TASK_UNINTERRUPTIBLE);
		finish_wait(&q, &w1);
		finish_wait(&q, &w2);
	});
	EXPECT_TRUE(first[0]);
	EXPECT_FALSE(first[1]);
	EXPECT_FALSE(first[2]);
	EXPECT_TRUE(list_empty(&q.head));
}

// An entry fresh from either initialiser counts as not queued, whatever
// its memory held before (here the link of an entry queued elsewhere): the
// waits that queue it only when it is not queued yet must queue it, and
// taking it off must leave the other queue alone.
OVTEST(wait_queue, a_fresh_entry_is_not_queued_whatever_its_memory_held)
{
	struct row {
		const char *name;
		void (*init)(struct wait_queue_entry *);
	} rows[] = {
		{"task entry", [](struct wait_queue_entry *e) { init_waitqueue_entry(e, current); }},
		{"function entry", [](struct wait_queue_entry *e) { init_waitqueue_func_entry(e, record_wake); }},
	};
	for (const row &r : rows) {
		struct wait_queue_head q, other;
		init_waitqueue_head(&q);
		init_waitqueue_head(&other);
		struct recorder queued;
		add(&other, &queued, false);
		struct wait_queue_entry e;
		memcpy(&e, &queued.e, sizeof e);
		r.init(&e);
		EXPECT_TRUE(list_empty(&e.entry));
		prepare_to_wait(&q, &e, TASK_INTERRUPTIBLE);
		__set_current_state(TASK_RUNNING);
		if (q.head.next != &e.entry) {
			ovtest_fail(t, __FILE__, __LINE__, r.name, "prepare_to_wait did not queue the entry");
			continue;
		}
		finish_wait(&q, &e);
		EXPECT_TRUE(list_empty(&q.head));
		EXPECT_EQ(other.head.next, &queued.e.entry);
		EXPECT_EQ(other.head.prev, &queued.e.entry);
	}
}

namespace {
DECLARE_WAIT_QUEUE_HEAD(event_wq);
int event_cond;
long event_ret[2];
} // namespace

// The wait-event loop with real sleepers: a signal ends the interruptible
// one, a wake-up with the condition true ends the other.
OVTEST(wait_queue, wait_event_sleeps_until_the_condition_or_a_signal)
{
	scene s;
	event_cond = 0;
	s.run(s.B, [] { event_ret[0] = wait_event_interruptible(event_wq, event_cond); });
	s.run(s.C, [] {
		wait_event(event_wq, event_cond);
		event_ret[1] = 1;
	});
	ASSERT_TRUE(s.B.busy() && s.C.busy());
	// A wake-up with the condition still false changes nothing.
	wake_up_all(&event_wq);
	settle();
	EXPECT_TRUE(s.B.busy() && s.C.busy());

	stub_set_signal(s.B, true, false);
	wake_up_state(s.B, TASK_INTERRUPTIBLE);
	settle();
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(event_ret[0], long(-ERESTARTSYS));
	stub_set_signal(s.B, false, false);

	event_cond = 1;
	wake_up(&event_wq);
	settle();
	EXPECT_FALSE(s.C.busy());
	EXPECT_EQ(event_ret[1], 1);
	EXPECT_TRUE(list_empty(&event_wq.head));
}

// The queue of a bit is picked by the golden-ratio hash of address << 5 |
// bit, of a variable by that of its address.
OVTEST(bit_wait, table_entry_follows_the_hash)
{
	struct row {
		unsigned long addr;
		int bit;
		int index;
	} rows[] = {
		{0x1000, 0, 12},      {0x1000, 3, 49},	 {0x12345678, 31, 200},
		{0xc0008004, 7, 245}, {0x1000, -1, 136}, {0xc0a01234, -1, 34},
	};
	for (const row &r : rows) {
		void *p = reinterpret_cast<void *>(r.addr);
		struct wait_queue_head *q = r.bit < 0 ? __var_waitqueue(p) : bit_waitqueue(p, r.bit);
		EXPECT_EQ(q - bit_wait_table, r.index);
	}
}

namespace {
unsigned long words[64];
unsigned long *other_word;
int other_bit;
int bit_ret[4];
} // namespace

// Waiters of other bits that share a queue are passed over.
OVTEST(bit_wait, wake_up_reaches_only_its_own_key)
{
	scene s;
	// Another bit whose queue is the one of bit 0 of words[0].
	struct wait_queue_head *shared = bit_waitqueue(&words[0], 0);
	other_word = nullptr;
	for (int i = 1; i < 64 && !other_word; i++)
		for (int b = 0; b < 32 && !other_word; b++)
			if (bit_waitqueue(&words[i], b) == shared) {
				other_word = &words[i];
				other_bit = b;
			}
	ASSERT_TRUE(other_word != nullptr);
	words[0] = 1;
	*other_word = 1ul << other_bit;

	s.run(s.B, [] { bit_ret[0] = wait_on_bit(&words[0], 0, TASK_UNINTERRUPTIBLE); });
	s.run(s.C, [] { bit_ret[1] = wait_on_bit(other_word, other_bit, TASK_UNINTERRUPTIBLE); });
	ASSERT_TRUE(s.B.busy() && s.C.busy());

	*other_word = 0;
	wake_up_bit(other_word, other_bit);
	settle();
	EXPECT_TRUE(s.B.busy());
	EXPECT_FALSE(s.C.busy());

	// A wake-up for a bit still set wakes nobody.
	wake_up_bit(&words[0], 0);
	settle();
	EXPECT_TRUE(s.B.busy());
	words[0] = 0;
	wake_up_bit(&words[0], 0);
	settle();
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(bit_ret[0], 0);
	EXPECT_EQ(bit_ret[1], 0);
}

// Taking a bit lock: an interrupted waiter returns -EINTR without the bit;
// a timed wait past its deadline gives up at once.
OVTEST(bit_wait, lock_and_timeout_ends)
{
	scene s;
	words[1] = 1;
	s.run(s.B, [] { bit_ret[0] = out_of_line_wait_on_bit_lock(&words[1], 0, bit_wait, TASK_INTERRUPTIBLE); });
	ASSERT_TRUE(s.B.busy());
	stub_set_signal(s.B, true, false);
	wake_up_state(s.B, TASK_INTERRUPTIBLE);
	settle();
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(bit_ret[0], -EINTR);
	EXPECT_EQ(words[1], 1ul); // still the holder's
	stub_set_signal(s.B, false, false);

	// Released before the waiter looks again: it takes the bit.
	s.run(s.B, [] { bit_ret[1] = out_of_line_wait_on_bit_lock(&words[1], 0, bit_wait, TASK_UNINTERRUPTIBLE); });
	ASSERT_TRUE(s.B.busy());
	words[1] = 0;
	wake_up_bit(&words[1], 0);
	settle();
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(bit_ret[1], 0);
	EXPECT_EQ(words[1], 1ul);

	struct wait_bit_key key = {&words[1], 0, jiffies - 1};
	EXPECT_EQ(bit_wait_timeout(&key, TASK_UNINTERRUPTIBLE), -EAGAIN);
	words[1] = 0;
}

namespace {
DECLARE_COMPLETION(done);
long c_ret[4];
} // namespace

OVTEST(completion, complete_all_lets_every_waiter_pass)
{
	scene s;
	init_completion(&done);
	s.run(s.B, [] { wait_for_completion(&done); });
	s.run(s.C, [] { c_ret[0] = wait_for_completion_killable(&done); });
	ASSERT_TRUE(s.B.busy() && s.C.busy());
	s.run(s.A, [] { complete_all(&done); });
	EXPECT_FALSE(s.B.busy() || s.C.busy());
	EXPECT_EQ(c_ret[0], 0l);
	EXPECT_EQ(done.done, ~0u);

	// Later waiters do not sleep at all, and nothing is used up.
	s.run(s.D, [] { wait_for_completion(&done); });
	EXPECT_EQ(s.D.sleeps(), 0ul);
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(try_wait_for_completion(&done));
	complete(&done);
	EXPECT_EQ(done.done, ~0u);
	EXPECT_TRUE(completion_done(&done));
}

OVTEST(completion, each_complete_lets_one_waiter_pass)
{
	scene s;
	init_completion(&done);
	EXPECT_FALSE(try_wait_for_completion(&done));
	EXPECT_FALSE(completion_done(&done));
	s.run(s.B, [] { wait_for_completion(&done); });
	s.run(s.C, [] { wait_for_completion_io(&done); });
	ASSERT_TRUE(s.B.busy() && s.C.busy());
	EXPECT_EQ(s.C.task->in_iowait, 1u);
	complete(&done);
	settle();
	EXPECT_FALSE(s.B.busy());
	EXPECT_TRUE(s.C.busy());
	complete(&done);
	settle();
	EXPECT_FALSE(s.C.busy());
	EXPECT_EQ(s.C.task->in_iowait, 0u);
	EXPECT_EQ(done.done, 0u);

	// Completed twice: two timed waits return at once with time left, the
	// third sleeps until its ten ticks have gone (the timer wheel never
	// fires early, and rounds up by a tick), then runs out.
	complete(&done);
	complete(&done);
	s.run(s.D, [] {
		c_ret[0] = static_cast<long>(wait_for_completion_timeout(&done, 10));
		c_ret[1] = static_cast<long>(wait_for_completion_timeout(&done, 10));
		c_ret[2] = static_cast<long>(wait_for_completion_timeout(&done, 10));
	});
	pass_ticks(9);
	EXPECT_TRUE(s.D.busy());
	pass_ticks(2);
	EXPECT_FALSE(s.D.busy());
	EXPECT_EQ(c_ret[0], 10l);
	EXPECT_EQ(c_ret[1], 10l);
	EXPECT_EQ(c_ret[2], 0l);
}

// The runner is the idle task: with interrupts masked, so that nothing
// reschedules it on the way in, it waits for a worker to complete, and a
// timed wait that nothing else can end times out instead of sleeping.
OVTEST(completion, the_idle_task_waits_without_sleeping)
{
	static struct work_struct completer;
	init_completion(&done);
	INIT_WORK(&completer, [](struct work_struct *) { complete(&done); });
	unsigned long flags;
	local_irq_save(flags);
	schedule_work(&completer);
	wait_for_completion(&done);
	EXPECT_EQ(current->state, long(TASK_RUNNING));
	EXPECT_EQ(wait_for_completion_timeout(&done, 5), 0ul);
	complete(&done);
	EXPECT_EQ(wait_for_completion_timeout(&done, 5), 5ul);
	local_irq_restore(flags);
	EXPECT_EQ(done.done, 0u);
}

OVTEST(completion, signals_end_the_waits_that_admit_them)
{
	struct row {
		const char *name;
		long (*wait)();
		bool pending, kill;
		long ret;
	} rows[] = {
		{"interruptible, signal", [] { return long(wait_for_completion_interruptible(&done)); }, true, false,
		 -ERESTARTSYS},
		{"killable, kill", [] { return long(wait_for_completion_killable(&done)); }, false, true, -ERESTARTSYS},
		{"killable timed, kill", [] { return wait_for_completion_killable_timeout(&done, 5); }, false, true,
		 -ERESTARTSYS},
		{"killable, plain signal", [] { return long(wait_for_completion_killable(&done)); }, true, false, 0},
		{"uninterruptible, kill",
		 [] {
			 wait_for_completion(&done);
			 return 0l;
		 },
		 false, true, 0},
	};
	static const row *cur;
	scene s;
	for (const row &r : rows) {
		t->context = r.name;
		init_completion(&done);
		cur = &r;
		stub_set_signal(s.B, r.pending, r.kill);
		s.run(s.B, [] { c_ret[0] = cur->wait(); });
		if (!r.ret) {
			// It sleeps until completed.
			EXPECT_TRUE(s.B.busy());
			complete(&done);
			settle();
		}
		EXPECT_FALSE(s.B.busy());
		EXPECT_EQ(c_ret[0], r.ret);
		EXPECT_EQ(done.done, 0u);
		stub_set_signal(s.B, false, false);
	}
	t->context = nullptr;
}

namespace {
DECLARE_WAIT_QUEUE_HEAD(woken_wq);
long woken_ret[2];
unsigned woken_flags;
} // namespace

// wait_woken with the woken function: a wake-up that came between the
// caller's test and the sleep is not slept through.
OVTEST(wait_queue, wait_woken_keeps_an_early_wake_up)
{
	scene s;
	s.run(s.B, [] {
		DEFINE_WAIT_FUNC(w, woken_wake_function);
		add_wait_queue(&woken_wq, &w);
		// The condition test would be here; the wake-up comes now.
		wake_up(&woken_wq);
		woken_ret[0] = wait_woken(&w, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
		woken_flags = w.flags;
		remove_wait_queue(&woken_wq, &w);
	});
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(s.B.sleeps(), 0ul);
	EXPECT_EQ(woken_ret[0], long(MAX_SCHEDULE_TIMEOUT));
	EXPECT_EQ(woken_flags & WQ_FLAG_WOKEN, 0u);

	// Without it, the wait sleeps until woken.
	s.run(s.B, [] {
		DEFINE_WAIT_FUNC(w, woken_wake_function);
		add_wait_queue(&woken_wq, &w);
		woken_ret[1] = wait_woken(&w, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
		remove_wait_queue(&woken_wq, &w);
	});
	EXPECT_TRUE(s.B.busy());
	wake_up(&woken_wq);
	settle();
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(s.B.sleeps(), 1ul);
}
