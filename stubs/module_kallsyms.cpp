// Stand-in for the module loader's side of the symbol table until modules
// can be loaded: there are none, so no address lies in one, no name is
// found in one and no module has an exception table.
#include <ovrin/errno.h>
#include <ovrin/module.h>

extern "C" const char *module_address_lookup(unsigned long, unsigned long *, unsigned long *, char **, char *)
{
	return nullptr;
}

extern "C" int lookup_module_symbol_name(unsigned long, char *)
{
	return -ERANGE;
}

extern "C" int lookup_module_symbol_attrs(unsigned long, unsigned long *, unsigned long *, char *, char *)
{
	return -ERANGE;
}

extern "C" int module_get_kallsym(unsigned int, unsigned long *, char *, char *, char *, int *)
{
	return -ERANGE;
}

extern "C" unsigned long module_kallsyms_lookup_name(const char *)
{
	return 0;
}

extern "C" int module_kallsyms_on_each_symbol(int (*)(void *, const char *, struct module *, unsigned long), void *)
{
	return 0;
}

extern "C" struct module *__module_text_address(unsigned long)
{
	return nullptr;
}

extern "C" bool is_module_address(unsigned long)
{
	return false;
}

extern "C" bool is_module_text_address(unsigned long)
{
	return false;
}

extern "C" const struct exception_table_entry *search_module_extables(unsigned long)
{
	return nullptr;
}
