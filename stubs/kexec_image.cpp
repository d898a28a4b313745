// Stand-in for kexec image loading until it is built: no image can be
// loaded, so none can be started.
#include <ovrin/errno.h>
#include <ovrin/kexec.h>

extern "C" int kernel_kexec(void)
{
	return -EINVAL;
}
