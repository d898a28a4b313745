// Stand-in for memory files until they are built: none exists, so the
// seal commands meet only other files (-EINVAL).
#include <ovrin/errno.h>
#include <ovrin/memfd.h>

extern "C" long memfd_fcntl(struct file *, unsigned int, unsigned long)
{
	return -EINVAL;
}
