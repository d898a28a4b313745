// Exception tables: sorted records of the instructions that may fault on a
// user access, each with the address where execution resumes when it does.
#include <asm/extable.h>
#include <ovrin/bsearch.h>
#include <ovrin/sort.h>

namespace {

int cmp_ex(const void *a, const void *b)
{
	unsigned long x = static_cast<const struct exception_table_entry *>(a)->insn;
	unsigned long y = static_cast<const struct exception_table_entry *>(b)->insn;
	return x < y ? -1 : x > y ? 1 : 0;
}

// The key of a search is the instruction address itself.
int cmp_ex_search(const void *key, const void *elt)
{
	unsigned long x = *static_cast<const unsigned long *>(key);
	unsigned long y = static_cast<const struct exception_table_entry *>(elt)->insn;
	return x < y ? -1 : x > y ? 1 : 0;
}

} // namespace

extern "C" void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish)
{
	if (finish > start)
		sort(start, size_t(finish - start), sizeof(*start), cmp_ex, nullptr);
}

extern "C" const struct exception_table_entry *search_extable(const struct exception_table_entry *base, size_t num,
							      unsigned long value)
{
	return static_cast<const struct exception_table_entry *>(
		bsearch(&value, base, num, sizeof(*base), cmp_ex_search));
}

// Drops the records of init code from both ends of a table, once that code
// has been freed; the core text's records stay.
extern "C" void trim_init_extable_range(struct exception_table_entry **table, unsigned *count, unsigned long init_start,
					unsigned long init_size)
{
	auto in_init = [&](const struct exception_table_entry &e) { return e.insn - init_start < init_size; };
	while (*count && in_init((*table)[0])) {
		++*table;
		--*count;
	}
	while (*count && in_init((*table)[*count - 1]))
		--*count;
}
