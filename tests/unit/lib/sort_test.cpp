// Heap sort: every element width and alignment (so each built-in swap is
// used), a custom swap, and sort_r's private argument.
//
// A record of size bytes is [key, tag, filler...] where the filler bytes
// are a function of the tag: a swap that moves too few or too many bytes
// leaves records whose bytes disagree.
#include "ovtest.h"

#include <ovrin/sort.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

constexpr int MAX_N = 256;
constexpr size_t MAX_SIZE = 16;

struct sort_fixture {
	alignas(8) u8 buf[MAX_N * MAX_SIZE + 8];
	bool seen[MAX_N];
	unsigned swaps, cmps;
	u32 rng;
};

sort_fixture f;

u8 filler(u8 tag, size_t j)
{
	return u8(tag * 7 + j);
}

int next_random()
{
	f.rng = f.rng * 1664525u + 1013904223u;
	return int(f.rng >> 16);
}

struct pattern {
	const char *name;
	int (*key)(int i, int n);
};

const pattern patterns[] = {
	{"random", [](int, int) { return next_random() & 0xff; }},
	{"few keys", [](int, int) { return next_random() % 3; }},
	{"ascending", [](int i, int n) { return i * 255 / (n > 1 ? n - 1 : 1); }},
	{"descending", [](int i, int n) { return 255 - i * 255 / (n > 1 ? n - 1 : 1); }},
	{"all equal", [](int, int) { return 42; }},
	{"organ pipe", [](int i, int n) { return i < n / 2 ? i : n - i; }},
};

const int lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 100, 255, 256};

void fill(u8 *base, int n, size_t size, const pattern &p)
{
	f.rng = 4242;
	for (int i = 0; i < n; i++) {
		u8 *r = base + i * size;
		r[0] = u8(p.key(i, n));
		r[1] = u8(i);
		for (size_t j = 2; j < size; j++)
			r[j] = filler(r[1], j);
	}
}

// Ascending (or descending) keys, whole records, each tag once.
bool sorted_whole(const u8 *base, int n, size_t size, bool descending = false)
{
	memset(f.seen, 0, sizeof f.seen);
	for (int i = 0; i < n; i++) {
		const u8 *r = base + i * size;
		if (f.seen[r[1]])
			return false;
		f.seen[r[1]] = true;
		for (size_t j = 2; j < size; j++)
			if (r[j] != filler(r[1], j))
				return false;
		if (i > 0) {
			int prev = (r - size)[0];
			if (descending ? prev < r[0] : prev > r[0])
				return false;
		}
	}
	return true;
}

int cmp_key(const void *a, const void *b)
{
	f.cmps++;
	return *static_cast<const u8 *>(a) - *static_cast<const u8 *>(b);
}

} // namespace

OVTEST(sort, every_width_and_alignment)
{
	struct layout {
		const char *name;
		size_t offset, size;
	};
	static const layout layouts[] = {
		{"8 bytes, aligned (64-bit swaps)", 0, 8},
		{"16 bytes, aligned (64-bit swaps)", 0, 16},
		{"4 bytes, aligned (32-bit swaps)", 0, 4},
		{"12 bytes (32-bit swaps)", 0, 12},
		{"8 bytes at +4 (32-bit swaps)", 4, 8},
		{"8 bytes at +1 (byte swaps)", 1, 8},
		{"3 bytes (byte swaps)", 0, 3},
		{"5 bytes (byte swaps)", 0, 5},
		{"6 bytes (byte swaps)", 0, 6},
	};
	char context[96];
	for (const layout &l : layouts) {
		for (const pattern &p : patterns) {
			for (int n : lengths) {
				snprintf(context, sizeof context, "%s, %s, %d", l.name, p.name, n);
				t->context = context;
				u8 *base = f.buf + l.offset;
				fill(base, n, l.size, p);
				sort(base, n, l.size, cmp_key, nullptr);
				EXPECT_TRUE(sorted_whole(base, n, l.size));
			}
		}
	}
	t->context = nullptr;
}

OVTEST(sort, custom_swap_is_used_with_the_element_size)
{
	static size_t want_size;
	static unsigned bad_size;
	swap_func_t swap = [](void *a, void *b, int size) {
		f.swaps++;
		if (size_t(size) != want_size)
			bad_size++;
		u8 tmp[MAX_SIZE];
		memcpy(tmp, a, size);
		memcpy(a, b, size);
		memcpy(b, tmp, size);
	};
	static const size_t sizes[] = {3, 4, 8};
	for (size_t size : sizes) {
		t->context = "custom swap";
		want_size = size;
		bad_size = f.swaps = 0;
		fill(f.buf, 100, size, patterns[0]);
		sort(f.buf, 100, size, cmp_key, swap);
		EXPECT_TRUE(sorted_whole(f.buf, 100, size));
		EXPECT_GT(f.swaps, 0u);
		EXPECT_EQ(bad_size, 0u);
	}
	t->context = nullptr;
}

OVTEST(sort, sort_r_passes_priv_to_every_comparison)
{
	struct order {
		bool descending;
		unsigned calls, foreign;
	};
	static order ord;
	cmp_r_func_t cmp = [](const void *a, const void *b, const void *priv) {
		if (priv != &ord) {
			ord.foreign++;
			return 0;
		}
		const order *o = static_cast<const order *>(priv);
		int d = *static_cast<const u8 *>(a) - *static_cast<const u8 *>(b);
		return o->descending ? -d : d;
	};
	static const bool orders[] = {false, true};
	for (bool descending : orders) {
		t->context = descending ? "descending" : "ascending";
		ord = {descending, 0, 0};
		fill(f.buf, 200, 4, patterns[0]);
		sort_r(f.buf, 200, 4, cmp, nullptr, &ord);
		EXPECT_TRUE(sorted_whole(f.buf, 200, 4, descending));
		EXPECT_EQ(ord.foreign, 0u);
	}
	t->context = nullptr;
}

OVTEST(sort, nothing_to_do)
{
	// Zero size or fewer than two elements: no comparison, no swap.
	fill(f.buf, 10, 4, patterns[3]);
	f.cmps = 0;
	sort(f.buf, 10, 0, cmp_key, nullptr);
	sort(f.buf, 1, 4, cmp_key, nullptr);
	sort(nullptr, 0, 4, cmp_key, nullptr);
	EXPECT_EQ(f.cmps, 0u);
	EXPECT_TRUE(sorted_whole(f.buf, 10, 4, true));
}

OVTEST(sort, comparisons_stay_near_n_log_n)
{
	fill(f.buf, 256, 4, patterns[0]);
	f.cmps = 0;
	sort(f.buf, 256, 4, cmp_key, nullptr);
	EXPECT_TRUE(sorted_whole(f.buf, 256, 4));
	EXPECT_LE(f.cmps, 256u * 8u * 2u);
}
