// The image's exception table (sorted when the image was built, searched by
// the fault handlers for the fix-up of a faulting user access) and the
// tests of whether an address is kernel text or data.
#include <asm/extable.h>
#include <ovrin/compiler.h>
#include <ovrin/ftrace.h>
#include <ovrin/init.h>
#include <ovrin/kallsyms.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/sections.h>

extern "C" {
// The build sorts the table in the image and clears this; an image built
// without that step sorts it at start-up.
int main_extable_sort_needed = 1;
}

extern "C" void sort_main_extable(void)
{
	auto *start = const_cast<struct exception_table_entry *>(__start___ex_table);
	auto *stop = const_cast<struct exception_table_entry *>(__stop___ex_table);
	if (main_extable_sort_needed && stop > start) {
		pr_notice("Sorting __ex_table...\n");
		sort_extable(start, stop);
		main_extable_sort_needed = 0;
	}
}

extern "C" const struct exception_table_entry *search_kernel_exception_table(unsigned long addr)
{
	return search_extable(__start___ex_table, size_t(__stop___ex_table - __start___ex_table), addr);
}

extern "C" const struct exception_table_entry *search_exception_tables(unsigned long addr)
{
	const struct exception_table_entry *e = search_kernel_exception_table(addr);
	return e ? e : search_module_extables(addr);
}

extern "C" int init_kernel_text(unsigned long addr)
{
	return addr >= (unsigned long)_sinittext && addr < (unsigned long)_einittext;
}

extern "C" int core_kernel_text(unsigned long addr)
{
	if (addr >= (unsigned long)_stext && addr < (unsigned long)_etext)
		return 1;
	// Start-up text counts until it is freed.
	return system_state < SYSTEM_RUNNING && init_kernel_text(addr);
}

extern "C" int core_kernel_data(unsigned long addr)
{
	return addr >= (unsigned long)_sdata && addr < (unsigned long)_edata;
}

extern "C" int __kernel_text_address(unsigned long addr)
{
	return kernel_text_address(addr) || init_kernel_text(addr);
}

extern "C" int kernel_text_address(unsigned long addr)
{
	return core_kernel_text(addr) || is_module_text_address(addr) || is_ftrace_trampoline(addr);
}

extern "C" int func_ptr_is_kernel_text(void *ptr)
{
	unsigned long addr = (unsigned long)ptr;
	return core_kernel_text(addr) || is_module_text_address(addr);
}
