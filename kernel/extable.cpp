// The image's exception table: sorted once, then searched by the fault
// handlers for the fix-up of a faulting user access.
#include <asm/extable.h>
#include <ovrin/compiler.h>

namespace {
constinit bool main_extable_sorted = false;
}

extern "C" void sort_main_extable(void)
{
	auto *start = const_cast<struct exception_table_entry *>(__start___ex_table);
	auto *stop = const_cast<struct exception_table_entry *>(__stop___ex_table);
	sort_extable(start, stop);
	main_extable_sorted = true;
}

extern "C" const struct exception_table_entry *search_exception_tables(unsigned long addr)
{
	// The start-up sequence sorts the table before anything can fault on a
	// user access; a fault taken earlier (in a test image, say) sorts it here.
	if (unlikely(!main_extable_sorted))
		sort_main_extable();
	return search_extable(__start___ex_table, size_t(__stop___ex_table - __start___ex_table), addr);
}
