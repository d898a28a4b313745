// What the file-control and I/O-control tests hand the calls: a record of
// the test as a user address, and a pipe's two ends as descriptors.
#pragma once

#include "ovtest.h"

#include <ovrin/bug.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/syscalls.h>

namespace call_args {

template <class T>
unsigned long uarg(T *p)
{
	return ovtest_user(p).addr();
}

struct pipe_fds {
	int fd[2] = {-1, -1};
	pipe_fds()
	{
		init_pipe_fs(); // mounts it once; later calls find it registered
		BUG_ON(sys_pipe2(ovtest_user(fd), 0));
	}
};

} // namespace call_args
