// The open of named FIFOs: the pipe an inode shares among its openers,
// and readers and writers waiting for a partner unless they open
// non-blocking.

#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/log2.h>
#include <ovrin/mm.h>
#include <ovrin/mount.h>
#include <ovrin/pagemap.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/splice.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>

#include <asm/current.h>
#include <asm/memory.h>
#include <uapi/ovrin/epoll.h>

namespace {

// Sleeps until the counter moves (a partner opened): 0, or -ERESTARTSYS
// when a signal came first.
int wait_for_partner(struct pipe_inode_info *pipe, unsigned int *cnt)
{
	unsigned int cur = *cnt;
	while (cur == *cnt) {
		mutex_unlock(&pipe->mutex);
		int r = wait_event_interruptible(pipe->rd_wait, cur != READ_ONCE(*cnt));
		mutex_lock(&pipe->mutex);
		if (r || signal_pending(current))
			break;
	}
	return cur == *cnt ? -ERESTARTSYS : 0;
}

void wake_up_partner(struct pipe_inode_info *pipe)
{
	wake_up_interruptible_all(&pipe->rd_wait);
}

} // namespace

extern "C" int fifo_open(struct inode *inode, struct file *filp)
{
	bool is_pipe = inode->i_sb->s_magic == PIPEFS_MAGIC;
	int ret;
	filp->f_version = 0;

	struct pipe_inode_info *pipe;
	{
		ovrin::spin_lock_guard lock(pipe_files_lock);
		pipe = inode->i_pipe;
		if (pipe)
			pipe->files++;
	}
	if (!pipe) {
		pipe = alloc_pipe_info();
		if (!pipe)
			return -ENOMEM;
		pipe->files = 1;
		struct pipe_inode_info *other;
		{
			ovrin::spin_lock_guard lock(pipe_files_lock);
			other = inode->i_pipe;
			if (other)
				other->files++;
			else
				inode->i_pipe = pipe;
		}
		if (other) {
			free_pipe_info(pipe);
			pipe = other;
		}
	}
	filp->private_data = pipe;
	mutex_lock(&pipe->mutex);
	stream_open(inode, filp);

	switch (filp->f_mode & (FM_READ | FM_WRITE)) {
	case FM_READ:
		pipe->r_counter++;
		if (pipe->readers++ == 0)
			wake_up_partner(pipe);
		if (!is_pipe && !pipe->writers) {
			if (filp->f_flags & OPEN_NONBLOCK) {
				// No hang-up is reported until a writer came.
				filp->f_version = pipe->w_counter;
			} else if (wait_for_partner(pipe, &pipe->w_counter)) {
				goto err_rd;
			}
		}
		break;
	case FM_WRITE:
		ret = -ENXIO;
		if (!is_pipe && (filp->f_flags & OPEN_NONBLOCK) && !pipe->readers)
			goto err;
		pipe->w_counter++;
		if (!pipe->writers++)
			wake_up_partner(pipe);
		if (!is_pipe && !pipe->readers) {
			if (wait_for_partner(pipe, &pipe->r_counter))
				goto err_wr;
		}
		break;
	case FM_READ | FM_WRITE:
		pipe->readers++;
		pipe->writers++;
		pipe->r_counter++;
		pipe->w_counter++;
		if (pipe->readers == 1 || pipe->writers == 1)
			wake_up_partner(pipe);
		break;
	default:
		ret = -EINVAL;
		goto err;
	}
	mutex_unlock(&pipe->mutex);
	return 0;

err_rd:
	if (!--pipe->readers)
		wake_up_interruptible(&pipe->wr_wait);
	ret = -ERESTARTSYS;
	goto err;
err_wr:
	if (!--pipe->writers)
		wake_up_interruptible_all(&pipe->rd_wait);
	ret = -ERESTARTSYS;
err:
	mutex_unlock(&pipe->mutex);
	put_pipe_info(inode, pipe);
	return ret;
}
