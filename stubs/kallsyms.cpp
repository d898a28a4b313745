// Stand-in for the symbol lookup until the kernel symbol table exists: an
// address prints as itself in hexadecimal.
#include <ovrin/kallsyms.h>
#include <ovrin/sprintf.h>

extern "C" int sprint_symbol(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

extern "C" int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

extern "C" int sprint_backtrace(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}
