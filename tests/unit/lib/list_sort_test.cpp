// list_sort: sorted, stable, every element kept once, links rebuilt both
// ways, over a table of input shapes and lengths up to well past 256.
#include "ovtest.h"

#include <ovrin/list.h>
#include <ovrin/list_sort.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

constexpr int MAX_ELEMS = 2100;

struct elem {
	int key;
	int seq; // position in the input
	struct list_head link;
};

struct sort_fixture {
	struct elem elems[MAX_ELEMS];
	bool seen[MAX_ELEMS];
	struct list_head head;
	unsigned cmp_calls, self_calls, bad_priv;
	u32 rng;

	int next_random()
	{
		rng = rng * 1664525u + 1013904223u;
		return int(rng >> 16);
	}
};

sort_fixture f;
const int PRIV_TOKEN = 0;

int cmp_keys(void *priv, const struct list_head *a, const struct list_head *b)
{
	f.cmp_calls++;
	if (priv != &PRIV_TOKEN)
		f.bad_priv++;
	if (a == b)
		f.self_calls++;
	const elem *x = container_of(a, const elem, link), *y = container_of(b, const elem, link);
	return x->key - y->key;
}

struct shape {
	const char *name;
	int (*key)(int i, int n);
};

const shape shapes[] = {
	{"few distinct keys", [](int, int) { return f.next_random() % 4; }},
	{"random", [](int, int) { return f.next_random() % 100000; }},
	{"ascending", [](int i, int) { return i; }},
	{"descending", [](int i, int n) { return n - i; }},
	{"all equal", [](int, int) { return 7; }},
	{"sawtooth", [](int i, int) { return i % 37; }},
	{"descending pairs", [](int i, int n) { return (n - i) / 2; }},
};

const int lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 64, 100, 255, 256, 257, 511, 513, 1000, 1025, 2100};

// Sorted by key, equal keys in input order, each input element once, and
// every prev link the mirror of a next link.
bool sorted_and_stable(int n)
{
	memset(f.seen, 0, sizeof f.seen);
	const struct list_head *prev = &f.head;
	const elem *last = nullptr;
	int count = 0;
	for (const struct list_head *pos = f.head.next; pos != &f.head; prev = pos, pos = pos->next) {
		if (pos->prev != prev || ++count > n)
			return false;
		const elem *e = container_of(pos, const elem, link);
		if (f.seen[e->seq])
			return false;
		f.seen[e->seq] = true;
		if (last && (last->key > e->key || (last->key == e->key && last->seq > e->seq)))
			return false;
		last = e;
	}
	return count == n && f.head.prev == prev;
}

} // namespace

OVTEST(list_sort, sorted_and_stable_over_shapes_and_lengths)
{
	char context[64];
	for (const shape &s : shapes) {
		for (int n : lengths) {
			snprintf(context, sizeof context, "%s, %d elements", s.name, n);
			t->context = context;
			f.rng = 12345;
			INIT_LIST_HEAD(&f.head);
			for (int i = 0; i < n; i++) {
				f.elems[i].key = s.key(i, n);
				f.elems[i].seq = i;
				list_add_tail(&f.elems[i].link, &f.head);
			}
			f.bad_priv = 0;
			list_sort(const_cast<int *>(&PRIV_TOKEN), &f.head, cmp_keys);
			EXPECT_TRUE(sorted_and_stable(n));
			EXPECT_EQ(f.bad_priv, 0u);
		}
	}
	t->context = nullptr;
}

// The final pass of a lopsided merge links long runs without comparing:
// there the comparison is offered its element twice every 256 elements.
OVTEST(list_sort, long_uncompared_runs_let_cmp_yield)
{
	struct row {
		int n;
		unsigned self_calls;
	};
	static const row rows[] = {{255, 0}, {513, 1}, {1025, 2}, {2000, 4}};
	for (const row &r : rows) {
		t->context = "descending";
		INIT_LIST_HEAD(&f.head);
		for (int i = 0; i < r.n; i++) {
			f.elems[i].key = r.n - i;
			f.elems[i].seq = i;
			list_add_tail(&f.elems[i].link, &f.head);
		}
		f.self_calls = f.cmp_calls = 0;
		list_sort(const_cast<int *>(&PRIV_TOKEN), &f.head, cmp_keys);
		EXPECT_TRUE(sorted_and_stable(r.n));
		EXPECT_EQ(f.self_calls, r.self_calls);
	}
	t->context = nullptr;
}

OVTEST(list_sort, comparisons_stay_near_n_log_n)
{
	INIT_LIST_HEAD(&f.head);
	f.rng = 99;
	for (int i = 0; i < 1024; i++) {
		f.elems[i].key = f.next_random();
		f.elems[i].seq = i;
		list_add_tail(&f.elems[i].link, &f.head);
	}
	f.cmp_calls = 0;
	list_sort(const_cast<int *>(&PRIV_TOKEN), &f.head, cmp_keys);
	EXPECT_TRUE(sorted_and_stable(1024));
	EXPECT_LE(f.cmp_calls, 1024u * 10u);
}
