// Stand-in for the console layer until it is built: remembers registered
// consoles and hands every line the log stand-in prints to each of them.
#include <ovrin/console.h>
#include <ovrin/errno.h>
#include <ovrin/types.h>

extern "C" void (*stub_console_write)(const char *s, size_t n);

namespace {

struct console *console_list;
void (*earlier_hook)(const char *s, size_t n);

void fan_out(const char *s, size_t n)
{
	if (earlier_hook)
		earlier_hook(s, n);
	for (struct console *c = console_list; c; c = c->next)
		if ((c->flags & CONS_ENABLED) && c->write)
			c->write(c, s, unsigned(n));
}

} // namespace

extern "C" void register_console(struct console *con)
{
	for (struct console *c = console_list; c; c = c->next)
		if (c == con)
			return;
	con->flags |= CONS_ENABLED;
	con->next = console_list;
	console_list = con;
	if (stub_console_write != fan_out) {
		earlier_hook = stub_console_write;
		stub_console_write = fan_out;
	}
}

extern "C" int unregister_console(struct console *con)
{
	for (struct console **p = &console_list; *p; p = &(*p)->next) {
		if (*p == con) {
			*p = con->next;
			con->next = nullptr;
			con->flags &= ~CONS_ENABLED;
			return 0;
		}
	}
	return -ENODEV;
}
