// What splicing (splice.cpp) and vmsplice (vmsplice.cpp) share: waking a
// pipe's readers, waiting for a free slot and the release of a
// page-backed buffer.
#pragma once

#include <ovrin/pipe_fs_i.h>
#include <ovrin/splice.h>
#include <ovrin/uio.h>
#include <ovrin/wait.h>
#include <uapi/ovrin/epoll.h>

static inline void wakeup_pipe_readers(struct pipe_inode_info *pipe)
{
	__wake_up_sync_key(&pipe->rd_wait, TASK_INTERRUPTIBLE, reinterpret_cast<void *>(EPOLLIN | EPOLLRDNORM));
}

__BEGIN_DECLS
// Sleeps until the pipe has a free slot; the pipe is locked.
int wait_for_space(struct pipe_inode_info *pipe, unsigned int flags);
void page_cache_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
__END_DECLS
