// Stand-in for the serial system console (the 8250 UART driver's console,
// "ttyS") until the serial drivers are built: a console initcall registers
// a "ttyS" console that writes through the polled debug-UART routines.  It
// replays the log on registration, so a boot without "earlyprintk" still
// shows everything from the first line once console_init runs, and it
// takes over from the early boot console as the real one will.
#include <asm/debug-ll.h>
#include <ovrin/compiler.h>
#include <ovrin/console.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>

// The test images have no debug-UART routines: a weak reference keeps
// their links whole (they never run console_init).
#pragma weak printascii

namespace {

constexpr unsigned CHUNK = 127;

void serial_console_write(struct console *, const char *s, unsigned n)
{
	char buf[CHUNK + 1];
	while (n > 0) {
		unsigned l = n > CHUNK ? CHUNK : n;
		for (unsigned i = 0; i < l; i++)
			buf[i] = s[i];
		buf[l] = '\0';
		s += l;
		n -= l;
		printascii(buf);
	}
}

// No tty layer yet: a console device of its own is what makes this console
// the preferred one, as the real driver's is.
struct tty_driver *serial_console_device(struct console *, int *index)
{
	*index = 0;
	return nullptr;
}

constinit struct console serial_console = {
	.name = "ttyS",
	.write = serial_console_write,
	.device = serial_console_device,
	.flags = CONS_REPLAY,
	.index = -1,
};

int serial_console_init()
{
	if (!printascii)
		return -ENODEV;
	register_console(&serial_console);
	return 0;
}
console_initcall(serial_console_init);

} // namespace
