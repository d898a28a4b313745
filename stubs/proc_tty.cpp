// Stand-in for the terminal files of /proc until they are built: the
// start-up makes the "tty" directories, with no file in them.
#include "../fs/proc/internal.h"

extern "C" void proc_tty_init(void)
{
	if (!proc_mkdir("tty", nullptr))
		return;
	proc_mkdir("tty/ldisc", nullptr);
	proc_mkdir_mode("tty/driver", S_IRUSR | S_IXUSR, nullptr);
}
