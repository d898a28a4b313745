// Stand-ins for what the terminal core calls in subsystems not built yet:
// the /proc/tty driver entries (proc_tty_register_driver,
// proc_tty_unregister_driver) and the pseudo-terminal peer open
// (ptm_open_peer).
#include <ovrin/errno.h>
#include <ovrin/tty_driver.h>

extern "C" {

// No /proc/tty tree yet: a driver gets no entry.
void proc_tty_register_driver(struct tty_driver *) {}

void proc_tty_unregister_driver(struct tty_driver *) {}

// No pseudo terminals yet: no terminal is a master whose peer could open.
int ptm_open_peer(struct file *, struct tty_struct *, int)
{
	return -EIO;
}

} // extern "C"
