// Stand-in for the kernel log until it is built: formats each message into
// a line buffer and hands it to one console hook.
#include <ovrin/bug.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/types.h>

extern "C" {
// Where messages go: set by the platform (the debug UART, or a test image).
void (*stub_console_write)(const char *s, size_t n);
}

namespace {

void emit(const char *s, size_t n)
{
	if (stub_console_write)
		stub_console_write(s, n);
}

} // namespace

extern "C" int vprintk(const char *fmt, va_list ap)
{
	char line[512];
	if (fmt[0] == KERN_SOH_ASCII && fmt[1])
		fmt += 2;
	int n = vsnprintf(line, sizeof line, fmt, ap);
	if (n >= int(sizeof line))
		n = sizeof line - 1;
	emit(line, size_t(n));
	return n;
}

extern "C" int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

extern "C" void dump_stack(void)
{
}
