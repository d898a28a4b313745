// Shrinkers and object LRU lists: the share of a cache a pass scans at a
// priority and the work it carries over, a stopped scan deferring all of
// its work, registration that is undone only once, and the list walk's
// results, including a budget that bounds a callback that always retries.
#include "ovtest.h"

#include <ovrin/list_lru.h>
#include <ovrin/shrinker.h>
#include <ovrin/slab.h>
#include <ovrin/vmstat.h>

namespace {

// A cache of `objects` that frees what it is asked to, or stops.
struct test_cache {
	struct shrinker shrinker;
	unsigned long objects;
	bool stop;
	unsigned calls;
	unsigned long scanned, largest_batch;
};

test_cache *cache_of(struct shrinker *s)
{
	return reinterpret_cast<test_cache *>(s);
}

unsigned long count_cache(struct shrinker *s, struct shrink_control *)
{
	return cache_of(s)->objects;
}

unsigned long scan_cache(struct shrinker *s, struct shrink_control *sc)
{
	test_cache *c = cache_of(s);
	c->calls++;
	if (c->stop)
		return SHRINK_STOP;
	c->scanned += sc->nr_to_scan;
	if (sc->nr_to_scan > c->largest_batch)
		c->largest_batch = sc->nr_to_scan;
	return sc->nr_to_scan;
}

// The system's own caches (the superblocks' unused dentries and inodes
// an earlier case left) give back what they can before a test's passes,
// which are then this cache's alone.
void settle_system_caches()
{
	for (int i = 0; i < 16 && shrink_slab(GFP_KERNEL, 0, 0); i++)
		;
}

long deferred(const test_cache &c)
{
	return atomic_long_read(&c.shrinker.nr_deferred[0]);
}

} // namespace

OVTEST(shrinker, a_pass_scans_the_share_of_its_priority_and_defers_the_rest)
{
	static const struct {
		const char *what;
		unsigned long objects;
		int seeks, priority;
		long batch;
		unsigned calls;
		unsigned long scanned, largest;
		long deferred;
	} cases[] = {
		// (1000 >> 12) * 4 / 2 = 0: nothing due.
		{"priority 12", 1000, 2, 12, 0, 0, 0, 0, 0},
		// 2000 due (twice the cache): 15 batches of 128, 80 left over.
		{"priority 0", 1000, 2, 0, 0, 15, 1920, 128, 80},
		// A cache smaller than its batch is still scanned once all of it
		// is due: 50 * 4 / 2 = 100 due, in one call.
		{"small cache", 50, 2, 0, 128, 1, 100, 100, 0},
		// 60 objects, 30 due at priority 2: less than a batch and less
		// than the cache, so it waits for later passes.
		{"not yet due", 60, 2, 2, 128, 0, 0, 0, 30},
		// Free to recreate: half the cache whatever the priority.
		{"seeks 0", 1000, 0, 12, 100, 5, 500, 100, 0},
	};
	for (const auto &k : cases) {
		t->context = k.what;
		test_cache c = {};
		c.shrinker = {
			.count_objects = count_cache, .scan_objects = scan_cache, .batch = k.batch, .seeks = k.seeks};
		c.objects = k.objects;
		settle_system_caches();
		ASSERT_EQ(register_shrinker(&c.shrinker), 0);
		unsigned long before = vm_event_states.event[SLABS_SCANNED];
		unsigned long freed = shrink_slab(GFP_KERNEL, 0, k.priority);
		EXPECT_EQ(freed, k.scanned);
		EXPECT_EQ(c.calls, k.calls);
		EXPECT_EQ(c.largest_batch, k.largest);
		EXPECT_EQ(deferred(c), k.deferred);
		EXPECT_EQ(vm_event_states.event[SLABS_SCANNED] - before, k.scanned);
		unregister_shrinker(&c.shrinker);
	}
}

OVTEST(shrinker, deferred_work_is_done_by_the_next_pass_and_a_stop_keeps_all_of_it)
{
	test_cache c = {};
	c.shrinker = {.count_objects = count_cache, .scan_objects = scan_cache, .seeks = 2};
	c.objects = 1000;
	settle_system_caches();
	ASSERT_EQ(register_shrinker(&c.shrinker), 0);

	// A cache that cannot make progress now keeps nr + delta for later.
	c.stop = true;
	EXPECT_EQ(shrink_slab(GFP_KERNEL, 0, 0), 0ul);
	EXPECT_EQ(c.calls, 1u);
	EXPECT_EQ(deferred(c), 2000);

	// At priority 12 nothing is due of its own, yet the deferred work is,
	// up to half the cache (deferred work alone never empties it).
	c.stop = false;
	c.calls = 0;
	EXPECT_EQ(shrink_slab(GFP_KERNEL, 0, 12), 384ul);
	EXPECT_EQ(c.calls, 3u);
	EXPECT_EQ(deferred(c), 2000 - 384);

	// Nothing to count: not scanned, the deferred work untouched.
	c.objects = 0;
	c.calls = 0;
	EXPECT_EQ(shrink_slab(GFP_KERNEL, 0, 0), 0ul);
	EXPECT_EQ(c.calls, 0u);
	EXPECT_EQ(deferred(c), 2000 - 384);
	unregister_shrinker(&c.shrinker);
	EXPECT_TRUE(c.shrinker.nr_deferred == nullptr);
}

OVTEST(shrinker, registration_is_undone_once_and_drop_slab_empties_the_cache)
{
	test_cache never = {};
	never.shrinker = {.count_objects = count_cache, .scan_objects = scan_cache, .seeks = 2};
	unregister_shrinker(&never.shrinker); // never registered: nothing happens

	test_cache c = {};
	c.shrinker = {.count_objects = count_cache, .scan_objects = scan_cache, .seeks = 2};
	settle_system_caches();
	ASSERT_EQ(prealloc_shrinker(&c.shrinker), 0);
	c.objects = 100;
	// Prepared but not registered: a pass does not see it.
	EXPECT_EQ(shrink_slab(GFP_KERNEL, 0, 0), 0ul);
	register_shrinker_prepared(&c.shrinker);
	unregister_shrinker(&c.shrinker);
	unregister_shrinker(&c.shrinker);
	EXPECT_EQ(shrink_slab(GFP_KERNEL, 0, 0), 0ul);
	EXPECT_EQ(c.calls, 0u);

	// drop_slab repeats passes while they free more than 10 objects: a
	// cache that really frees what it scans ends below that.
	struct shrinking : test_cache {
		static unsigned long scan(struct shrinker *s, struct shrink_control *sc)
		{
			test_cache *t = cache_of(s);
			unsigned long n = sc->nr_to_scan < t->objects ? sc->nr_to_scan : t->objects;
			t->objects -= n;
			t->calls++;
			return n;
		}
	};
	test_cache d = {};
	d.shrinker = {.count_objects = count_cache, .scan_objects = shrinking::scan, .seeks = 2};
	d.objects = 5000;
	ASSERT_EQ(register_shrinker(&d.shrinker), 0);
	drop_slab();
	EXPECT_LE(d.objects, 10ul);
	unregister_shrinker(&d.shrinker);
}

namespace {

struct item {
	struct list_head lru;
	int id;
};

struct walk_log {
	enum lru_status answer;
	unsigned calls;
	int order[8];
};

enum lru_status isolate_cb(struct list_head *entry, struct list_lru_one *list, spinlock_t *, void *arg)
{
	auto *log = static_cast<walk_log *>(arg);
	if (log->calls < 8)
		log->order[log->calls] = list_entry(entry, struct item, lru)->id;
	log->calls++;
	if (log->answer == LRU_REMOVED || log->answer == LRU_REMOVED_RETRY)
		list_lru_isolate(list, entry);
	return log->answer;
}

} // namespace

OVTEST(list_lru, adds_and_deletes_count_each_item_once)
{
	struct list_lru lru = {};
	ASSERT_EQ(list_lru_init(&lru), 0);
	item a = {.id = 1};
	INIT_LIST_HEAD(&a.lru);
	EXPECT_TRUE(list_lru_add(&lru, &a.lru));
	EXPECT_FALSE(list_lru_add(&lru, &a.lru));
	EXPECT_EQ(list_lru_count_one(&lru, 0, nullptr), 1ul);
	EXPECT_EQ(list_lru_count_node(&lru, 0), 1ul);
	EXPECT_TRUE(list_lru_del(&lru, &a.lru));
	EXPECT_FALSE(list_lru_del(&lru, &a.lru));
	EXPECT_EQ(list_lru_count_node(&lru, 0), 0ul);
	EXPECT_TRUE(list_empty(&a.lru));
	list_lru_destroy(&lru);
	EXPECT_TRUE(lru.node == nullptr);
	list_lru_destroy(&lru);
}

OVTEST(list_lru, the_walk_obeys_each_answer_within_its_budget)
{
	static const struct {
		const char *what;
		enum lru_status answer;
		unsigned long budget;
		unsigned calls;
		unsigned long isolated, left;
		int order[4]; // the ids handed to the callback, in order
	} cases[] = {
		// A callback that always asks for a retry restarts at the head,
		// but the budget is spent before each call: exactly 3 calls.
		{"retry", LRU_RETRY, 3, 3, 0, 3, {1, 1, 1}},
		{"removed", LRU_REMOVED, 2, 2, 2, 1, {1, 2}},
		{"removed, retry", LRU_REMOVED_RETRY, 10, 3, 3, 0, {1, 2, 3}},
		{"skip", LRU_SKIP, 10, 3, 0, 3, {1, 2, 3}},
		// Rotated items go to the tail and come round again.
		{"rotate", LRU_ROTATE, 4, 4, 0, 3, {1, 2, 3, 1}},
	};
	for (const auto &k : cases) {
		t->context = k.what;
		struct list_lru lru = {};
		ASSERT_EQ(list_lru_init(&lru), 0);
		item items[3];
		for (int i = 0; i < 3; i++) {
			items[i].id = i + 1;
			INIT_LIST_HEAD(&items[i].lru);
			list_lru_add(&lru, &items[i].lru);
		}
		walk_log log = {.answer = k.answer};
		unsigned long budget = k.budget;
		EXPECT_EQ(list_lru_walk_node(&lru, 0, isolate_cb, &log, &budget), k.isolated);
		EXPECT_EQ(log.calls, k.calls);
		for (unsigned i = 0; i < k.calls && i < 4; i++)
			EXPECT_EQ(log.order[i], k.order[i]);
		EXPECT_EQ(list_lru_count_node(&lru, 0), k.left);
		EXPECT_EQ(list_lru_count_one(&lru, 0, nullptr), k.left);
		list_lru_destroy(&lru);
	}
}
