// Exception tables: sorted records of the instructions that may fault on a
// user access, each with the address where execution resumes when it does.
#include <asm/extable.h>
#include <ovrin/sort.h>

namespace {

int cmp_ex(const void *a, const void *b)
{
	unsigned long x = static_cast<const struct exception_table_entry *>(a)->insn;
	unsigned long y = static_cast<const struct exception_table_entry *>(b)->insn;
	return x < y ? -1 : x > y ? 1 : 0;
}

void swap_ex(void *a, void *b, int)
{
	auto *x = static_cast<struct exception_table_entry *>(a);
	auto *y = static_cast<struct exception_table_entry *>(b);
	struct exception_table_entry t = *x;
	*x = *y;
	*y = t;
}

} // namespace

extern "C" void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish)
{
	if (finish > start)
		sort(start, size_t(finish - start), sizeof(*start), cmp_ex, swap_ex);
}

extern "C" const struct exception_table_entry *search_extable(const struct exception_table_entry *base,
							     size_t num, unsigned long value)
{
	size_t lo = 0, hi = num;
	while (lo < hi) {
		size_t mid = lo + (hi - lo) / 2;
		if (base[mid].insn < value)
			lo = mid + 1;
		else if (base[mid].insn > value)
			hi = mid;
		else
			return &base[mid];
	}
	return nullptr;
}

// Drops the records of init code from both ends of a table, once that code
// has been freed; the core text's records stay.
extern "C" void trim_init_extable_range(struct exception_table_entry **table, unsigned *count,
					unsigned long init_start, unsigned long init_size)
{
	auto in_init = [&](const struct exception_table_entry &e) { return e.insn - init_start < init_size; };
	while (*count && in_init((*table)[0])) {
		++*table;
		--*count;
	}
	while (*count && in_init((*table)[*count - 1]))
		--*count;
}
