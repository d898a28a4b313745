// Messages of start-up's failure paths, written before any console exists:
// straight to the debug UART and into the log as well.
#include <asm/debug-ll.h>
#include <asm/mach.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>

extern "C" void early_print(const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	printascii(buf);
	printk("%s", buf);
}

extern "C" void dump_machine_table(void)
{
	early_print("Available machine support:\n\nID (hex)\tNAME\n");
	for (const struct machine_desc *p = __arch_info_begin; p < __arch_info_end; p++)
		early_print("%08x\t%s\n", p->nr, p->name);
	early_print("\nPlease check your kernel config and/or bootloader.\n");
	for (;;)
		;
}
