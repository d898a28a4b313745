// Associative arrays over 64-bit keys: the first insertion, replacement,
// full nodes split into sub-nodes or behind shortcuts, insertions that land
// inside a shortcut, deletion down to empty with collapsing, clearing,
// garbage collection (of plain leaves and of leaves whose pointers carry
// the user's bit 1, as the keyrings tag theirs), and a long mixed run
// checked against a shadow set.
#include "ovtest.h"

#include "../kernel/deferred.h"

#include <ovrin/assoc_array.h>
#include <ovrin/bitops.h>
#include <ovrin/err.h>

namespace {

struct aobj {
	u64 key;
	int tag;
	bool freed;
} __aligned(8);

int frees;

unsigned long chunk_of(u64 key, int level)
{
	int word = level >> 5;
	return word < 2 ? (unsigned long)(key >> (32 * word)) : 0;
}

unsigned long get_key_chunk(const void *index_key, int level)
{
	return chunk_of(*static_cast<const u64 *>(index_key), level);
}

unsigned long get_object_key_chunk(const void *object, int level)
{
	return chunk_of(static_cast<const aobj *>(object)->key, level);
}

bool compare_object(const void *object, const void *index_key)
{
	return static_cast<const aobj *>(object)->key == *static_cast<const u64 *>(index_key);
}

int diff_objects(const void *object, const void *index_key)
{
	u64 x = static_cast<const aobj *>(object)->key ^ *static_cast<const u64 *>(index_key);
	return x ? int(__ffs64(x)) : -1;
}

void free_object(void *object)
{
	static_cast<aobj *>(object)->freed = true;
	frees++;
}

constexpr struct assoc_array_ops ops = {
	.get_key_chunk = get_key_chunk,
	.get_object_key_chunk = get_object_key_chunk,
	.compare_object = compare_object,
	.diff_objects = diff_objects,
	.free_object = free_object,
};

aobj objs[700];

struct array_fixture {
	struct assoc_array array;
	array_fixture()
	{
		assoc_array_init(&array);
		frees = 0;
		for (auto &o : objs)
			o = {};
	}
	~array_fixture()
	{
		assoc_array_destroy(&array, nullptr);
		rcu_test::grace_period();
	}
	bool insert(aobj *o)
	{
		struct assoc_array_edit *edit = assoc_array_insert(&array, &ops, &o->key, o);
		if (IS_ERR(edit))
			return false;
		assoc_array_apply_edit(edit);
		return true;
	}
	// 1 deleted, 0 absent, -1 failed.
	int remove(u64 key)
	{
		struct assoc_array_edit *edit = assoc_array_delete(&array, &ops, &key);
		if (!edit)
			return 0;
		if (IS_ERR(edit))
			return -1;
		assoc_array_apply_edit(edit);
		return 1;
	}
	aobj *find(u64 key) { return static_cast<aobj *>(assoc_array_find(&array, &ops, &key)); }
};

int count_one(const void *, void *data)
{
	(*static_cast<unsigned long *>(data))++;
	return 0;
}

unsigned long count_all(const struct assoc_array *array)
{
	unsigned long n = 0;
	assoc_array_iterate(array, count_one, &n);
	return n;
}

// Every object of in[] is found as itself, and the tree holds no other.
bool all_found(struct ovtest *t, array_fixture &f, aobj *const *in, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++) {
		if (f.find(in[i]->key) != in[i]) {
			EXPECT_TRUE(f.find(in[i]->key) == in[i]);
			return false;
		}
	}
	EXPECT_EQ(f.array.nr_leaves_on_tree, (unsigned long)n);
	EXPECT_EQ(count_all(&f.array), (unsigned long)n);
	return true;
}

} // namespace

OVTEST(assoc_array, first_insertion_and_replacement)
{
	array_fixture f;
	objs[0].key = 0x1234;
	ASSERT_TRUE(f.insert(&objs[0]));
	EXPECT_TRUE(f.array.root != nullptr);
	EXPECT_EQ(f.array.nr_leaves_on_tree, 1ul);
	EXPECT_TRUE(f.find(0x1234) == &objs[0]);
	EXPECT_TRUE(f.find(0x1235) == nullptr);

	// The same key replaces the object; the old one goes after a grace
	// period and the counts stay.
	objs[1].key = 0x1234;
	ASSERT_TRUE(f.insert(&objs[1]));
	EXPECT_TRUE(f.find(0x1234) == &objs[1]);
	EXPECT_EQ(f.array.nr_leaves_on_tree, 1ul);
	EXPECT_EQ(frees, 0);
	rcu_test::grace_period();
	EXPECT_EQ(frees, 1);
	EXPECT_TRUE(objs[0].freed);

	// An edit changes nothing until applied, and a cancelled one never.
	objs[2].key = 0x99;
	struct assoc_array_edit *edit = assoc_array_insert(&f.array, &ops, &objs[2].key, &objs[2]);
	ASSERT_TRUE(!IS_ERR(edit));
	EXPECT_TRUE(f.find(0x99) == nullptr);
	assoc_array_cancel_edit(edit);
	EXPECT_TRUE(f.find(0x99) == nullptr);
	EXPECT_EQ(f.array.nr_leaves_on_tree, 1ul);
	// The object an insertion stores can be changed before it applies.
	edit = assoc_array_insert(&f.array, &ops, &objs[2].key, &objs[2]);
	objs[3].key = 0x99;
	assoc_array_insert_set_object(edit, &objs[3]);
	assoc_array_apply_edit(edit);
	EXPECT_TRUE(f.find(0x99) == &objs[3]);
}

OVTEST(assoc_array, full_nodes_split_and_shortcut)
{
	static const struct {
		const char *what;
		u64 (*key)(unsigned int i);
		unsigned int n;
	} cases[] = {
		{"17 keys sharing their first 4 bits", [](unsigned int i) { return u64(i) << 4 | 0x5; }, 17},
		{"17 keys sharing 40 bits", [](unsigned int i) { return u64(i) << 40 | 0xabcde; }, 17},
		{"keys differing only above bit 32", [](unsigned int i) { return u64(i * 7 + 1) << 52 | 0x77; }, 40},
		{"two clusters", [](unsigned int i) { return (u64(i & 1) << 8) | (u64(i) << 44) | 3; }, 64},
		{"300 keys in one low range", [](unsigned int i) { return u64(i); }, 300},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		array_fixture f;
		aobj *in[300];
		for (unsigned int i = 0; i < c.n; i++) {
			objs[i].key = c.key(i);
			in[i] = &objs[i];
			ASSERT_TRUE(f.insert(&objs[i]));
			if (!all_found(t, f, in, i + 1))
				break;
		}
	}
}

OVTEST(assoc_array, insertions_inside_a_shortcut)
{
	// Seventeen keys agreeing below bit 40 put a shortcut at the root;
	// then keys that leave it at bit 0, 20 and 36 (beside, before and at
	// the end of its range) and one past it.
	static const u64 extra[] = {0xabcdf,	  0x1abcde,	  0x10000abcde,
				    0xf0000abcde, 0x1100000abcde, 0xabcde | (u64(1) << 63)};
	array_fixture f;
	aobj *in[32];
	unsigned int n = 0;
	for (unsigned int i = 0; i < 17; i++) {
		objs[n].key = u64(i) << 40 | 0xabcde;
		in[n] = &objs[n];
		ASSERT_TRUE(f.insert(&objs[n]));
		n++;
	}
	for (u64 key : extra) {
		objs[n].key = key;
		in[n] = &objs[n];
		ASSERT_TRUE(f.insert(&objs[n]));
		n++;
		ASSERT_TRUE(all_found(t, f, in, n));
	}
	// And out again, in insertion order.
	for (unsigned int i = 0; i < n; i++) {
		EXPECT_EQ(f.remove(in[i]->key), 1);
		ASSERT_TRUE(all_found(t, f, in + i + 1, n - i - 1));
	}
	EXPECT_TRUE(f.array.root == nullptr);
}

OVTEST(assoc_array, delete_to_empty)
{
	array_fixture f;
	EXPECT_EQ(f.remove(5), 0);
	aobj *in[100];
	for (unsigned int i = 0; i < 100; i++) {
		objs[i].key = u64(i) * 0x1111;
		in[i] = &objs[i];
		ASSERT_TRUE(f.insert(&objs[i]));
	}
	EXPECT_EQ(f.remove(0x1112), 0);
	// From the end down: subtrees that fit one node are collapsed.
	for (unsigned int i = 100; i-- > 0;) {
		EXPECT_EQ(f.remove(in[i]->key), 1);
		ASSERT_TRUE(all_found(t, f, in, i));
	}
	EXPECT_TRUE(f.array.root == nullptr);
	EXPECT_EQ(f.array.nr_leaves_on_tree, 0ul);
	rcu_test::grace_period();
	EXPECT_EQ(frees, 100);
}

namespace {

bool keep_none(void *, void *)
{
	return false;
}

bool keep_odd(void *object, void *)
{
	return static_cast<aobj *>(object)->tag & 1;
}

} // namespace

OVTEST(assoc_array, gc_and_clear)
{
	array_fixture f;
	aobj *in[200];
	for (unsigned int i = 0; i < 200; i++) {
		objs[i].key = (u64(i) << 36) ^ (u64(i) * 0x9e3779b9);
		objs[i].tag = int(i);
		in[i] = &objs[i];
		ASSERT_TRUE(f.insert(&objs[i]));
	}
	ASSERT_TRUE(all_found(t, f, in, 200));
	EXPECT_EQ(assoc_array_gc(&f.array, &ops, keep_odd, nullptr), 0);
	aobj *odd[100];
	for (unsigned int i = 0; i < 100; i++)
		odd[i] = in[2 * i + 1];
	ASSERT_TRUE(all_found(t, f, odd, 100));
	for (unsigned int i = 0; i < 100; i++)
		EXPECT_TRUE(f.find(in[2 * i]->key) == nullptr);
	// Every old leaf goes with the old tree (the kept ones are the
	// iterator's references).
	rcu_test::grace_period();
	EXPECT_EQ(frees, 200);
	// The rebuilt tree takes further changes.
	EXPECT_EQ(f.remove(odd[7]->key), 1);
	objs[0].freed = false;
	ASSERT_TRUE(f.insert(&objs[0]));
	EXPECT_TRUE(f.find(objs[0].key) == &objs[0]);

	// Keeping nothing leaves an empty root node.
	EXPECT_EQ(assoc_array_gc(&f.array, &ops, keep_none, nullptr), 0);
	EXPECT_TRUE(f.array.root != nullptr);
	EXPECT_EQ(f.array.nr_leaves_on_tree, 0ul);
	EXPECT_EQ(count_all(&f.array), 0ul);
	EXPECT_TRUE(f.find(objs[0].key) == nullptr);
	ASSERT_TRUE(f.insert(&objs[0]));
	EXPECT_TRUE(f.find(objs[0].key) == &objs[0]);

	// Clearing frees every object after the grace period.
	rcu_test::grace_period();
	frees = 0;
	for (unsigned int i = 1; i < 20; i++)
		ASSERT_TRUE(f.insert(&objs[i]));
	struct assoc_array_edit *edit = assoc_array_clear(&f.array, &ops);
	ASSERT_TRUE(!IS_ERR_OR_NULL(edit));
	assoc_array_apply_edit(edit);
	EXPECT_TRUE(f.array.root == nullptr);
	EXPECT_EQ(f.array.nr_leaves_on_tree, 0ul);
	rcu_test::grace_period();
	EXPECT_EQ(frees, 20);
	EXPECT_TRUE(assoc_array_clear(&f.array, &ops) == nullptr);
}

namespace {

// Leaves stored with bit 1 set, as a keyring stores a keyring: still
// leaves (bit 0 clear), whatever the user keeps in bit 1.
void *tagged(aobj *o)
{
	return reinterpret_cast<void *>(reinterpret_cast<unsigned long>(o) | 2);
}

const aobj *untag(const void *p)
{
	return reinterpret_cast<const aobj *>(reinterpret_cast<unsigned long>(p) & ~2UL);
}

unsigned long tagged_chunk(const void *object, int level)
{
	return get_object_key_chunk(untag(object), level);
}

bool tagged_compare(const void *object, const void *index_key)
{
	return compare_object(untag(object), index_key);
}

int tagged_diff(const void *object, const void *index_key)
{
	return diff_objects(untag(object), index_key);
}

void tagged_free(void *object)
{
	free_object(const_cast<aobj *>(untag(object)));
}

constexpr struct assoc_array_ops tagged_ops = {
	.get_key_chunk = get_key_chunk,
	.get_object_key_chunk = tagged_chunk,
	.compare_object = tagged_compare,
	.diff_objects = tagged_diff,
	.free_object = tagged_free,
};

bool keep_tag_one(void *object, void *)
{
	return untag(object)->tag == 1;
}

bool keep_odd_tagged(void *object, void *)
{
	return untag(object)->tag & 1;
}

} // namespace

OVTEST(assoc_array, gc_of_leaves_with_bit_one_set)
{
	static const struct {
		const char *what;
		unsigned int n;
		u64 (*key)(unsigned int i);
		bool (*keep)(void *, void *);
	} cases[] = {
		// The root node keeps one leaf: it stays a node.
		{"one of two kept", 2, [](unsigned int i) { return u64(i + 1); }, keep_tag_one},
		// A sub-node behind a shortcut left with one leaf.
		{"one of a shortcut's cluster kept", 17, [](unsigned int i) { return u64(i) << 40 | 0xabcde; },
		 keep_tag_one},
		{"half of many kept", 200, [](unsigned int i) { return (u64(i) << 36) ^ (u64(i) * 0x9e3779b9); },
		 keep_odd_tagged},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		array_fixture f;
		for (unsigned int i = 0; i < c.n; i++) {
			objs[i].key = c.key(i);
			objs[i].tag = int(i);
			struct assoc_array_edit *edit =
				assoc_array_insert(&f.array, &tagged_ops, &objs[i].key, tagged(&objs[i]));
			ASSERT_TRUE(!IS_ERR(edit));
			assoc_array_apply_edit(edit);
		}
		ASSERT_EQ(assoc_array_gc(&f.array, &tagged_ops, c.keep, nullptr), 0);
		unsigned long kept = 0;
		for (unsigned int i = 0; i < c.n; i++) {
			bool want = c.keep(tagged(&objs[i]), nullptr);
			void *got = assoc_array_find(&f.array, &tagged_ops, &objs[i].key);
			EXPECT_TRUE(got == (want ? tagged(&objs[i]) : nullptr));
			kept += want;
		}
		EXPECT_EQ(f.array.nr_leaves_on_tree, kept);
		EXPECT_EQ(count_all(&f.array), kept);
		// The tree takes changes after its collection.
		objs[c.n].key = 0x5a5a5a5a5aULL;
		struct assoc_array_edit *edit =
			assoc_array_insert(&f.array, &tagged_ops, &objs[c.n].key, tagged(&objs[c.n]));
		ASSERT_TRUE(!IS_ERR(edit));
		assoc_array_apply_edit(edit);
		EXPECT_TRUE(assoc_array_find(&f.array, &tagged_ops, &objs[c.n].key) == tagged(&objs[c.n]));
		rcu_test::grace_period();
		// Every old leaf went with the old tree; none was written to.
		EXPECT_EQ(frees, int(c.n));
		for (unsigned int i = 0; i <= c.n; i++)
			EXPECT_EQ(objs[i].key, i < c.n ? c.key(i) : 0x5a5a5a5a5aULL);
	}
}

OVTEST(assoc_array, mixed_run_against_a_shadow_set)
{
	array_fixture f;
	bool present[700] = {};
	u64 seed = 0x2545f4914f6cdd1dULL;
	auto next = [&seed]() {
		seed ^= seed << 13;
		seed ^= seed >> 7;
		seed ^= seed << 17;
		return seed;
	};
	for (unsigned int i = 0; i < 700; i++) {
		u64 r = next();
		// A third clustered tightly, a third in a few wide clusters, a
		// third anywhere.
		switch (i % 3) {
		case 0:
			objs[i].key = (r & 0xff) << 20 | 0x123;
			break;
		case 1:
			objs[i].key = (r & 0x3) << 60 | (r & 0xffff0000);
			break;
		default:
			objs[i].key = r;
			break;
		}
		for (unsigned int j = 0; j < i; j++)
			if (objs[j].key == objs[i].key)
				objs[i].key ^= u64(i) << 8 | 1;
	}
	auto check = [&]() {
		unsigned long n = 0;
		for (unsigned int i = 0; i < 700; i++) {
			aobj *got = f.find(objs[i].key);
			if (got != (present[i] ? &objs[i] : nullptr)) {
				EXPECT_TRUE(got == (present[i] ? &objs[i] : nullptr));
				return false;
			}
			n += present[i];
		}
		EXPECT_EQ(f.array.nr_leaves_on_tree, n);
		EXPECT_EQ(count_all(&f.array), n);
		return true;
	};
	for (int round = 0; round < 4; round++) {
		for (unsigned int k = 0; k < 400; k++) {
			unsigned int i = unsigned(next() % 700);
			if (present[i]) {
				ASSERT_EQ(f.remove(objs[i].key), 1);
				present[i] = false;
			} else {
				ASSERT_TRUE(f.insert(&objs[i]));
				present[i] = true;
			}
		}
		ASSERT_TRUE(check());
		rcu_test::grace_period();
	}
}
