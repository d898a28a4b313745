// Stand-in for what the terminal core calls in a subsystem not built yet:
// the pseudo-terminal peer open (ptm_open_peer).
#include <ovrin/errno.h>
#include <ovrin/tty_driver.h>

extern "C" {

// No pseudo terminals yet: no terminal is a master whose peer could open.
int ptm_open_peer(struct file *, struct tty_struct *, int)
{
	return -EIO;
}

} // extern "C"
