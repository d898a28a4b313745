// Resizable hash tables: first sizes, growth past 75 % and shrinking below
// 30 % through the worker, the element limit of max_size, duplicates in an
// rhltable, walks across a resize, lookups while the worker moves objects,
// nested tables and destruction.
#include "ovtest.h"

#include "../../../lib/rhashtable_internal.h"

#include <ovrin/errno.h>
#include <ovrin/jhash.h>
#include <ovrin/mm.h>
#include <ovrin/rhashtable.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

namespace {

struct tobj {
	int value;
	u32 key;
	struct rhash_head node;
};

struct tlobj {
	u32 key;
	int value;
	struct rhlist_head node;
};

constexpr struct rhashtable_params params = {
	.key_len = sizeof(u32),
	.key_offset = offsetof(struct tobj, key),
	.head_offset = offsetof(struct tobj, node),
};

constexpr struct rhashtable_params lparams = {
	.key_len = sizeof(u32),
	.key_offset = offsetof(struct tlobj, key),
	.head_offset = offsetof(struct tlobj, node),
};

struct tobj objs[1100];

void fill_keys()
{
	for (unsigned int i = 0; i < ARRAY_SIZE(objs); i++) {
		objs[i].key = i * 7 + 1;
		objs[i].value = int(i);
	}
}

int insert(struct rhashtable *ht, unsigned int i)
{
	return rhashtable_insert_fast(ht, &objs[i].node, params);
}

struct tobj *find(struct rhashtable *ht, u32 key)
{
	return static_cast<struct tobj *>(rhashtable_lookup_fast(ht, &key, params));
}

// Which objects a walk returned; true when it ended normally.
bool walk_all(struct rhashtable *ht, bool *seen, unsigned int n, int *eagain)
{
	struct rhashtable_iter iter;
	rhashtable_walk_enter(ht, &iter);
	rhashtable_walk_start(&iter);
	void *p;
	while ((p = rhashtable_walk_next(&iter))) {
		if (IS_ERR(p)) {
			(*eagain)++;
			continue;
		}
		unsigned int i = unsigned(static_cast<struct tobj *>(p) - objs);
		if (i < n)
			seen[i] = true;
	}
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	return true;
}

} // namespace

OVTEST(rhashtable, first_sizes_and_parameters)
{
	struct rhashtable ht;
	struct rhashtable_params p = params;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	EXPECT_EQ(ht.tbl->size, 64u);
	EXPECT_EQ(ht.p.min_size, 4);
	EXPECT_EQ(ht.max_elems, 1u << 31);
	EXPECT_EQ(ht.key_len, 1u); // the word hash counts words
	rhashtable_destroy(&ht);

	p.nelem_hint = 100;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	EXPECT_EQ(ht.tbl->size, 256u); // 133 rounded up
	rhashtable_destroy(&ht);

	p = params;
	p.max_size = 100;
	p.min_size = 5;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	EXPECT_EQ(ht.p.max_size, 64u);
	EXPECT_EQ(ht.max_elems, 128u);
	EXPECT_EQ(ht.p.min_size, 8);
	rhashtable_destroy(&ht);

	struct rhashtable_params bad = {};
	EXPECT_EQ(rhashtable_init(&ht, &bad), -EINVAL);
	bad.obj_hashfn = [](const void *, u32, u32) -> u32 { return 0; };
	EXPECT_EQ(rhashtable_init(&ht, &bad), -EINVAL); // no comparison to go with it
}

OVTEST(rhashtable, grows_past_75_and_shrinks_below_30)
{
	fill_keys();
	struct rhashtable ht;
	struct rhashtable_params p = params;
	p.automatic_shrinking = true;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	for (unsigned int i = 0; i < 48; i++)
		ASSERT_EQ(insert(&ht, i), 0);
	EXPECT_FALSE(work_pending(&ht.run_work));
	ASSERT_EQ(insert(&ht, 48), 0); // the 49th
	EXPECT_TRUE(work_pending(&ht.run_work));
	flush_scheduled_work();
	EXPECT_EQ(ht.tbl->size, 128u);
	for (unsigned int i = 0; i < 49; i++)
		EXPECT_EQ(find(&ht, objs[i].key), &objs[i]);
	EXPECT_EQ(find(&ht, 0), nullptr);
	// A key already there: the lookup-insert form refuses it.
	struct tobj twin = objs[3];
	EXPECT_EQ(rhashtable_lookup_insert_fast(&ht, &twin.node, params), -EEXIST);
	EXPECT_EQ(rhashtable_lookup_get_insert_fast(&ht, &twin.node, params), &objs[3]);

	// Down to 37 of 128 is below 30 %: shrink to the power of two above 1.5 x.
	for (unsigned int i = 0; i < 12; i++)
		EXPECT_EQ(rhashtable_remove_fast(&ht, &objs[i].node, params), 0);
	EXPECT_EQ(atomic_read(&ht.nelems), 37);
	EXPECT_EQ(rhashtable_remove_fast(&ht, &objs[0].node, params), -ENOENT);
	EXPECT_TRUE(work_pending(&ht.run_work));
	flush_scheduled_work();
	EXPECT_EQ(ht.tbl->size, 64u);
	for (unsigned int i = 12; i < 49; i++)
		EXPECT_EQ(find(&ht, objs[i].key), &objs[i]);
	rhashtable_destroy(&ht);

	// 64 buckets: 19 objects stay, the 18th left schedules a shrink.
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	for (unsigned int i = 0; i < 19; i++)
		ASSERT_EQ(insert(&ht, i), 0);
	EXPECT_FALSE(work_pending(&ht.run_work));
	rhashtable_remove_fast(&ht, &objs[0].node, params);
	EXPECT_TRUE(work_pending(&ht.run_work));
	flush_scheduled_work();
	EXPECT_EQ(ht.tbl->size, 32u);
	rhashtable_destroy(&ht);
}

OVTEST(rhashtable, max_size_caps_the_elements)
{
	fill_keys();
	struct rhashtable ht;
	struct rhashtable_params p = params;
	p.max_size = 100;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	for (unsigned int i = 0; i < 128; i++) {
		int err = insert(&ht, i);
		if (err) {
			t->context = "insertion below the limit";
			EXPECT_EQ(err, 0);
			break;
		}
	}
	EXPECT_EQ(insert(&ht, 128), -E2BIG);
	flush_scheduled_work();
	EXPECT_EQ(ht.tbl->size, 64u);
	EXPECT_EQ(insert(&ht, 129), -E2BIG);
	for (unsigned int i = 0; i < 128; i++)
		EXPECT_EQ(find(&ht, objs[i].key), &objs[i]);
	rhashtable_destroy(&ht);
}

OVTEST(rhashtable, rhltable_duplicates)
{
	static struct tlobj l[4];
	for (int i = 0; i < 4; i++) {
		l[i].key = i < 3 ? 42 : 43;
		l[i].value = i;
	}
	struct rhltable hlt;
	ASSERT_EQ(rhltable_init(&hlt, &lparams), 0);
	for (auto &o : l)
		ASSERT_EQ(rhltable_insert(&hlt, &o.node, lparams), 0);
	u32 key = 42;
	struct rhlist_head *list = rhltable_lookup(&hlt, &key, lparams);
	struct rhlist_head *pos;
	struct tlobj *o;
	int n = 0, mask = 0;
	rhl_for_each_entry_rcu(o, pos, list, node) {
		n++;
		mask |= 1 << o->value;
	}
	EXPECT_EQ(n, 3);
	EXPECT_EQ(mask, 7);
	// The walk returns every duplicate.
	struct rhashtable_iter iter;
	rhltable_walk_enter(&hlt, &iter);
	rhashtable_walk_start(&iter);
	n = 0;
	void *p;
	while ((p = rhashtable_walk_next(&iter)) && !IS_ERR(p))
		n++;
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	EXPECT_EQ(n, 4);
	// Removing the one in the chain promotes the next duplicate.
	EXPECT_EQ(rhltable_remove(&hlt, list, lparams), 0);
	list = rhltable_lookup(&hlt, &key, lparams);
	n = 0;
	rhl_for_each_entry_rcu(o, pos, list, node)
		n++;
	EXPECT_EQ(n, 2);
	EXPECT_EQ(atomic_read(&hlt.ht.nelems), 2); // duplicates are not counted
	rhltable_destroy(&hlt);
}

OVTEST(rhashtable, walks_across_a_resize)
{
	fill_keys();
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &params), 0);
	for (unsigned int i = 0; i < 40; i++)
		insert(&ht, i);
	// Stopped in the middle, the table resized: the walk begins again.
	struct rhashtable_iter iter;
	rhashtable_walk_enter(&ht, &iter);
	rhashtable_walk_start(&iter);
	for (int i = 0; i < 10; i++)
		EXPECT_TRUE(rhashtable_walk_next(&iter) != nullptr);
	rhashtable_walk_stop(&iter);
	for (unsigned int i = 40; i < 60; i++)
		insert(&ht, i);
	flush_scheduled_work();
	EXPECT_EQ(ht.tbl->size, 128u);
	EXPECT_EQ(rhashtable_walk_start_check(&iter), -EAGAIN);
	bool seen[60] = {};
	void *p;
	while ((p = rhashtable_walk_next(&iter)))
		if (!IS_ERR(p))
			seen[static_cast<struct tobj *>(p) - objs] = true;
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	int missing = 0;
	for (bool s : seen)
		missing += !s;
	EXPECT_EQ(missing, 0);

	// An insertion into an overfull table attaches the next table at once;
	// a walk reaching the end of the old one goes on in the new one.
	rhashtable_destroy(&ht);
	ASSERT_EQ(rhashtable_init(&ht, &params), 0);
	for (unsigned int i = 0; i < 66; i++)
		ASSERT_EQ(insert(&ht, i), 0);
	EXPECT_TRUE(ht.tbl->future_tbl != nullptr);
	EXPECT_EQ(ht.tbl->future_tbl->size, 128u);
	bool seen66[66] = {};
	int eagain = 0;
	walk_all(&ht, seen66, 66, &eagain);
	EXPECT_EQ(eagain, 1);
	missing = 0;
	for (unsigned int i = 0; i < 66; i++)
		if (!seen66[i]) {
			missing++;
			ovtest_printf("missing %u nelems %d\n", i, atomic_read(&ht.nelems));
		}
	EXPECT_EQ(missing, 0);
	// Lookups and removals reach both tables meanwhile.
	EXPECT_EQ(find(&ht, objs[65].key), &objs[65]);
	EXPECT_EQ(find(&ht, objs[0].key), &objs[0]);
	EXPECT_EQ(rhashtable_remove_fast(&ht, &objs[65].node, params), 0);
	flush_scheduled_work();
	EXPECT_EQ(ht.tbl->future_tbl, nullptr);
	rhashtable_destroy(&ht);
}

namespace {

struct rhashtable *watched;
unsigned int watched_n, lookups_done, lookups_missed;
bool watching;

u32 watched_hash(const void *data, u32, u32 seed)
{
	auto *o = static_cast<const struct tobj *>(data);
	if (watching) {
		// Called by the worker before each move: everything is findable.
		watching = false;
		for (unsigned int i = 0; i < watched_n; i++) {
			lookups_done++;
			lookups_missed += find(watched, objs[i].key) != &objs[i];
		}
		watching = true;
	}
	return jhash2(&o->key, 1, seed);
}

int watched_cmp(struct rhashtable_compare_arg *arg, const void *obj)
{
	return static_cast<const struct tobj *>(obj)->key != *static_cast<const u32 *>(arg->key);
}

constexpr struct rhashtable_params watched_params = {
	.key_len = sizeof(u32),
	.key_offset = offsetof(struct tobj, key),
	.head_offset = offsetof(struct tobj, node),
	.obj_hashfn = watched_hash,
	.obj_cmpfn = watched_cmp,
};

} // namespace

OVTEST(rhashtable, lookups_while_the_worker_rehashes)
{
	fill_keys();
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &watched_params), 0);
	watched = &ht;
	watched_n = 100;
	for (unsigned int i = 0; i < watched_n; i++)
		ASSERT_EQ(rhashtable_insert_fast(&ht, &objs[i].node, watched_params), 0);
	lookups_done = lookups_missed = 0;
	watching = true;
	flush_scheduled_work(); // 64 -> 128 -> 256, one object at a time
	watching = false;
	EXPECT_EQ(ht.tbl->size, 256u);
	EXPECT_GE(lookups_done, 100u * 100);
	EXPECT_EQ(lookups_missed, 0u);
	rhashtable_destroy(&ht);
}

OVTEST(rhashtable, nested_tables)
{
	fill_keys();
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &params), 0);
	EXPECT_EQ(rht_nested_table_alloc(&ht, 1024, GFP_ATOMIC), nullptr);
	struct bucket_table *nested = rht_nested_table_alloc(&ht, 2048, GFP_ATOMIC);
	ASSERT_TRUE(nested);
	EXPECT_EQ(nested->nest, 1u); // (11 - 1) mod 10 + 1
	kvfree(ht.tbl);
	ht.tbl = nested;
	// A bucket whose page is not there yet: lookups see an empty bucket.
	EXPECT_EQ(__rht_bucket_nested(nested, 5), nullptr);
	EXPECT_TRUE(rht_bucket_nested(nested, 5) != nullptr);
	EXPECT_EQ(find(&ht, 12345), nullptr);
	for (unsigned int i = 0; i < 300; i++)
		ASSERT_EQ(insert(&ht, i), 0);
	for (unsigned int i = 0; i < 300; i++)
		EXPECT_EQ(find(&ht, objs[i].key), &objs[i]);
	// The worker replaces a nested table by a flat one of the same size.
	schedule_work(&ht.run_work);
	flush_scheduled_work();
	EXPECT_EQ(ht.tbl->nest, 0u);
	EXPECT_EQ(ht.tbl->size, 2048u);
	for (unsigned int i = 0; i < 300; i++)
		EXPECT_EQ(find(&ht, objs[i].key), &objs[i]);
	rhashtable_destroy(&ht);
}

namespace {
void count_free(void *ptr, void *arg)
{
	(*static_cast<unsigned int *>(arg))++;
	static_cast<struct tobj *>(ptr)->value = -1;
}
} // namespace

OVTEST(rhashtable, free_and_destroy_every_object)
{
	fill_keys();
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &params), 0);
	for (unsigned int i = 0; i < 66; i++)
		insert(&ht, i); // the last in a future table
	unsigned int freed = 0;
	rhashtable_free_and_destroy(&ht, count_free, &freed);
	EXPECT_EQ(freed, 66u);
	EXPECT_EQ(objs[65].value, -1);

	spinlock_t *locks = reinterpret_cast<spinlock_t *>(1);
	unsigned int mask = 0;
	EXPECT_EQ(__alloc_bucket_spinlocks(&locks, &mask, 1024, 4, GFP_KERNEL, "t", nullptr), 0);
	EXPECT_EQ(mask, 3u);
	EXPECT_EQ(locks, nullptr);
	EXPECT_EQ(__alloc_bucket_spinlocks(&locks, &mask, 256, 0, GFP_KERNEL, "t", nullptr), 0);
	EXPECT_EQ(mask, 255u);
	free_bucket_spinlocks(locks);
}
