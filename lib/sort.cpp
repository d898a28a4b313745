// Heap sort of arrays: bottom-up sifting, which needs about half the
// comparisons of the textbook form, and swaps as wide as alignment allows.
//
// Positions are byte offsets into the array throughout, so that no step
// multiplies by the element size.
#include <ovrin/sort.h>

namespace {

enum class swap_kind { words64, words32, bytes, custom };

template <class T>
void swap_words(void *a, void *b, size_t size)
{
	T *x = static_cast<T *>(a), *y = static_cast<T *>(b);
	for (size_t i = 0; i < size / sizeof(T); i++) {
		T t = x[i];
		x[i] = y[i];
		y[i] = t;
	}
}

struct sorter {
	char *base;
	size_t size;
	cmp_r_func_t cmp_r;
	const void *priv; // the two-argument comparison when cmp_r is NULL
	swap_kind kind;
	swap_func_t swap_func;

	int cmp(size_t a, size_t b) const
	{
		if (!cmp_r)
			return reinterpret_cast<cmp_func_t>(const_cast<void *>(priv))(base + a, base + b);
		return cmp_r(base + a, base + b, priv);
	}

	void swap(size_t a, size_t b) const
	{
		switch (kind) {
		case swap_kind::words64:
			swap_words<u64>(base + a, base + b, size);
			break;
		case swap_kind::words32:
			swap_words<u32>(base + a, base + b, size);
			break;
		case swap_kind::bytes:
			swap_words<u8>(base + a, base + b, size);
			break;
		case swap_kind::custom:
			swap_func(base + a, base + b, int(size));
			break;
		}
	}

	// Parent of the element at byte offset i (> 0).  Offsets are multiples
	// of size, and (i - size) / 2 would be one only when i - size is an
	// even multiple: when it is odd, step back one more element first.
	size_t parent(size_t i) const
	{
		size_t lsbit = size & -size;
		i -= size;
		if (i & lsbit)
			i -= size;
		return i / 2;
	}
};

bool aligned_to(const void *base, size_t size, size_t align)
{
	return ((reinterpret_cast<uintptr_t>(base) | size) & (align - 1)) == 0;
}

} // namespace

extern "C" void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_func_t swap_func,
		       const void *priv)
{
	if (num < 2 || size == 0)
		return;

	sorter s = {static_cast<char *>(base), size, cmp_func, priv, swap_kind::custom, swap_func};
	if (!swap_func) {
		if (aligned_to(base, size, 8))
			s.kind = swap_kind::words64;
		else if (aligned_to(base, size, 4))
			s.kind = swap_kind::words32;
		else
			s.kind = swap_kind::bytes;
	}

	// a: the element being sifted; n: the end of the heap.  First a walks
	// down from the last parent to build the heap, then each pass moves
	// the root behind a shrinking heap and sifts the element moved in.
	size_t a = (num / 2) * size, n = num * size;
	for (;;) {
		if (a) {
			a -= size;
		} else {
			n -= size;
			if (!n)
				break;
			s.swap(0, n);
		}

		// Down to a leaf along the larger children, without comparing
		// against the element being sifted ...
		size_t b = a, c, d;
		for (;;) {
			c = 2 * b + size;
			d = c + size;
			if (d >= n)
				break;
			b = s.cmp(c, d) >= 0 ? c : d;
		}
		if (d == n) // a last left child without a sibling
			b = c;

		// ... then back up to where it belongs, and rotate it into place
		// along that path.
		while (b != a && s.cmp(a, b) >= 0)
			b = s.parent(b);
		c = b;
		while (b != a) {
			b = s.parent(b);
			s.swap(b, c);
		}
	}
}

extern "C" void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func)
{
	sort_r(base, num, size, nullptr, swap_func, reinterpret_cast<const void *>(cmp_func));
}
