// Which consoles exist and which are enabled: registration against the
// "console=" entries and the platform defaults, the preferred console, the
// hand-over from boot consoles, and the console start-up calls.
#include <ovrin/bug.h>
#include <ovrin/console.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/sections.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/tty_ldisc.h>

#include "internal.h"

typedef int (*initcall_t)(void);

extern "C" {
struct console_cmdline console_cmdline[MAX_CMDLINECONSOLES];
int preferred_console = -1;
bool has_preferred_console;
int console_set_on_cmdline;
int keep_bootcon;
}

namespace {

// Matches the console against the table entries of one kind (given on the
// command line, or platform defaults); 0 when it was accepted.
int try_enable_preferred_console(struct console *newcon, bool user_specified)
{
	for (int i = 0; i < MAX_CMDLINECONSOLES && console_cmdline[i].name[0]; i++) {
		struct console_cmdline *c = &console_cmdline[i];

		if (c->user_specified != user_specified)
			continue;
		if (!newcon->match || newcon->match(newcon, c->name, c->index, c->options) != 0) {
			if (strcmp(c->name, newcon->name) != 0)
				continue;
			if (newcon->index >= 0 && newcon->index != c->index)
				continue;
			if (newcon->index < 0)
				newcon->index = short(c->index);
			if (newcon->setup) {
				int err = newcon->setup(newcon, c->options);
				if (err)
					return err;
			}
		}
		newcon->flags |= CONS_ENABLED;
		if (i == preferred_console) {
			newcon->flags |= CONS_PREFERRED;
			has_preferred_console = true;
		}
		return 0;
	}

	// A console its driver enabled already, once every entry had its
	// chance to match.
	if ((newcon->flags & CONS_ENABLED) && !user_specified)
		return 0;
	return -ENOENT;
}

int __add_preferred_console(const char *name, int idx, char *options, bool user_specified)
{
	int i;

	for (i = 0; i < MAX_CMDLINECONSOLES && console_cmdline[i].name[0]; i++) {
		struct console_cmdline *c = &console_cmdline[i];
		if (!strcmp(c->name, name) && c->index == idx) {
			preferred_console = i;
			if (user_specified)
				c->user_specified = true;
			return 0;
		}
	}
	if (i == MAX_CMDLINECONSOLES)
		return -E2BIG;

	struct console_cmdline *c = &console_cmdline[i];
	preferred_console = i;
	strscpy(c->name, name, sizeof c->name);
	c->options = options;
	c->user_specified = user_specified;
	c->index = idx;
	return 0;
}

bool is_real_preferred(const struct console *con)
{
	return (con->flags & (CONS_PREFERRED | CONS_BOOT)) == CONS_PREFERRED;
}

} // namespace

extern "C" int add_preferred_console(char *name, int idx, char *options)
{
	return __add_preferred_console(name, idx, options, false);
}

extern "C" void register_console(struct console *newcon)
{
	struct console *con, *bcon = nullptr;

	for_each_console(con) {
		if (WARN(con == newcon, "console '%s%d' already registered\n", con->name, con->index))
			return;
	}

	if (console_drivers && (newcon->flags & CONS_BOOT)) {
		for_each_console(con) {
			if (!(con->flags & CONS_BOOT)) {
				pr_info("printk: Too late to register bootconsole %s%d\n", newcon->name, newcon->index);
				return;
			}
		}
	}

	if (console_drivers && (console_drivers->flags & CONS_BOOT))
		bcon = console_drivers;

	if (!has_preferred_console || bcon || !console_drivers)
		has_preferred_console = preferred_console >= 0;

	// Nothing named on the command line: the first console takes it.
	if (!has_preferred_console) {
		if (newcon->index < 0)
			newcon->index = 0;
		if (!newcon->setup || newcon->setup(newcon, nullptr) == 0) {
			newcon->flags |= CONS_ENABLED;
			if (newcon->device) {
				newcon->flags |= CONS_PREFERRED;
				has_preferred_console = true;
			}
		}
	}

	int err = try_enable_preferred_console(newcon, true);
	if (err == -ENOENT)
		err = try_enable_preferred_console(newcon, false);
	if (err || (newcon->flags & CONS_BRAILLE))
		return;

	// The boot console already showed the log.
	if (bcon && is_real_preferred(newcon))
		newcon->flags &= ~CONS_REPLAY;

	console_lock();
	if ((newcon->flags & CONS_PREFERRED) || !console_drivers) {
		newcon->next = console_drivers;
		console_drivers = newcon;
		if (newcon->next)
			newcon->next->flags &= ~CONS_PREFERRED;
		newcon->flags |= CONS_PREFERRED;
	} else {
		newcon->next = console_drivers->next;
		console_drivers->next = newcon;
	}

	if (newcon->flags & CONS_EXTENDED)
		nr_ext_console_drivers++;

	if (newcon->flags & CONS_REPLAY) {
		// Only this console replays the log, up to where the others are.
		ovrin::printk_safe_guard g;
		exclusive_console = newcon;
		exclusive_console_stop_seq = console_seq;
		console_seq = syslog_seq;
	}
	console_unlock();

	pr_info("printk: %sconsole [%s%d] enabled\n", (newcon->flags & CONS_BOOT) ? "boot" : "", newcon->name,
		newcon->index);

	if (bcon && is_real_preferred(newcon) && !keep_bootcon) {
		struct console *next;
		for (con = console_drivers; con; con = next) {
			next = con->next;
			if (con->flags & CONS_BOOT)
				unregister_console(con);
		}
	}
}

extern "C" int unregister_console(struct console *console)
{
	int res = -ENODEV;

	pr_info("printk: %sconsole [%s%d] disabled\n", (console->flags & CONS_BOOT) ? "boot" : "", console->name,
		console->index);

	console_lock();
	if (console_drivers == console) {
		console_drivers = console->next;
		res = 0;
	} else {
		struct console *con;
		for_each_console(con) {
			if (con->next == console) {
				con->next = console->next;
				res = 0;
				break;
			}
		}
	}

	if (res) {
		console->flags &= ~CONS_ENABLED;
		console_unlock();
		return res;
	}

	if (console->flags & CONS_EXTENDED)
		nr_ext_console_drivers--;
	if (console_drivers && (console->flags & CONS_PREFERRED))
		console_drivers->flags |= CONS_PREFERRED;
	if (exclusive_console == console)
		exclusive_console = nullptr;
	console->flags &= ~CONS_ENABLED;
	console->next = nullptr;
	console_unlock();

	if (console->exit)
		res = console->exit(console);
	return res;
}

// "console=": [name][index][,options]; a leading digit means a serial port.
extern "C" int console_setup(char *str)
{
	char buf[sizeof console_cmdline[0].name + 4];

	if (!str[0] || !strcmp(str, "null")) {
		__add_preferred_console("ttynull", 0, nullptr, true);
		return 1;
	}

	if (isdigit(str[0])) {
		strcpy(buf, "ttyS");
		strscpy(buf + 4, str, sizeof buf - 4);
	} else {
		strscpy(buf, str, sizeof buf);
	}

	char *options = strchr(str, ',');
	if (options)
		*(options++) = 0;

	char *s;
	for (s = buf; *s; s++)
		if (isdigit(*s) || *s == ',')
			break;
	int idx = int(simple_strtoul(s, nullptr, 10));
	*s = 0;

	__add_preferred_console(buf, idx, options, true);
	console_set_on_cmdline = 1;
	return 1;
}
__setup("console=", console_setup);

namespace {

int __init keep_bootcon_setup(char *)
{
	keep_bootcon = 1;
	pr_info("printk: debug: skip boot console de-registration.\n");
	return 0;
}
early_param("keep_bootcon", keep_bootcon_setup);

bool in_init_memory(const void *p)
{
	auto a = reinterpret_cast<unsigned long>(p);
	auto b = reinterpret_cast<unsigned long>(__init_begin);
	auto e = reinterpret_cast<unsigned long>(__init_end);
	return a >= b && a < e;
}

} // namespace

extern "C" void console_init(void)
{
	n_tty_init();
	for (const initcall_t *call = __con_initcall_start; call < __con_initcall_end; call++)
		(*call)();
}

// Late check: boot consoles that live in start-up memory must go before
// that memory is freed.
extern "C" int printk_late_init(void)
{
	struct console *con, *next;

	for (con = console_drivers; con; con = next) {
		next = con->next;
		if (!(con->flags & CONS_BOOT))
			continue;
		if (in_init_memory(con) || in_init_memory(reinterpret_cast<const void *>(con->write)) ||
		    in_init_memory(reinterpret_cast<const void *>(con->read)) ||
		    in_init_memory(reinterpret_cast<const void *>(con->device)) ||
		    in_init_memory(reinterpret_cast<const void *>(con->unblank)) || in_init_memory(con->data)) {
			pr_warn("printk: bootconsole [%s%d] uses init memory and must be disabled even before the real "
				"one is ready\n",
				con->name, con->index);
			unregister_console(con);
		}
	}
	int ret = cpuhp_setup_state_nocalls(CPUHP_PRINTK_DEAD, "printk:dead", nullptr, console_cpu_notify);
	WARN_ON(ret < 0);
	ret = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "printk:online", console_cpu_notify, nullptr);
	WARN_ON(ret < 0);
	return 0;
}
late_initcall(printk_late_init);

// A CPU coming or going: what is pending goes out now, if the consoles are
// free to take it.
extern "C" int console_cpu_notify(unsigned int)
{
	if (console_trylock())
		console_unlock();
	return 0;
}
