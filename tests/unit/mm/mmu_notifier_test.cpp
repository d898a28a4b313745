// Mirrors of an address space: which ranges the unmap, protection, fork,
// copy-on-write and advice paths report to a subscriber; the interval
// sequence protocol (a snapshot overtaken by an invalidation is retried, a
// subscription inserted during one joins when it ends); failing
// non-blocking ranges; release at teardown; references by get/put; and
// device range faults over areas, holes and areas a device cannot map.
#include "ovtest.h"
#include "user_mm.h"
#include "../kernel/actors.h"

#include <ovrin/errno.h>
#include <ovrin/err.h>
#include <ovrin/hmm.h>
#include <ovrin/completion.h>
#include <ovrin/limits.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/mmu_notifier.h>
#include <ovrin/oom.h>
#include <ovrin/pgtable.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/slab.h>
#include <ovrin/swap.h>
#include <ovrin/syscalls.h>

using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long AREA = 0x10000000;
constexpr unsigned long RW = PROTECT_READ | PROTECT_WRITE;

long map(unsigned long addr, unsigned long len, unsigned long prot)
{
	return sys_mmap2(addr, len, prot, MMAP_PRIVATE | MMAP_ANONYMOUS | MMAP_FIXED, ~0UL, 0);
}

struct seen_range {
	enum mmu_notifier_event event;
	unsigned long start, end;
	bool blockable;
};

// A classic subscriber that writes down what it is told.
struct recorder {
	struct mmu_notifier mn;
	seen_range starts[16];
	unsigned nstarts, ends, releases, frees;
	int start_result; // what its start answers

	bool saw(enum mmu_notifier_event event, unsigned long start, unsigned long end) const
	{
		for (unsigned i = 0; i < nstarts && i < 16; i++)
			if (starts[i].event == event && starts[i].start == start && starts[i].end == end)
				return true;
		return false;
	}
};

recorder *rec_of(struct mmu_notifier *mn)
{
	return container_of(mn, recorder, mn);
}

int rec_start(struct mmu_notifier *mn, const struct mmu_notifier_range *range)
{
	recorder *r = rec_of(mn);
	if (r->nstarts < 16)
		r->starts[r->nstarts] = {range->event, range->start, range->end, mmu_notifier_range_blockable(range)};
	r->nstarts++;
	return r->start_result;
}

void rec_end(struct mmu_notifier *mn, const struct mmu_notifier_range *)
{
	rec_of(mn)->ends++;
}

void rec_release(struct mmu_notifier *mn, struct mm_struct *)
{
	rec_of(mn)->releases++;
}

struct mmu_notifier *rec_alloc(struct mm_struct *)
{
	auto *r = static_cast<recorder *>(kzalloc(sizeof(recorder), GFP_KERNEL));
	return r ? &r->mn : static_cast<struct mmu_notifier *>(ERR_PTR(-ENOMEM));
}

unsigned freed_recorders;

void rec_free(struct mmu_notifier *mn)
{
	freed_recorders++;
	kfree(rec_of(mn));
}

constinit const struct mmu_notifier_ops recorder_ops = {
	.release = rec_release,
	.invalidate_range_start = rec_start,
	.invalidate_range_end = rec_end,
	.alloc_notifier = rec_alloc,
	.free_notifier = rec_free,
};

// Fails its start and has no end, as a subscriber that cannot sleep.
constinit const struct mmu_notifier_ops refusing_ops = {
	.invalidate_range_start = rec_start,
};

// An interval subscriber: its sequence moves as the protocol asks, and it
// refuses non-blocking ranges when told to.
struct mirror {
	struct mmu_interval_notifier sub;
	seen_range last;
	unsigned calls;
	bool refuse_nonblock;
	void (*during)(mirror *m); // runs inside the callback
};

mirror *mirror_of(struct mmu_interval_notifier *sub)
{
	return container_of(sub, mirror, sub);
}

bool mirror_invalidate(struct mmu_interval_notifier *sub, const struct mmu_notifier_range *range, unsigned long cur_seq)
{
	mirror *m = mirror_of(sub);
	m->calls++;
	m->last = {range->event, range->start, range->end, mmu_notifier_range_blockable(range)};
	if (m->refuse_nonblock && !mmu_notifier_range_blockable(range))
		return false;
	mmu_interval_set_seq(sub, cur_seq);
	if (m->during)
		m->during(m);
	return true;
}

constinit const struct mmu_interval_notifier_ops mirror_ops = {
	.invalidate = mirror_invalidate,
};

// A write fault on each page of [start, end).
void touch(user_mm &um, unsigned long start, unsigned long end)
{
	for (unsigned long a = start; a < end; a += P)
		um.fault(a, FAULT_WRITE);
}

// What may sleep (grace periods, teardown with classic subscribers) runs
// on a thread: the test body is the idle task.  The scene is set up before
// any test address space, so that its threads are kernel threads.
struct mmu_notifier *arg_mn;
struct mm_struct *arg_mm;

bool on_a_thread(actors::scene &s, actors::step_fn fn)
{
	s.run(s.A, fn);
	return !s.A.busy();
}

bool unregister(actors::scene &s, struct mmu_notifier *mn, struct mm_struct *mm)
{
	arg_mn = mn;
	arg_mm = mm;
	return on_a_thread(s, [] { mmu_notifier_unregister(arg_mn, arg_mm); });
}

} // namespace

OVTEST(mmu_notifier, classic_subscriber_sees_the_ranges_that_change)
{
	actors::scene s;
	static const struct {
		const char *row;
		long (*op)(user_mm &um);
		enum mmu_notifier_event event;
		unsigned long start, end;
	} rows[] = {
		{"munmap of the second page", [](user_mm &) { return sys_munmap(AREA + P, P); }, MMU_NOTIFY_UNMAP,
		 AREA + P, AREA + 2 * P},
		{"mprotect read-only", [](user_mm &) { return sys_mprotect(AREA, 2 * P, PROTECT_READ); },
		 MMU_NOTIFY_PROTECTION_VMA, AREA, AREA + 2 * P},
		{"fork write-protects the parent's area",
		 [](user_mm &um) {
			 struct mm_struct *child = dup_mm(nullptr, um.mm());
			 if (!child)
				 return long(-ENOMEM);
			 mmput(child);
			 return 0L;
		 },
		 MMU_NOTIFY_PROTECTION_PAGE, AREA, AREA + 4 * P},
		{"copy-on-write fault after fork replaces one entry",
		 [](user_mm &um) {
			 struct mm_struct *child = dup_mm(nullptr, um.mm());
			 if (!child)
				 return long(-ENOMEM);
			 lru_add_drain();
			 long ret = long(um.fault(AREA + 2 * P + 8, FAULT_WRITE));
			 mmput(child);
			 return ret == VM_FAULT_WRITE ? 0L : long(-EFAULT);
		 },
		 MMU_NOTIFY_CLEAR, AREA + 2 * P, AREA + 3 * P},
		{"madvise DONTNEED", [](user_mm &) { return sys_madvise(AREA + P, 2 * P, ADVISE_DONTNEED); },
		 MMU_NOTIFY_CLEAR, AREA + P, AREA + 3 * P},
		{"mremap moves the old range away",
		 [](user_mm &) {
			 long r = sys_mremap(AREA, 2 * P, 2 * P, REMAP_MAY_MOVE | REMAP_FIXED, AREA + 64 * P);
			 return r == long(AREA + 64 * P) ? 0L : r;
		 },
		 MMU_NOTIFY_UNMAP, AREA, AREA + 2 * P},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		user_mm um;
		ASSERT_EQ(map(AREA, 4 * P, RW), long(AREA));
		touch(um, AREA, AREA + 4 * P);
		recorder rec = {};
		rec.mn.ops = &recorder_ops;
		ASSERT_EQ(mmu_notifier_register(&rec.mn, um.mm()), 0);
		EXPECT_EQ(r.op(um), 0);
		EXPECT_TRUE(rec.saw(r.event, r.start, r.end));
		EXPECT_GT(rec.nstarts, 0u);
		EXPECT_EQ(rec.ends, rec.nstarts);
		for (unsigned i = 0; i < rec.nstarts && i < 16; i++)
			EXPECT_TRUE(rec.starts[i].blockable);
		EXPECT_TRUE(unregister(s, &rec.mn, um.mm()));
		EXPECT_EQ(rec.releases, 1u);
		// Once gone it hears nothing.
		unsigned before = rec.nstarts;
		EXPECT_EQ(sys_munmap(AREA, 4 * P), 0);
		EXPECT_EQ(rec.nstarts, before);
	}
}

// A caller about to clear an entry it looks up tells the mirrors first:
// the page's range is started before the lookup, left open for the caller
// on success and ended again when there is nothing to clear.
OVTEST(mmu_notifier, invalidating_lookup_starts_the_page_range_and_ends_it_on_failure)
{
	actors::scene s;
	user_mm um;
	ASSERT_EQ(map(AREA, 4 * P, RW), long(AREA));
	touch(um, AREA + P, AREA + 2 * P);
	recorder rec = {};
	rec.mn.ops = &recorder_ops;
	ASSERT_EQ(mmu_notifier_register(&rec.mn, um.mm()), 0);

	struct mmu_notifier_range range;
	pte_t *ptep = nullptr;
	spinlock_t *ptl = nullptr;
	ASSERT_EQ(follow_invalidate_pte(um.mm(), AREA + P + 12, &range, &ptep, nullptr, &ptl), 0);
	EXPECT_TRUE(rec.saw(MMU_NOTIFY_CLEAR, AREA + P, AREA + 2 * P));
	EXPECT_EQ(rec.ends, 0u); // the caller's, after its change
	EXPECT_TRUE(pte_present(*ptep));
	EXPECT_EQ(um.pte(AREA + P), *ptep);
	pte_unmap_unlock(ptep, ptl);
	mmu_notifier_invalidate_range_end(&range);
	EXPECT_EQ(rec.ends, 1u);

	// An untouched page of a table that exists, and an address with no
	// table at all: both refused, each range closed again.
	static const unsigned long empty[] = {AREA + 2 * P, AREA + 64 * 1024 * 1024};
	for (unsigned long addr : empty) {
		unsigned before = rec.nstarts;
		ptep = nullptr;
		EXPECT_EQ(follow_invalidate_pte(um.mm(), addr, &range, &ptep, nullptr, &ptl), -EINVAL);
		EXPECT_EQ(rec.nstarts, before + 1);
		EXPECT_EQ(rec.ends, rec.nstarts);
		EXPECT_TRUE(ptep == nullptr);
	}
	// Without a range nobody hears of the lookup.
	unsigned before = rec.nstarts;
	ASSERT_EQ(follow_pte(um.mm(), AREA + P, &ptep, &ptl), 0);
	pte_unmap_unlock(ptep, ptl);
	EXPECT_EQ(rec.nstarts, before);
	EXPECT_TRUE(unregister(s, &rec.mn, um.mm()));
}

OVTEST(mmu_notifier, release_at_teardown_runs_once_for_every_kind)
{
	actors::scene s;
	struct mm_struct *mm = mm_alloc();
	ASSERT_TRUE(mm != nullptr);
	recorder rec = {};
	rec.mn.ops = &recorder_ops;
	ASSERT_EQ(mmu_notifier_register(&rec.mn, mm), 0);
	mirror m = {};
	ASSERT_EQ(mmu_interval_notifier_insert(&m.sub, mm, AREA, 4 * P, &mirror_ops), 0);
	// The subscriptions hold the record: teardown leaves it to them.
	arg_mm = mm;
	EXPECT_TRUE(on_a_thread(s, [] { mmput(arg_mm); }));
	EXPECT_EQ(rec.releases, 1u);
	EXPECT_EQ(m.calls, 1u);
	EXPECT_EQ(m.last.event, MMU_NOTIFY_RELEASE);
	EXPECT_EQ(m.last.start, 0ul);
	EXPECT_EQ(m.last.end, ULONG_MAX);
	EXPECT_TRUE(hlist_unhashed(&rec.mn.hlist));
	mmu_interval_notifier_remove(&m.sub);
	// Released already: unregister does not call release again, and its
	// reference is the last (the record goes with the space).
	EXPECT_TRUE(unregister(s, &rec.mn, mm));
	EXPECT_EQ(rec.releases, 1u);
}

OVTEST(mmu_notifier, get_shares_one_subscription_and_the_last_put_frees_it)
{
	actors::scene s;
	user_mm um;
	struct mm_struct *mm = um.mm();
	freed_recorders = 0;
	mmap_write_lock(mm);
	struct mmu_notifier *a = mmu_notifier_get_locked(&recorder_ops, mm);
	struct mmu_notifier *b = mmu_notifier_get_locked(&recorder_ops, mm);
	mmap_write_unlock(mm);
	ASSERT_TRUE(!IS_ERR(a));
	EXPECT_EQ(a, b);
	EXPECT_EQ(a->users, 2u);
	// At the limit a further get overflows instead of wrapping.
	a->users = UINT_MAX;
	mmap_write_lock(mm);
	EXPECT_EQ(mmu_notifier_get_locked(&recorder_ops, mm), ERR_PTR(-EOVERFLOW));
	mmap_write_unlock(mm);
	a->users = 2;
	mmu_notifier_put(a);
	EXPECT_TRUE(on_a_thread(s, mmu_notifier_synchronize));
	EXPECT_EQ(freed_recorders, 0u);
	EXPECT_FALSE(hlist_unhashed(&a->hlist));
	mmu_notifier_put(a);
	// Freed only after a grace period.
	EXPECT_EQ(freed_recorders, 0u);
	EXPECT_TRUE(on_a_thread(s, mmu_notifier_synchronize));
	EXPECT_EQ(freed_recorders, 1u);
}

OVTEST(mmu_notifier, non_blocking_range_fails_and_ends_the_others)
{
	actors::scene s;
	user_mm um;
	struct mm_struct *mm = um.mm();
	recorder ok = {}, refusing = {};
	ok.mn.ops = &recorder_ops;
	refusing.mn.ops = &refusing_ops;
	refusing.start_result = -EAGAIN;
	ASSERT_EQ(mmu_notifier_register(&ok.mn, mm), 0);
	ASSERT_EQ(mmu_notifier_register(&refusing.mn, mm), 0);

	struct mmu_notifier_range range;
	mmu_notifier_range_init(&range, MMU_NOTIFY_UNMAP, 0, nullptr, mm, AREA, AREA + P);
	ovtest_capture_start();
	EXPECT_EQ(mmu_notifier_invalidate_range_start_nonblock(&range), -EAGAIN);
	EXPECT_LOGGED("callback failed with -11 in non-blockable context.");
	// The one that started gets its end now; the caller sends none.
	EXPECT_EQ(ok.nstarts, 1u);
	EXPECT_EQ(ok.ends, 1u);
	EXPECT_FALSE(ok.starts[0].blockable);

	EXPECT_TRUE(unregister(s, &refusing.mn, mm));
	EXPECT_EQ(mmu_notifier_invalidate_range_start_nonblock(&range), 0);
	mmu_notifier_invalidate_range_end(&range);
	EXPECT_EQ(ok.ends, 2u);
	EXPECT_TRUE(unregister(s, &ok.mn, mm));
}

OVTEST(mmu_notifier, reaper_skips_an_area_whose_mirror_would_sleep)
{
	static const struct {
		const char *row;
		int start_result;
		bool reaped;
	} rows[] = {
		{"mirror that can go on", 0, true},
		{"mirror that would have to sleep", -EAGAIN, false},
	};
	actors::scene s;
	for (const auto &r : rows) {
		t->context = r.row;
		user_mm um;
		ASSERT_EQ(map(AREA, 2 * P, RW), long(AREA));
		touch(um, AREA, AREA + 2 * P);
		recorder rec = {};
		rec.mn.ops = r.start_result ? &refusing_ops : &recorder_ops;
		rec.start_result = r.start_result;
		ASSERT_EQ(mmu_notifier_register(&rec.mn, um.mm()), 0);
		mmap_read_lock(um.mm());
		EXPECT_EQ(__oom_reap_task_mm(um.mm()), r.reaped);
		mmap_read_unlock(um.mm());
		EXPECT_TRUE(rec.saw(MMU_NOTIFY_UNMAP, AREA, AREA + 2 * P));
		EXPECT_FALSE(rec.starts[0].blockable);
		// A refused area keeps its pages for the next attempt.
		EXPECT_EQ(present_entries(um, AREA, AREA + 2 * P), r.reaped ? 0ul : 2ul);
		EXPECT_TRUE(unregister(s, &rec.mn, um.mm()));
	}
}

OVTEST(mmu_notifier, interval_refusal_fails_a_non_blocking_range_and_leaves_the_tree_idle)
{
	user_mm um;
	struct mm_struct *mm = um.mm();
	mirror m = {};
	m.refuse_nonblock = true;
	ASSERT_EQ(mmu_interval_notifier_insert(&m.sub, mm, AREA, P, &mirror_ops), 0);
	unsigned long seq = mmu_interval_read_begin(&m.sub);
	struct mmu_notifier_range range;
	mmu_notifier_range_init(&range, MMU_NOTIFY_UNMAP, 0, nullptr, mm, AREA, AREA + 2 * P);
	EXPECT_EQ(mmu_notifier_invalidate_range_start_nonblock(&range), -EAGAIN);
	EXPECT_EQ(m.calls, 1u);
	// The failed range ended its interval part: not left odd, so the next
	// reader does not wait forever.
	EXPECT_EQ(mm->notifier_subscriptions->invalidate_seq & 1, 0ul);
	EXPECT_EQ(mm->notifier_subscriptions->active_invalidate_ranges, 0ul);
	EXPECT_FALSE(mmu_interval_read_retry(&m.sub, seq));
	mmu_interval_notifier_remove(&m.sub);
}

OVTEST(mmu_notifier, interval_snapshot_is_retried_after_an_overlapping_change)
{
	user_mm um;
	ASSERT_EQ(map(AREA, 8 * P, RW), long(AREA));
	touch(um, AREA, AREA + 8 * P);
	mirror m = {};
	ASSERT_EQ(mmu_interval_notifier_insert(&m.sub, um.mm(), AREA + 2 * P, 2 * P, &mirror_ops), 0);
	unsigned long seq = mmu_interval_read_begin(&m.sub);

	// Outside the mirrored pages: nothing to redo.
	EXPECT_EQ(sys_munmap(AREA, 2 * P), 0);
	EXPECT_EQ(sys_mprotect(AREA + 4 * P, P, PROTECT_READ), 0);
	EXPECT_EQ(m.calls, 0u);
	EXPECT_FALSE(mmu_interval_read_retry(&m.sub, seq));

	// The last mirrored page changes: the snapshot is stale.
	EXPECT_EQ(sys_mprotect(AREA + 3 * P, P, PROTECT_READ), 0);
	EXPECT_EQ(m.calls, 1u);
	EXPECT_EQ(m.last.event, MMU_NOTIFY_PROTECTION_VMA);
	EXPECT_TRUE(mmu_interval_read_retry(&m.sub, seq));
	unsigned long again = mmu_interval_read_begin(&m.sub);
	EXPECT_NE(again, seq);
	EXPECT_FALSE(mmu_interval_read_retry(&m.sub, again));
	mmu_interval_notifier_remove(&m.sub);
	// Removed: changes of its range reach it no more.
	EXPECT_EQ(sys_munmap(AREA + 2 * P, 2 * P), 0);
	EXPECT_EQ(m.calls, 1u);
}

OVTEST(mmu_notifier, interval_insert_rejects_empty_and_wrapping_ranges)
{
	user_mm um;
	static const struct {
		unsigned long start, length;
	} rows[] = {{AREA, 0}, {0xfffff000UL, 2 * P}, {2, ULONG_MAX}};
	for (const auto &r : rows) {
		mirror m = {};
		EXPECT_EQ(mmu_interval_notifier_insert(&m.sub, um.mm(), r.start, r.length, &mirror_ops), -EOVERFLOW);
	}
	// The last byte of the address space is a valid end.
	mirror m = {};
	EXPECT_EQ(mmu_interval_notifier_insert(&m.sub, um.mm(), 0xfffff000UL, P, &mirror_ops), 0);
	mmu_interval_notifier_remove(&m.sub);
}

namespace {

// A subscription inserted from inside another's invalidation, which then
// sleeps until the test lets it end; and a reader of the late one.
struct late_join {
	mirror late;
	struct completion proceed;
	int insert_result;
	bool in_tree_during;
	unsigned long reader_seq;
} join;

void insert_late_and_wait(mirror *m)
{
	m->during = nullptr;
	join.insert_result = mmu_interval_notifier_insert(&join.late.sub, m->sub.mm, AREA, 8 * P, &mirror_ops);
	join.in_tree_during = !RB_EMPTY_NODE(&join.late.sub.interval_tree.rb);
	wait_for_completion(&join.proceed);
}

void invalidate_first_page()
{
	struct mmu_notifier_range range;
	mmu_notifier_range_init(&range, MMU_NOTIFY_CLEAR, 0, nullptr, arg_mm, AREA, AREA + P);
	mmu_notifier_invalidate_range_start(&range);
	mmu_notifier_invalidate_range_end(&range);
}

} // namespace

OVTEST(mmu_notifier, interval_inserted_during_an_invalidation_joins_at_its_end)
{
	actors::scene s;
	user_mm um;
	struct mm_struct *mm = um.mm();
	join = {};
	init_completion(&join.proceed);
	mirror first = {};
	first.during = insert_late_and_wait;
	ASSERT_EQ(mmu_interval_notifier_insert(&first.sub, mm, AREA, P, &mirror_ops), 0);

	arg_mm = mm;
	s.run(s.A, invalidate_first_page);
	ASSERT_TRUE(s.A.busy()); // asleep inside the first one's callback
	EXPECT_EQ(join.insert_result, 0);
	EXPECT_FALSE(join.in_tree_during);
	// A reader of the late one waits for the invalidation to end.
	s.run(s.B, [] { join.reader_seq = mmu_interval_read_begin(&join.late.sub); });
	EXPECT_TRUE(s.B.busy());
	complete(&join.proceed);
	actors::settle();
	EXPECT_FALSE(s.A.busy());
	EXPECT_FALSE(s.B.busy());
	EXPECT_FALSE(RB_EMPTY_NODE(&join.late.sub.interval_tree.rb));
	// It was not there to be told, and its reader's snapshot stands...
	EXPECT_EQ(join.late.calls, 0u);
	EXPECT_FALSE(mmu_interval_read_retry(&join.late.sub, join.reader_seq));
	// ...until a change of its range, which it now hears.
	struct mmu_notifier_range range;
	mmu_notifier_range_init(&range, MMU_NOTIFY_CLEAR, 0, nullptr, mm, AREA + 4 * P, AREA + 5 * P);
	mmu_notifier_invalidate_range_start(&range);
	mmu_notifier_invalidate_range_end(&range);
	EXPECT_EQ(join.late.calls, 1u);
	EXPECT_EQ(first.calls, 1u);
	EXPECT_TRUE(mmu_interval_read_retry(&join.late.sub, join.reader_seq));
	mmu_interval_notifier_remove(&join.late.sub);
	mmu_interval_notifier_remove(&first.sub);
}

namespace {

constexpr unsigned long NPAGES = 4;

// A device's view of [AREA, AREA + 4 pages), with its subscription.
struct device_view {
	mirror m;
	unsigned long pfns[NPAGES];
	struct hmm_range range;

	explicit device_view(struct mm_struct *mm, unsigned long start = AREA) : m{}, pfns{}, range{}
	{
		mmu_interval_notifier_insert(&m.sub, mm, start, NPAGES * P, &mirror_ops);
		range.notifier = &m.sub;
		range.start = start;
		range.end = start + NPAGES * P;
		range.hmm_pfns = pfns;
		range.pfn_flags_mask = 0;
	}
	~device_view() { mmu_interval_notifier_remove(&m.sub); }

	long fault(unsigned long default_flags)
	{
		range.default_flags = default_flags;
		range.notifier_seq = mmu_interval_read_begin(&m.sub);
		mmap_read_lock(m.sub.mm);
		long ret = hmm_range_fault(&range);
		mmap_read_unlock(m.sub.mm);
		return ret;
	}
};

} // namespace

OVTEST(hmm, faulting_an_untouched_area_maps_every_page)
{
	static const struct {
		const char *row;
		unsigned long request;
		unsigned long want_flags;
	} rows[] = {
		{"read request maps the zero page", HMM_PFN_REQ_FAULT, HMM_PFN_VALID},
		{"write request maps private pages", HMM_PFN_REQ_FAULT | HMM_PFN_REQ_WRITE,
		 HMM_PFN_VALID | HMM_PFN_WRITE},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		user_mm um;
		ASSERT_EQ(map(AREA, NPAGES * P, RW), long(AREA));
		device_view dev(um.mm());
		EXPECT_EQ(dev.fault(r.request), 0);
		for (unsigned long i = 0; i < NPAGES; i++) {
			pte_t pte = um.pte(AREA + i * P);
			ASSERT_TRUE(pte_present(pte));
			EXPECT_EQ(dev.pfns[i] & HMM_PFN_FLAGS, r.want_flags);
			EXPECT_EQ(hmm_pfn_to_pfn(dev.pfns[i]), pte_pfn(pte));
		}
		if (r.request & HMM_PFN_REQ_WRITE)
			EXPECT_NE(hmm_pfn_to_pfn(dev.pfns[0]), hmm_pfn_to_pfn(dev.pfns[1]));
		else
			EXPECT_EQ(hmm_pfn_to_pfn(dev.pfns[0]), zero_pfn);
	}
}

OVTEST(hmm, snapshot_without_requests_reports_what_is_there)
{
	user_mm um;
	// Pages 0 and 1 mapped, 1 read-only; 2 an untouched part of the area;
	// 3 outside any area.
	ASSERT_EQ(map(AREA, 3 * P, RW), long(AREA));
	touch(um, AREA, AREA + 2 * P);
	ASSERT_EQ(sys_mprotect(AREA + P, P, PROTECT_READ), 0);
	device_view dev(um.mm());
	EXPECT_EQ(dev.fault(0), 0);
	EXPECT_EQ(dev.pfns[0], pte_pfn(um.pte(AREA)) | HMM_PFN_VALID | HMM_PFN_WRITE);
	EXPECT_EQ(dev.pfns[1], pte_pfn(um.pte(AREA + P)) | HMM_PFN_VALID);
	EXPECT_EQ(dev.pfns[2], 0ul);
	EXPECT_EQ(dev.pfns[3], HMM_PFN_ERROR);
	// Nothing was faulted in.
	EXPECT_EQ(um.pte(AREA + 2 * P), 0u);
}

OVTEST(hmm, per_entry_requests_through_the_mask)
{
	user_mm um;
	ASSERT_EQ(map(AREA, NPAGES * P, RW), long(AREA));
	touch(um, AREA, AREA + P);
	device_view dev(um.mm());
	// Only the last entry asks, and asks for writing.
	dev.range.pfn_flags_mask = HMM_PFN_REQ_FAULT | HMM_PFN_REQ_WRITE;
	dev.pfns[3] = HMM_PFN_REQ_FAULT | HMM_PFN_REQ_WRITE;
	EXPECT_EQ(dev.fault(0), 0);
	EXPECT_EQ(dev.pfns[0] & HMM_PFN_FLAGS, HMM_PFN_VALID | HMM_PFN_WRITE);
	EXPECT_EQ(dev.pfns[1], 0ul);
	EXPECT_EQ(dev.pfns[2], 0ul);
	EXPECT_EQ(dev.pfns[3] & HMM_PFN_FLAGS, HMM_PFN_VALID | HMM_PFN_WRITE);
	EXPECT_EQ(hmm_pfn_to_pfn(dev.pfns[3]), pte_pfn(um.pte(AREA + 3 * P)));
	EXPECT_EQ(um.pte(AREA + P), 0u);
}

OVTEST(hmm, refusals)
{
	static const struct {
		const char *row;
		unsigned long vm_flags; // of the area over pages 0-3 (0: none)
		unsigned long request;
		long want;
		unsigned long want_entry; // of every page, when want is 0
	} rows[] = {
		{"fault over a hole", 0, HMM_PFN_REQ_FAULT, -EFAULT, 0},
		{"write fault of a read-only area", VM_READ, HMM_PFN_REQ_FAULT | HMM_PFN_REQ_WRITE, -EPERM, 0},
		{"fault of an I/O area", VM_READ | VM_WRITE | VM_IO, HMM_PFN_REQ_FAULT, -EFAULT, 0},
		{"fault of an area without read access", VM_WRITE, HMM_PFN_REQ_FAULT, -EFAULT, 0},
		{"snapshot of an I/O area", VM_READ | VM_WRITE | VM_IO, 0, 0, HMM_PFN_ERROR},
		{"snapshot of a raw frame area", VM_READ | VM_PFNMAP, 0, 0, HMM_PFN_ERROR},
		{"snapshot of a hole", 0, 0, 0, HMM_PFN_ERROR},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		user_mm um;
		if (r.vm_flags)
			ASSERT_TRUE(um.add(AREA, AREA + NPAGES * P, r.vm_flags) != nullptr);
		device_view dev(um.mm());
		EXPECT_EQ(dev.fault(r.request), r.want);
		if (!r.want)
			for (unsigned long e : dev.pfns)
				EXPECT_EQ(e, r.want_entry);
		EXPECT_EQ(present_entries(um, AREA, AREA + NPAGES * P), 0ul);
	}
}

OVTEST(hmm, busy_after_an_invalidation_of_the_range)
{
	user_mm um;
	ASSERT_EQ(map(AREA, NPAGES * P, RW), long(AREA));
	device_view dev(um.mm());
	dev.range.default_flags = HMM_PFN_REQ_FAULT;
	dev.range.notifier_seq = mmu_interval_read_begin(&dev.m.sub);
	EXPECT_EQ(sys_madvise(AREA, P, ADVISE_DONTNEED), 0);
	mmap_read_lock(um.mm());
	EXPECT_EQ(hmm_range_fault(&dev.range), -EBUSY);
	mmap_read_unlock(um.mm());
	// A fresh snapshot goes through.
	EXPECT_EQ(dev.fault(HMM_PFN_REQ_FAULT), 0);
}
