// Stand-in for the device control group until it is built: no group
// restricts which devices a task may use.
#include <ovrin/blkdev.h>

extern "C" int devcgroup_check_permission(short, u32, u32, unsigned)
{
	return 0;
}
