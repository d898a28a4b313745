// Stand-in for directory notification until it is built: as when it is
// turned off, a watch cannot be set up (-EINVAL).
#include <ovrin/dnotify.h>
#include <ovrin/errno.h>

extern "C" int fcntl_dirnotify(int, struct file *, unsigned long)
{
	return -EINVAL;
}
