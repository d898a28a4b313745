// Stand-in for block I/O tracing's control commands until the trace
// facility is built: there is nothing to set up, start or stop.
#include <ovrin/blkdev.h>
#include <ovrin/errno.h>

extern "C" {

int blk_trace_ioctl(struct block_device *, unsigned, user_ptr<char>)
{
	return -ENOTTY;
}

} // extern "C"
