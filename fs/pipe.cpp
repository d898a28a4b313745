// Pipes and FIFOs: the pipe record and its ring of page buffers, the read
// and write paths with their wake-ups and SIGIO to the ends that asked for
// it, poll, FIONREAD, the per-user charge of slots and the size controls,
// and anonymous pipes on the internal "pipefs".  Named FIFOs open in
// fifo.cpp.
//
// Writers merge into the last buffer only when it says so (CAN_MERGE); a
// packet-mode writer's buffers are read whole, one per read.  Readers and
// writers sleep exclusively, so one wake-up wakes one sleeper, which passes
// it on when more room or data remains.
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
#include <ovrin/libfs.h>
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

extern "C" {
constinit unsigned int pipe_max_size = 1048576;
constinit unsigned long pipe_user_pages_soft = PIPE_DEF_BUFFERS * 1024;
constinit unsigned long pipe_user_pages_hard = 0;
DEFINE_SPINLOCK(pipe_files_lock);
}

namespace {

constexpr unsigned int FIONREAD = 0x541B;
constexpr int OPEN_RDONLY = 0;
constexpr int OPEN_WRONLY = 1;

struct vfsmount *pipe_mnt;

bool too_many_pipe_buffers_soft(unsigned long user_bufs)
{
	return pipe_user_pages_soft && user_bufs > pipe_user_pages_soft;
}

bool too_many_pipe_buffers_hard(unsigned long user_bufs)
{
	return pipe_user_pages_hard && user_bufs > pipe_user_pages_hard;
}

bool pipe_is_unprivileged_user(void)
{
	return !capable(CAP_SYS_RESOURCE) && !capable(CAP_SYS_ADMIN);
}

unsigned long account_pipe_buffers(struct user_struct *user, unsigned long old, unsigned long nw)
{
	return unsigned(atomic_long_add_return(long(nw - old), &user->pipe_bufs));
}

// Most wake-ups find nobody waiting (a reader that keeps up, a writer that
// never filled the pipe): the queue is tested without its lock first.  The
// caller made its condition true before, and a sleeper queues itself
// before testing the condition, so on one processor one of the two sees
// the other.
void wake_up_interruptible_sync_poll(struct wait_queue_head *wq, unsigned long events)
{
	barrier();
	if (waitqueue_active(wq))
		__wake_up_sync_key(wq, TASK_INTERRUPTIBLE, reinterpret_cast<void *>(events));
}

#define wait_event_interruptible_exclusive(wq, condition)                                              \
	({                                                                                             \
		int __r = 0;                                                                           \
		if (!(condition))                                                                      \
			__r = int(___wait_event(wq, condition, TASK_INTERRUPTIBLE, 1, 0, schedule())); \
		__r;                                                                                   \
	})

// Conditions read without the lock: head and tail change with
// interrupts off, so each read sees a consistent value.
bool pipe_readable(const struct pipe_inode_info *pipe)
{
	unsigned int head = READ_ONCE(pipe->head);
	unsigned int tail = READ_ONCE(pipe->tail);
	return !pipe_empty(head, tail) || !READ_ONCE(pipe->writers);
}

bool pipe_writable(const struct pipe_inode_info *pipe)
{
	unsigned int head = READ_ONCE(pipe->head);
	unsigned int tail = READ_ONCE(pipe->tail);
	return !pipe_full(head, tail, READ_ONCE(pipe->max_usage)) || !READ_ONCE(pipe->readers);
}

void anon_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	struct page *page = buf->page;
	// The last reference is kept for the next write.
	if (page_count(page) == 1 && !pipe->tmp_page)
		pipe->tmp_page = page;
	else
		put_page(page);
}

bool anon_pipe_buf_try_steal(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	struct page *page = buf->page;
	if (page_count(page) != 1)
		return false;
	lock_page(page);
	return true;
}

} // namespace

extern "C" void put_pipe_info(struct inode *inode, struct pipe_inode_info *pipe)
{
	bool kill = false;
	{
		ovrin::spin_lock_guard lock(pipe_files_lock);
		if (!--pipe->files) {
			inode->i_pipe = nullptr;
			kill = true;
		}
	}
	if (kill)
		free_pipe_info(pipe);
}

namespace {

bool is_packetized(const struct file *file)
{
	return (file->f_flags & OPEN_DIRECT) != 0;
}

// Most pipes have no asynchronous listeners: the read and write paths test
// the list before making the call.
inline void notify_fasync(struct fasync_struct **fp, int sig, int band)
{
	if (READ_ONCE(*fp))
		kill_fasync(fp, sig, band);
}

ssize_t pipe_read(struct kiocb *iocb, struct iov_iter *to)
{
	size_t total_len = iov_iter_count(to);
	struct file *filp = iocb->ki_filp;
	auto *pipe = static_cast<struct pipe_inode_info *>(filp->private_data);
	bool was_full, wake_next_reader = false;
	ssize_t ret = 0;

	if (unlikely(total_len == 0))
		return 0;
	mutex_lock(&pipe->mutex);
	was_full = pipe_full(pipe->head, pipe->tail, pipe->max_usage);
	for (;;) {
		unsigned int head = pipe->head;
		unsigned int tail = pipe->tail;
		unsigned int mask = pipe->ring_size - 1;

		if (!pipe_empty(head, tail)) {
			struct pipe_buffer *buf = &pipe->bufs[tail & mask];
			size_t chars = buf->len;
			if (chars > total_len) {
				if (buf->flags & PIPE_BUF_FLAG_WHOLE) {
					if (ret == 0)
						ret = -ENOBUFS;
					break;
				}
				chars = total_len;
			}
			int error = pipe_buf_confirm(pipe, buf);
			if (error) {
				if (!ret)
					ret = error;
				break;
			}
			size_t written = copy_page_to_iter(buf->page, buf->offset, chars, to);
			if (unlikely(written < chars)) {
				if (!ret)
					ret = -EFAULT;
				break;
			}
			ret += ssize_t(chars);
			buf->offset += unsigned(chars);
			buf->len -= unsigned(chars);
			// A packet is consumed whole and ends the read.
			if (buf->flags & PIPE_BUF_FLAG_PACKET) {
				total_len = chars;
				buf->len = 0;
			}
			if (!buf->len) {
				pipe_buf_release(pipe, buf);
				ovrin::irq_save_guard irq;
				tail++;
				pipe->tail = tail;
			}
			total_len -= chars;
			if (!total_len)
				break;
			if (!pipe_empty(head, tail))
				continue;
		}
		if (!pipe->writers)
			break;
		if (ret)
			break;
		if ((filp->f_flags & OPEN_NONBLOCK) || (iocb->ki_flags & IOCB_NOWAIT)) {
			ret = -EAGAIN;
			break;
		}
		mutex_unlock(&pipe->mutex);
		if (was_full)
			wake_up_interruptible_sync_poll(&pipe->wr_wait, EPOLLOUT | EPOLLWRNORM);
		notify_fasync(&pipe->fasync_writers, SIGIO, POLL_OUT);
		if (wait_event_interruptible_exclusive(pipe->rd_wait, pipe_readable(pipe)) < 0)
			return -ERESTARTSYS;
		mutex_lock(&pipe->mutex);
		was_full = pipe_full(pipe->head, pipe->tail, pipe->max_usage);
		wake_next_reader = true;
	}
	if (pipe_empty(pipe->head, pipe->tail))
		wake_next_reader = false;
	mutex_unlock(&pipe->mutex);

	if (was_full)
		wake_up_interruptible_sync_poll(&pipe->wr_wait, EPOLLOUT | EPOLLWRNORM);
	if (wake_next_reader)
		wake_up_interruptible_sync_poll(&pipe->rd_wait, EPOLLIN | EPOLLRDNORM);
	notify_fasync(&pipe->fasync_writers, SIGIO, POLL_OUT);
	if (ret > 0 && !(filp->f_flags & OPEN_NO_ATIME))
		file_accessed(filp);
	return ret;
}

ssize_t pipe_write(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *filp = iocb->ki_filp;
	auto *pipe = static_cast<struct pipe_inode_info *>(filp->private_data);
	size_t total_len = iov_iter_count(from);
	ssize_t ret = 0;
	bool was_empty = false;
	bool wake_next_writer = false;
	unsigned int head;
	size_t chars;

	if (unlikely(total_len == 0))
		return 0;
	mutex_lock(&pipe->mutex);
	if (!pipe->readers) {
		send_sig(SIGPIPE, current, 0);
		ret = -EPIPE;
		goto out;
	}

	// A short write goes into the last buffer when that one allows it
	// and has the room.
	head = pipe->head;
	was_empty = pipe_empty(head, pipe->tail);
	chars = total_len & (PAGE_SIZE - 1);
	if (chars && !was_empty) {
		unsigned int mask = pipe->ring_size - 1;
		struct pipe_buffer *buf = &pipe->bufs[(head - 1) & mask];
		size_t offset = buf->offset + buf->len;
		if ((buf->flags & PIPE_BUF_FLAG_CAN_MERGE) && offset + chars <= PAGE_SIZE) {
			ret = pipe_buf_confirm(pipe, buf);
			if (ret)
				goto out;
			ret = ssize_t(copy_page_from_iter(buf->page, offset, chars, from));
			if (unlikely(size_t(ret) < chars)) {
				ret = -EFAULT;
				goto out;
			}
			buf->len += unsigned(ret);
			if (!iov_iter_count(from))
				goto out;
		}
	}

	for (;;) {
		if (!pipe->readers) {
			send_sig(SIGPIPE, current, 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}
		head = pipe->head;
		if (!pipe_full(head, pipe->tail, pipe->max_usage)) {
			unsigned int mask = pipe->ring_size - 1;
			struct page *page = pipe->tmp_page;
			if (!page) {
				page = alloc_page(GFP_HIGHUSER | __GFP_ACCOUNT);
				if (unlikely(!page)) {
					ret = ret ? ret : -ENOMEM;
					break;
				}
				pipe->tmp_page = page;
			}
			{
				// Claim the slot where lockless readers of head see
				// it whole.
				ovrin::irq_save_guard irq;
				head = pipe->head;
				if (pipe_full(head, pipe->tail, pipe->max_usage))
					continue;
				pipe->head = head + 1;
			}
			struct pipe_buffer *buf = &pipe->bufs[head & mask];
			buf->page = page;
			buf->ops = &anon_pipe_buf_ops;
			buf->offset = 0;
			buf->len = 0;
			buf->flags = is_packetized(filp) ? PIPE_BUF_FLAG_PACKET : PIPE_BUF_FLAG_CAN_MERGE;
			pipe->tmp_page = nullptr;

			size_t copied = copy_page_from_iter(page, 0, PAGE_SIZE, from);
			if (unlikely(copied < PAGE_SIZE && iov_iter_count(from))) {
				// The slot stays with length 0: the next read
				// releases it.
				if (!ret)
					ret = -EFAULT;
				break;
			}
			ret += ssize_t(copied);
			buf->len = unsigned(copied);
			if (!iov_iter_count(from))
				break;
		}
		if (!pipe_full(head, pipe->tail, pipe->max_usage))
			continue;
		if ((filp->f_flags & OPEN_NONBLOCK) || (iocb->ki_flags & IOCB_NOWAIT)) {
			if (!ret)
				ret = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			if (!ret)
				ret = -ERESTARTSYS;
			break;
		}
		mutex_unlock(&pipe->mutex);
		if (was_empty)
			wake_up_interruptible_sync_poll(&pipe->rd_wait, EPOLLIN | EPOLLRDNORM);
		notify_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
		wait_event_interruptible_exclusive(pipe->wr_wait, pipe_writable(pipe));
		mutex_lock(&pipe->mutex);
		was_empty = pipe_empty(pipe->head, pipe->tail);
		wake_next_writer = true;
	}
out:
	if (pipe_full(pipe->head, pipe->tail, pipe->max_usage))
		wake_next_writer = false;
	mutex_unlock(&pipe->mutex);

	if (was_empty || pipe->poll_usage)
		wake_up_interruptible_sync_poll(&pipe->rd_wait, EPOLLIN | EPOLLRDNORM);
	notify_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
	if (wake_next_writer)
		wake_up_interruptible_sync_poll(&pipe->wr_wait, EPOLLOUT | EPOLLWRNORM);
	if (ret > 0) {
		int err = file_update_time(filp);
		if (err)
			ret = err;
	}
	return ret;
}

__cold long pipe_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	auto *pipe = static_cast<struct pipe_inode_info *>(filp->private_data);
	if (cmd != FIONREAD)
		return -ENOIOCTLCMD;
	int count = 0;
	{
		ovrin::mutex_guard lock(pipe->mutex);
		for (unsigned int i = pipe->tail; i != pipe->head; i++)
			count += int(pipe->bufs[i & (pipe->ring_size - 1)].len);
	}
	return put_user(count, user_ptr<int>(arg));
}

__poll_t pipe_poll(struct file *filp, poll_table *wait)
{
	auto *pipe = static_cast<struct pipe_inode_info *>(filp->private_data);
	WRITE_ONCE(pipe->poll_usage, true);
	if (filp->f_mode & FM_READ)
		poll_wait(filp, &pipe->rd_wait, wait);
	if (filp->f_mode & FM_WRITE)
		poll_wait(filp, &pipe->wr_wait, wait);

	unsigned int head = READ_ONCE(pipe->head);
	unsigned int tail = READ_ONCE(pipe->tail);
	__poll_t mask = 0;
	if (filp->f_mode & FM_READ) {
		if (!pipe_empty(head, tail))
			mask |= EPOLLIN | EPOLLRDNORM;
		// A FIFO reader opened before any writer sees no hang-up
		// until one has come.
		if (!pipe->writers && filp->f_version != pipe->w_counter)
			mask |= EPOLLHUP;
	}
	if (filp->f_mode & FM_WRITE) {
		if (!pipe_full(head, tail, pipe->max_usage))
			mask |= EPOLLOUT | EPOLLWRNORM;
		if (!pipe->readers)
			mask |= EPOLLERR;
	}
	return mask;
}

int pipe_release(struct inode *inode, struct file *file)
{
	auto *pipe = static_cast<struct pipe_inode_info *>(file->private_data);
	{
		ovrin::mutex_guard lock(pipe->mutex);
		if (file->f_mode & FM_READ)
			pipe->readers--;
		if (file->f_mode & FM_WRITE)
			pipe->writers--;
		// One side gone: whoever waits on the other learns of it.
		if (!pipe->readers != !pipe->writers) {
			wake_up_interruptible_all(&pipe->rd_wait);
			wake_up_interruptible_all(&pipe->wr_wait);
			kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
			kill_fasync(&pipe->fasync_writers, SIGIO, POLL_OUT);
		}
	}
	put_pipe_info(inode, pipe);
	return 0;
}

// Joins or leaves the SIGIO lists of the ends the file has open; a file
// open for both that cannot join the writers' list leaves the readers'
// list again.
int pipe_fasync(int fd, struct file *filp, int on)
{
	auto *pipe = static_cast<struct pipe_inode_info *>(filp->private_data);
	ovrin::mutex_guard lock(pipe->mutex);
	int retval = 0;
	if (filp->f_mode & FM_READ)
		retval = fasync_helper(fd, filp, on, &pipe->fasync_readers);
	if ((filp->f_mode & FM_WRITE) && retval >= 0) {
		retval = fasync_helper(fd, filp, on, &pipe->fasync_writers);
		if (retval < 0 && (filp->f_mode & FM_READ))
			fasync_helper(-1, filp, 0, &pipe->fasync_readers);
	}
	return retval;
}

// pipefs: the inodes of anonymous pipes, never mounted where a path
// reaches them.
char *pipefs_dname(struct dentry *dentry, char *buffer, int buflen)
{
	return dynamic_dname(dentry, buffer, buflen, "pipe:[%lu]", d_inode(dentry)->i_ino);
}

constinit const struct dentry_operations pipefs_dentry_operations = {
	.d_dname = pipefs_dname,
};

constinit const struct super_operations pipefs_ops = {
	.statfs = simple_statfs,
};

// A pseudo file system like the others: its super block's block size is
// the page size, which every pipe inode takes and fstat reports, and by
// which the C library sizes a stream's buffer.
int pipefs_init_fs_context(struct fs_context *fc)
{
	struct pseudo_fs_context *ctx = init_pseudo(fc, PIPEFS_MAGIC);
	if (!ctx)
		return -ENOMEM;
	ctx->ops = &pipefs_ops;
	ctx->dops = &pipefs_dentry_operations;
	return 0;
}

constinit struct file_system_type pipe_fs_type = {
	.name = "pipefs",
	.init_fs_context = pipefs_init_fs_context,
	.kill_sb = kill_anon_super,
};

struct inode *get_pipe_inode(void)
{
	struct inode *inode = new_inode_pseudo(pipe_mnt->mnt_sb);
	if (!inode)
		return nullptr;
	inode->i_ino = get_next_ino();
	struct pipe_inode_info *pipe = alloc_pipe_info();
	if (!pipe) {
		iput(inode);
		return nullptr;
	}
	inode->i_pipe = pipe;
	pipe->files = 2;
	pipe->readers = pipe->writers = 1;
	inode->i_fop = &pipefifo_fops;
	// Dirty for good, so it is never queued for writeback.
	inode->i_state = I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES;
	inode->i_mode = S_IFIFO | 0600;
	inode->i_uid = current_cred()->fsuid;
	inode->i_gid = current_cred()->fsgid;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	return inode;
}

long do_pipe2(user_ptr<int> fildes, int flags)
{
	int fd[2];
	struct file *files[2];
	if (unsigned(flags) & ~(OPEN_CLOSE_ON_EXEC | OPEN_NONBLOCK | OPEN_DIRECT | OPEN_EXCLUSIVE))
		return -EINVAL;
	int error = create_pipe_files(files, flags);
	if (error)
		return error;
	fd[0] = get_unused_fd_flags(unsigned(flags));
	if (fd[0] < 0) {
		error = fd[0];
		goto err_files;
	}
	fd[1] = get_unused_fd_flags(unsigned(flags));
	if (fd[1] < 0) {
		error = fd[1];
		goto err_read;
	}
	if (copy_to_user(fildes, fd, sizeof fd)) {
		put_unused_fd(unsigned(fd[0]));
		put_unused_fd(unsigned(fd[1]));
		fput(files[0]);
		fput(files[1]);
		return -EFAULT;
	}
	audit_fd_pair(fd[0], fd[1]);
	fd_install(unsigned(fd[0]), files[0]);
	fd_install(unsigned(fd[1]), files[1]);
	return 0;
err_read:
	put_unused_fd(unsigned(fd[0]));
err_files:
	fput(files[0]);
	fput(files[1]);
	return error;
}

} // namespace

extern "C" int init_pipe_fs(void)
{
	int err = register_filesystem(&pipe_fs_type);
	if (!err) {
		pipe_mnt = kern_mount(&pipe_fs_type);
		if (IS_ERR(pipe_mnt)) {
			err = int(PTR_ERR(pipe_mnt));
			unregister_filesystem(&pipe_fs_type);
		}
	}
	return err;
}
fs_initcall(init_pipe_fs);

extern "C" const struct pipe_buf_operations anon_pipe_buf_ops = {
	.release = anon_pipe_buf_release,
	.try_steal = anon_pipe_buf_try_steal,
	.get = generic_pipe_buf_get,
};

extern "C" const struct pipe_buf_operations default_pipe_buf_ops = {
	.release = generic_pipe_buf_release,
	.try_steal = generic_pipe_buf_try_steal,
	.get = generic_pipe_buf_get,
};

extern "C" const struct pipe_buf_operations nosteal_pipe_buf_ops = {
	.release = generic_pipe_buf_release,
	.get = generic_pipe_buf_get,
};

extern "C" bool generic_pipe_buf_try_steal(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	struct page *page = buf->page;
	if (page_count(page) != 1)
		return false;
	lock_page(page);
	return true;
}

extern "C" bool generic_pipe_buf_get(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	return get_page_unless_zero(buf->page);
}

extern "C" void generic_pipe_buf_release(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	put_page(buf->page);
}

extern "C" void pipe_lock(struct pipe_inode_info *pipe)
{
	if (pipe->files)
		mutex_lock(&pipe->mutex);
}

extern "C" void pipe_unlock(struct pipe_inode_info *pipe)
{
	if (pipe->files)
		mutex_unlock(&pipe->mutex);
}

extern "C" void pipe_double_lock(struct pipe_inode_info *pipe1, struct pipe_inode_info *pipe2)
{
	BUG_ON(pipe1 == pipe2);
	if (pipe1 < pipe2) {
		pipe_lock(pipe1);
		pipe_lock(pipe2);
	} else {
		pipe_lock(pipe2);
		pipe_lock(pipe1);
	}
}

extern "C" void pipe_wait_readable(struct pipe_inode_info *pipe)
{
	pipe_unlock(pipe);
	wait_event_interruptible(pipe->rd_wait, pipe_readable(pipe));
	pipe_lock(pipe);
}

extern "C" void pipe_wait_writable(struct pipe_inode_info *pipe)
{
	pipe_unlock(pipe);
	wait_event_interruptible(pipe->wr_wait, pipe_writable(pipe));
	pipe_lock(pipe);
}

extern "C" struct pipe_inode_info *alloc_pipe_info(void)
{
	unsigned long pipe_bufs = PIPE_DEF_BUFFERS;
	struct user_struct *user = get_uid(current_cred()->user);
	auto *pipe = static_cast<struct pipe_inode_info *>(kzalloc(sizeof(struct pipe_inode_info), GFP_KERNEL_ACCOUNT));
	if (!pipe)
		goto out_free_uid;
	if (pipe_bufs * PAGE_SIZE > pipe_max_size && !capable(CAP_SYS_RESOURCE))
		pipe_bufs = pipe_max_size >> PAGE_SHIFT;
	{
		unsigned long user_bufs = account_pipe_buffers(user, 0, pipe_bufs);
		if (too_many_pipe_buffers_soft(user_bufs) && pipe_is_unprivileged_user()) {
			user_bufs = account_pipe_buffers(user, pipe_bufs, 2);
			pipe_bufs = 2;
		}
		if (too_many_pipe_buffers_hard(user_bufs) && pipe_is_unprivileged_user())
			goto out_revert_acct;
	}
	pipe->bufs =
		static_cast<struct pipe_buffer *>(kcalloc(pipe_bufs, sizeof(struct pipe_buffer), GFP_KERNEL_ACCOUNT));
	if (pipe->bufs) {
		init_waitqueue_head(&pipe->rd_wait);
		init_waitqueue_head(&pipe->wr_wait);
		pipe->r_counter = pipe->w_counter = 1;
		pipe->max_usage = pipe_bufs;
		pipe->ring_size = pipe_bufs;
		pipe->nr_accounted = pipe_bufs;
		pipe->user = user;
		__mutex_init(&pipe->mutex, "pipe", nullptr);
		return pipe;
	}
out_revert_acct:
	account_pipe_buffers(user, pipe_bufs, 0);
	kfree(pipe);
out_free_uid:
	free_uid(user);
	return nullptr;
}

extern "C" void free_pipe_info(struct pipe_inode_info *pipe)
{
	account_pipe_buffers(pipe->user, pipe->nr_accounted, 0);
	free_uid(pipe->user);
	for (unsigned int i = 0; i < pipe->ring_size; i++) {
		struct pipe_buffer *buf = &pipe->bufs[i];
		if (buf->ops)
			pipe_buf_release(pipe, buf);
	}
	if (pipe->tmp_page)
		__free_page(pipe->tmp_page);
	kfree(pipe->bufs);
	kfree(pipe);
}

extern "C" int create_pipe_files(struct file **res, int flags)
{
	if (unsigned(flags) & OPEN_EXCLUSIVE)
		return -ENOPKG;
	struct inode *inode = get_pipe_inode();
	if (!inode)
		return -ENFILE;
	struct file *f = alloc_file_pseudo(inode, pipe_mnt, "",
					   OPEN_WRONLY | (flags & int(OPEN_NONBLOCK | OPEN_DIRECT)), &pipefifo_fops);
	if (IS_ERR(f)) {
		free_pipe_info(inode->i_pipe);
		iput(inode);
		return int(PTR_ERR(f));
	}
	f->private_data = inode->i_pipe;
	res[0] = alloc_file_clone(f, OPEN_RDONLY | (flags & int(OPEN_NONBLOCK)), &pipefifo_fops);
	if (IS_ERR(res[0])) {
		// The read end never came: drop its share, then the write end.
		put_pipe_info(inode, inode->i_pipe);
		fput(f);
		return int(PTR_ERR(res[0]));
	}
	res[0]->private_data = inode->i_pipe;
	res[1] = f;
	stream_open(inode, res[0]);
	stream_open(inode, res[1]);
	// A non-blocking attempt (IOCB_NOWAIT) never sleeps on a pipe.
	res[0]->f_mode |= FM_NOWAIT;
	res[1]->f_mode |= FM_NOWAIT;
	return 0;
}

extern "C" int do_pipe_flags(int *fd, int flags)
{
	struct file *files[2];
	int error = create_pipe_files(files, flags);
	if (error)
		return error;
	error = get_unused_fd_flags(unsigned(flags));
	if (error < 0)
		goto err_read_pipe;
	fd[0] = error;
	error = get_unused_fd_flags(unsigned(flags));
	if (error < 0)
		goto err_fdr;
	fd[1] = error;
	fd_install(unsigned(fd[0]), files[0]);
	fd_install(unsigned(fd[1]), files[1]);
	return 0;
err_fdr:
	put_unused_fd(unsigned(fd[0]));
err_read_pipe:
	fput(files[0]);
	fput(files[1]);
	return error;
}

extern "C" long sys_pipe2(user_ptr<int> fildes, int flags)
{
	return do_pipe2(fildes, flags);
}

extern "C" long sys_pipe(user_ptr<int> fildes)
{
	return do_pipe2(fildes, 0);
}

extern "C" __cold struct pipe_inode_info *get_pipe_info(struct file *file, bool)
{
	if (file->f_op != &pipefifo_fops)
		return nullptr;
	return static_cast<struct pipe_inode_info *>(file->private_data);
}

extern "C" unsigned int round_pipe_size(unsigned long size)
{
	if (size > (1UL << 31))
		return 0;
	if (size < PAGE_SIZE)
		return PAGE_SIZE;
	return unsigned(roundup_pow_of_two(size));
}

extern "C" __cold int pipe_resize_ring(struct pipe_inode_info *pipe, unsigned int nr_slots)
{
	auto *bufs = static_cast<struct pipe_buffer *>(
		kcalloc(nr_slots, sizeof(struct pipe_buffer), GFP_KERNEL_ACCOUNT | __GFP_NOWARN));
	if (unlikely(!bufs))
		return -ENOMEM;
	{
		ovrin::irq_save_guard irq;
		unsigned int head = pipe->head;
		unsigned int tail = pipe->tail;
		unsigned int mask = pipe->ring_size - 1;
		unsigned int n = pipe_occupancy(head, tail);
		if (nr_slots < n) {
			kfree(bufs);
			return -EBUSY;
		}
		// The occupied slots in order at the start, in two pieces
		// when they wrap.
		if (n > 0) {
			unsigned int h = head & mask;
			unsigned int t = tail & mask;
			if (h > t) {
				memcpy(bufs, pipe->bufs + t, n * sizeof(struct pipe_buffer));
			} else {
				unsigned int tsize = pipe->ring_size - t;
				memcpy(bufs, pipe->bufs + t, tsize * sizeof(struct pipe_buffer));
				memcpy(bufs + tsize, pipe->bufs, h * sizeof(struct pipe_buffer));
			}
		}
		kfree(pipe->bufs);
		pipe->bufs = bufs;
		pipe->ring_size = nr_slots;
		pipe->tail = 0;
		pipe->head = n;
	}
	pipe->max_usage = nr_slots;
	pipe->nr_accounted = nr_slots;
	wake_up_interruptible(&pipe->wr_wait);
	return 0;
}

namespace {

long pipe_set_size(struct pipe_inode_info *pipe, unsigned long arg)
{
	unsigned int size = round_pipe_size(arg);
	unsigned int nr_slots = size >> PAGE_SHIFT;
	if (!nr_slots)
		return -EINVAL;
	// Growing beyond the limit, or once the user is over a limit,
	// takes the resource capability.
	if (nr_slots > pipe->max_usage && size > pipe_max_size && !capable(CAP_SYS_RESOURCE))
		return -EPERM;
	unsigned long user_bufs = account_pipe_buffers(pipe->user, pipe->nr_accounted, nr_slots);
	if (nr_slots > pipe->max_usage &&
	    (too_many_pipe_buffers_hard(user_bufs) || too_many_pipe_buffers_soft(user_bufs)) &&
	    pipe_is_unprivileged_user()) {
		account_pipe_buffers(pipe->user, nr_slots, pipe->nr_accounted);
		return -EPERM;
	}
	int ret = pipe_resize_ring(pipe, nr_slots);
	if (ret < 0) {
		account_pipe_buffers(pipe->user, nr_slots, pipe->nr_accounted);
		return ret;
	}
	return long(pipe->max_usage) * long(PAGE_SIZE);
}

} // namespace

extern "C" __cold long pipe_fcntl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct pipe_inode_info *pipe = get_pipe_info(file, false);
	if (!pipe)
		return -EBADF;
	ovrin::mutex_guard lock(pipe->mutex);
	switch (cmd) {
	case FCNTL_SET_PIPE_SIZE:
		return pipe_set_size(pipe, arg);
	case FCNTL_GET_PIPE_SIZE:
		return long(pipe->max_usage) * long(PAGE_SIZE);
	default:
		return -EINVAL;
	}
}

extern "C" const struct file_operations pipefifo_fops = {
	.llseek = no_llseek,
	.read_iter = pipe_read,
	.write_iter = pipe_write,
	.poll = pipe_poll,
	.unlocked_ioctl = pipe_ioctl,
	.open = fifo_open,
	.release = pipe_release,
	.fasync = pipe_fasync,
	.splice_write = iter_file_splice_write,
};
