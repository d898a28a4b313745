// The file-creation mask of the caller's file-system context, shared with
// the threads that share that context: one exchange, so two threads
// setting it at once each get back a mask that really was in force.
#include <ovrin/atomic.h>
#include <ovrin/fs_struct.h>
#include <ovrin/syscalls.h>

extern "C" long sys_umask(int mask)
{
	return xchg(&current_fs()->umask, mask & 0777);
}
