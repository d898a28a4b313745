// bsearch: every element found, every gap and both ends missed, equal
// elements, and records of an odd size.
#include "ovtest.h"

#include <ovrin/bsearch.h>

namespace {

int cmp_int(const void *key, const void *elt)
{
	int a = *static_cast<const int *>(key), b = *static_cast<const int *>(elt);
	return a < b ? -1 : a > b;
}

int odd[65];

} // namespace

OVTEST(bsearch, hits_and_misses_for_every_length)
{
	// odd[i] = 2i + 1: every odd value is a hit, every even value a miss
	// (below the first, between neighbours, above the last).  The word
	// just past the end holds the key above the last, so that a search
	// looking beyond the array finds it.
	for (int i = 0; i < 65; i++)
		odd[i] = 2 * i + 1;
	for (int n = 0; n <= 64; n++) {
		t->context = "length";
		odd[n] = 2 * n;
		for (int key = 0; key <= 2 * n; key++) {
			void *found = bsearch(&key, odd, n, sizeof(int), cmp_int);
			if (key % 2)
				EXPECT_EQ(found, (void *)&odd[key / 2]);
			else
				EXPECT_EQ(found, (void *)nullptr);
		}
		odd[n] = 2 * n + 1;
	}
	t->context = nullptr;
}

OVTEST(bsearch, duplicates_return_an_equal_element)
{
	static const int dup[] = {1, 3, 3, 3, 3, 3, 3, 8, 8, 9};
	static const int keys[] = {3, 8};
	for (int key : keys) {
		t->context = "duplicated key";
		const int *found = static_cast<const int *>(bsearch(&key, dup, ARRAY_SIZE(dup), sizeof(int), cmp_int));
		ASSERT_NE(found, (const int *)nullptr);
		EXPECT_EQ(*found, key);
	}
	t->context = nullptr;
	int key = 5;
	EXPECT_EQ(bsearch(&key, dup, ARRAY_SIZE(dup), sizeof(int), cmp_int), (void *)nullptr);
}

OVTEST(bsearch, odd_sized_records)
{
	struct __packed rec {
		char name[3];
	};
	static const rec recs[] = {
		{{'a', 'a', 'x'}}, {{'b', 'c', 'x'}}, {{'c', 'a', 'x'}}, {{'q', 'r', 'x'}}, {{'z', 'z', 'x'}}};
	static_assert(sizeof(rec) == 3);
	auto cmp = [](const void *key, const void *elt) {
		const char *k = static_cast<const char *>(key), *e = static_cast<const rec *>(elt)->name;
		return k[0] != e[0] ? k[0] - e[0] : k[1] - e[1];
	};
	for (size_t i = 0; i < ARRAY_SIZE(recs); i++) {
		t->context = "present";
		EXPECT_EQ(bsearch(recs[i].name, recs, ARRAY_SIZE(recs), sizeof(rec), cmp), (void *)&recs[i]);
	}
	t->context = nullptr;
	EXPECT_EQ(bsearch("ca", recs, ARRAY_SIZE(recs), sizeof(rec), cmp), (void *)&recs[2]);
	EXPECT_EQ(bsearch("cb", recs, ARRAY_SIZE(recs), sizeof(rec), cmp), (void *)nullptr);
	EXPECT_EQ(bsearch("a", recs, ARRAY_SIZE(recs), sizeof(rec), cmp), (void *)nullptr);
}
