// Pipes: a bounded ring of page-sized buffers shared by readers and
// writers, for anonymous pipes and FIFOs alike.  Buffer k of the ring is
// bufs[k & (ring_size - 1)]; head and tail count up freely, so the pipe is
// empty when they are equal and full when head - tail reaches max_usage.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/mutex.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>

struct fasync_struct;
struct file;
struct inode;
struct page;
struct pipe_inode_info;
struct pipe_buffer;
struct user_struct;

// Buffer flags.
#define PIPE_BUF_FLAG_LRU 0x01	     // a page-cache page stolen off the LRU
#define PIPE_BUF_FLAG_GIFT 0x04	     // gifted by vmsplice, may be stolen
#define PIPE_BUF_FLAG_PACKET 0x08    // a read consumes the whole buffer
#define PIPE_BUF_FLAG_CAN_MERGE 0x10 // later writes may append to it
#define PIPE_BUF_FLAG_WHOLE 0x20     // read whole or not at all

#define PIPE_DEF_BUFFERS 16

// fcntl commands of the size controls.
#define FCNTL_SET_PIPE_SIZE 1031
#define FCNTL_GET_PIPE_SIZE 1032

#define PIPEFS_MAGIC 0x50495045

struct pipe_buf_operations {
	int (*confirm)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
	void (*release)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
	bool (*try_steal)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
	bool (*get)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
};

struct pipe_buffer {
	struct page *page;
	unsigned int offset, len;
	const struct pipe_buf_operations *ops;
	unsigned int flags;
	unsigned long private_;
};

// Locking: mutex (pipe_lock) guards the ring (head, tail, bufs and what
// they hold, max_usage, ring_size, nr_accounted, tmp_page), the reader
// and writer counts (readers, writers, r_counter, w_counter) and user.
// files is guarded by pipe_files_lock (fs/pipe.cpp), with the inode's
// pipe pointer.  The wait queues have their own locks; the fasync lists
// are changed by fasync_helper under its own lock.  poll_usage is set
// without a lock and read under the mutex: a stale false costs one wake-up.
struct pipe_inode_info {
	struct mutex mutex;
	wait_queue_head_t rd_wait, wr_wait;
	unsigned int head;
	unsigned int tail;
	unsigned int max_usage;
	unsigned int ring_size;
	// Slots charged to user.
	unsigned int nr_accounted;
	unsigned int readers;
	unsigned int writers;
	// File objects referring to the pipe (the inode's reference).
	unsigned int files;
	// Read and write opens ever made: how a FIFO opener sees a partner.
	unsigned int r_counter;
	unsigned int w_counter;
	bool poll_usage;
	// Files that asked for SIGIO when the pipe becomes readable
	// (readers) or writable (writers).
	struct fasync_struct *fasync_readers;
	struct fasync_struct *fasync_writers;
	// One page kept for the next write.
	struct page *tmp_page;
	struct pipe_buffer *bufs;
	struct user_struct *user;
};

__BEGIN_DECLS
// Buffers of written data; pages a pipe iterator filled; the same that
// may not be stolen; page-cache pages.
extern const struct pipe_buf_operations anon_pipe_buf_ops;
extern const struct pipe_buf_operations default_pipe_buf_ops;
extern const struct pipe_buf_operations nosteal_pipe_buf_ops;
extern const struct pipe_buf_operations page_cache_pipe_buf_ops;

bool generic_pipe_buf_get(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
bool generic_pipe_buf_try_steal(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
void generic_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf);

// fs.pipe-max-size, fs.pipe-user-pages-soft and -hard.
extern unsigned int pipe_max_size;
extern unsigned long pipe_user_pages_soft;
extern unsigned long pipe_user_pages_hard;

// Registers and mounts pipefs (an fs initcall).
int init_pipe_fs(void);
struct pipe_inode_info *alloc_pipe_info(void);
void free_pipe_info(struct pipe_inode_info *pipe);
// Guards an inode's pipe pointer and the pipe's files count.
extern spinlock_t pipe_files_lock;
// Drops a file's hold on the inode's pipe: the last frees it.
void put_pipe_info(struct inode *inode, struct pipe_inode_info *pipe);
// Take and drop the mutex of a pipe that has files (the splice path's
// internal pipe has none and is never locked).
void pipe_lock(struct pipe_inode_info *pipe);
void pipe_unlock(struct pipe_inode_info *pipe);
// Locks two different pipes, the lower address first.
void pipe_double_lock(struct pipe_inode_info *pipe1, struct pipe_inode_info *pipe2);
// Drop the lock, sleep until readable (writable), take it again.
void pipe_wait_readable(struct pipe_inode_info *pipe);
void pipe_wait_writable(struct pipe_inode_info *pipe);
// The pipe behind a pipe or FIFO file, else NULL.
struct pipe_inode_info *get_pipe_info(struct file *file, bool for_splice);
// res[0] the read end, res[1] the write end; 0 or a negative errno.
int create_pipe_files(struct file **res, int flags);
// Both ends installed as descriptors fd[0] and fd[1].
int do_pipe_flags(int *fd, int flags);
// The size a requested pipe size becomes: 0 when above 2^31.
unsigned int round_pipe_size(unsigned long size);
int pipe_resize_ring(struct pipe_inode_info *pipe, unsigned int nr_slots);
// The size controls of fcntl.
long pipe_fcntl(struct file *file, unsigned int cmd, unsigned long arg);
// The open of a FIFO inode.
int fifo_open(struct inode *inode, struct file *filp);
__END_DECLS

inline unsigned int pipe_occupancy(unsigned int head, unsigned int tail)
{
	return head - tail;
}

inline bool pipe_empty(unsigned int head, unsigned int tail)
{
	return head == tail;
}

inline bool pipe_full(unsigned int head, unsigned int tail, unsigned int limit)
{
	return pipe_occupancy(head, tail) >= limit;
}

// Drops the buffer's reference on its page.
inline void pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	const struct pipe_buf_operations *ops = buf->ops;
	buf->ops = nullptr;
	ops->release(pipe, buf);
}

inline int pipe_buf_confirm(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	if (!buf->ops->confirm)
		return 0;
	return buf->ops->confirm(pipe, buf);
}
