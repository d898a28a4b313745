// /proc/tty: the list of terminal drivers ("drivers"), the disciplines
// ("ldiscs", the terminal core's lines), and under "driver" one file per
// driver that has a report of its own.
#include "internal.h"

#include <ovrin/init.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mutex.h>
#include <ovrin/seq_file.h>
#include <ovrin/tty.h>
#include <ovrin/tty_driver.h>
#include <ovrin/tty_ldisc.h>

namespace {

// The types and subtypes only this list names.
constexpr short TYPE_SYSTEM = 1, TYPE_CONSOLE = 2, SUBTYPE_TTY = 1, SUBTYPE_VTMASTER = 2, SUBTYPE_SYSCONS = 3;

// "tty/driver", once start-up made it.
constinit struct proc_dir_entry *proc_tty_driver;

void show_tty_range(struct seq_file *m, struct tty_driver *p, dev_t from, int num)
{
	seq_printf(m, "%-20s ", p->driver_name ? p->driver_name : "unknown");
	seq_printf(m, "/dev/%-8s ", p->name);
	if (p->num > 1)
		seq_printf(m, "%3d %d-%d ", MAJOR(from), MINOR(from), MINOR(from) + num - 1);
	else
		seq_printf(m, "%3d %7d ", MAJOR(from), MINOR(from));
	switch (p->type) {
	case TYPE_SYSTEM:
		seq_puts(m, "system");
		if (p->subtype == SUBTYPE_TTY)
			seq_puts(m, ":/dev/tty");
		else if (p->subtype == SUBTYPE_SYSCONS)
			seq_puts(m, ":console");
		else if (p->subtype == SUBTYPE_VTMASTER)
			seq_puts(m, ":vtmaster");
		break;
	case TYPE_CONSOLE:
		seq_puts(m, "console");
		break;
	case TTY_DRIVER_TYPE_SERIAL:
		seq_puts(m, "serial");
		break;
	case TTY_DRIVER_TYPE_PTY:
		if (p->subtype == PTY_TYPE_MASTER)
			seq_puts(m, "pty:master");
		else if (p->subtype == PTY_TYPE_SLAVE)
			seq_puts(m, "pty:slave");
		else
			seq_puts(m, "pty");
		break;
	default:
		seq_printf(m, "type:%d.%d", p->type, p->subtype);
	}
	seq_putc(m, '\n');
}

int show_tty_driver(struct seq_file *m, void *v)
{
	struct tty_driver *p = list_entry(static_cast<struct list_head *>(v), struct tty_driver, tty_drivers);
	dev_t from = MKDEV(p->major, p->minor_start);
	dev_t to = from + p->num;
	if (&p->tty_drivers == tty_drivers.next) {
		// The three nodes every system has, before the first driver.
		seq_printf(m, "%-20s /dev/%-8s ", "/dev/tty", "tty");
		seq_printf(m, "%3d %7d ", 5, 0);
		seq_puts(m, "system:/dev/tty\n");
		seq_printf(m, "%-20s /dev/%-8s ", "/dev/console", "console");
		seq_printf(m, "%3d %7d ", 5, 1);
		seq_puts(m, "system:console\n");
		seq_printf(m, "%-20s /dev/%-8s ", "/dev/ptmx", "ptmx");
		seq_printf(m, "%3d %7d ", 5, 2);
		seq_puts(m, "system\n");
	}
	// A range that crosses a major number is shown a major at a time.
	while (MAJOR(from) < MAJOR(to)) {
		dev_t next = MKDEV(MAJOR(from) + 1, 0);
		show_tty_range(m, p, from, int(next - from));
		from = next;
	}
	if (from != to)
		show_tty_range(m, p, from, int(to - from));
	return 0;
}

void *t_start(struct seq_file *, loff_t *pos)
{
	mutex_lock(&tty_mutex);
	return seq_list_start(&tty_drivers, *pos);
}

void *t_next(struct seq_file *, void *v, loff_t *pos)
{
	return seq_list_next(v, &tty_drivers, pos);
}

void t_stop(struct seq_file *, void *)
{
	mutex_unlock(&tty_mutex);
}

constinit const struct seq_operations tty_drivers_op = {
	.start = t_start,
	.stop = t_stop,
	.next = t_next,
	.show = show_tty_driver,
};

} // namespace

extern "C" {

void __init proc_tty_init(void)
{
	if (!proc_mkdir("tty", nullptr))
		return;
	proc_mkdir("tty/ldisc", nullptr);
	// Only the owner may look into the drivers' own reports.
	proc_tty_driver = proc_mkdir_mode("tty/driver", S_IRUSR | S_IXUSR, nullptr);
	proc_create_seq("tty/ldiscs", 0, nullptr, &tty_ldiscs_seq_ops);
	proc_create_seq("tty/drivers", 0, nullptr, &tty_drivers_op);
}

void proc_tty_register_driver(struct tty_driver *driver)
{
	if (!proc_tty_driver || !driver->driver_name || driver->proc_entry || !driver->ops->proc_show)
		return;
	driver->proc_entry =
		proc_create_single_data(driver->driver_name, 0, proc_tty_driver, driver->ops->proc_show, driver);
}

void proc_tty_unregister_driver(struct tty_driver *driver)
{
	if (!driver->proc_entry)
		return;
	remove_proc_entry(driver->driver_name, proc_tty_driver);
	driver->proc_entry = nullptr;
}

} // extern "C"
