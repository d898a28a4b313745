// Stand-in for the terminal files of /proc until they are built: the
// start-up makes the "tty" directories, and a driver with a report gets
// its file in "tty/driver" (proc_tty_register_driver,
// proc_tty_unregister_driver).
#include <ovrin/tty_driver.h>

#include "../fs/proc/internal.h"

namespace {

// "tty/driver", once start-up made it.
struct proc_dir_entry *proc_tty_driver;

} // namespace

extern "C" {

void proc_tty_init(void)
{
	if (!proc_mkdir("tty", nullptr))
		return;
	proc_mkdir("tty/ldisc", nullptr);
	proc_tty_driver = proc_mkdir_mode("tty/driver", S_IRUSR | S_IXUSR, nullptr);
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
