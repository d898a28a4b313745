// The early debug console: kernel messages on the debug UART through the
// polled output routines, from the "earlyprintk" boot option until the
// real console driver takes over.
#include <asm/debug-ll.h>
#include <ovrin/console.h>
#include <ovrin/init.h>
#include <ovrin/string.h>

namespace {

// printascii takes a NUL-terminated string: longer text goes in pieces
// through a small stack buffer.
constexpr unsigned EARLY_CHUNK = 127;

} // namespace

extern "C" void early_write(const char *s, unsigned n)
{
	char buf[EARLY_CHUNK + 1];

	while (n > 0) {
		unsigned l = n > EARLY_CHUNK ? EARLY_CHUNK : n;
		memcpy(buf, s, l);
		buf[l] = '\0';
		s += l;
		n -= l;
		printascii(buf);
	}
}

namespace {

void early_console_write(struct console *con, const char *s, unsigned n)
{
	early_write(s, n);
}

} // namespace

extern "C" {
constinit struct console early_console_dev = {
	.name = "earlycon",
	.write = early_console_write,
	.flags = CONS_REPLAY | CONS_BOOT,
	.index = -1,
};
}

static int __init setup_early_printk(char *)
{
	early_console = &early_console_dev;
	register_console(&early_console_dev);
	return 0;
}
early_param("earlyprintk", setup_early_printk);
