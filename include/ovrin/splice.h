// Splicing: moving data between a pipe and a file, or between two pipes,
// by passing page references through the pipe's ring instead of copying
// through user memory.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct file;
struct page;
struct partial_page;
struct pipe_buffer;
struct pipe_buf_operations;
struct pipe_inode_info;

// Splice flags; the calls refuse any other bit.
#define SPLICE_F_MOVE 0x1     // accepted, no effect
#define SPLICE_F_NONBLOCK 0x2 // do not sleep on the pipe
#define SPLICE_F_MORE 0x4     // more data follows
#define SPLICE_F_GIFT 0x8     // vmsplice: the pages are the pipe's to steal
#define SPLICE_F_ALL (SPLICE_F_MOVE | SPLICE_F_NONBLOCK | SPLICE_F_MORE | SPLICE_F_GIFT)

// The sendpage hints.
#define SENDPAGE_MSG_MORE 0x8000
#define SENDPAGE_NOT_LAST 0x20000

// The state of one drain of a pipe.
struct splice_desc {
	size_t total_len; // bytes still wanted
	unsigned int len; // bytes of the current buffer offered to the actor
	unsigned int flags;
	union {
		void *userptr;
		struct file *file;
		void *data;
	} u;
	loff_t pos;	    // position in the target
	loff_t *opos;	    // the direct path's output position
	size_t num_spliced; // bytes moved so far
	bool need_wakeup;   // a slot was freed in a pipe that has files
};

struct partial_page {
	unsigned int offset;
	unsigned int len;
	unsigned long private_;
};

// A batch of pages to insert into a pipe.
struct splice_pipe_desc {
	struct page **pages;
	struct partial_page *partial;
	int nr_pages;
	unsigned int nr_pages_max;
	const struct pipe_buf_operations *ops;
	void (*spd_release)(struct splice_pipe_desc *spd, unsigned int i);
};

typedef int(splice_actor)(struct pipe_inode_info *pipe, struct pipe_buffer *buf, struct splice_desc *sd);
typedef int(splice_direct_actor)(struct pipe_inode_info *pipe, struct splice_desc *sd);

__BEGIN_DECLS
// User pages a vmsplice put into a pipe.
extern const struct pipe_buf_operations user_page_pipe_buf_ops;

long do_splice(struct file *in, loff_t *off_in, struct file *out, loff_t *off_out, size_t len, unsigned int flags);
// Duplicates up to len bytes of one pipe into another without consuming
// them: the bytes, or an error.
long do_tee(struct file *in, struct file *out, size_t len, unsigned int flags);
long do_splice_direct(struct file *in, loff_t *ppos, struct file *out, loff_t *opos, size_t len, unsigned int flags);
ssize_t splice_direct_to_actor(struct file *in, struct splice_desc *sd, splice_direct_actor *actor);
ssize_t generic_file_splice_read(struct file *in, loff_t *ppos, struct pipe_inode_info *pipe, size_t len,
				 unsigned int flags);
ssize_t iter_file_splice_write(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len,
			       unsigned int flags);
ssize_t splice_to_pipe(struct pipe_inode_info *pipe, struct splice_pipe_desc *spd);
ssize_t add_to_pipe(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
ssize_t splice_from_pipe(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len, unsigned int flags,
			 splice_actor *actor);
ssize_t __splice_from_pipe(struct pipe_inode_info *pipe, struct splice_desc *sd, splice_actor *actor);
ssize_t generic_splice_sendpage(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len,
				unsigned int flags);
int splice_grow_spd(const struct pipe_inode_info *pipe, struct splice_pipe_desc *spd);
void splice_shrink_spd(struct splice_pipe_desc *spd);
__END_DECLS
