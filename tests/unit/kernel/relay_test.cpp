// Relay channels through a user whose buffer files are bare inodes: the
// opening refusals and file names, the switch with its padding, no
// overwriting with the default callbacks, reads that skip the padding,
// oversized records reported at close, poll after close, mapping and
// splicing (a pipe keeping the buffer alive after close), late files.
#include "ovtest.h"

#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/mm.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/poll.h>
#include <ovrin/relay.h>
#include <ovrin/rwsem.h>
#include <ovrin/splice.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <ovrin/vm_area.h>
#include <uapi/ovrin/epoll.h>

namespace {

// The channel's user: each buffer file is a dentry and inode of its own.
struct relay_user {
	struct dentry dentry {};
	struct inode inode {};
	char name[32] = {};
	umode_t mode = 0;
	struct dentry *parent = nullptr;
	int created = 0, removed = 0, mapped = 0, unmapped = 0;
	// Answer null for a named file.
	bool refuse = false;
	// What an unnamed creation answers.
	struct dentry *unnamed_answer = nullptr;
	struct rchan_callbacks cb {};

	static relay_user *self;

	static struct dentry *create(const char *filename, struct dentry *parent, umode_t mode, struct rchan_buf *buf,
				     int *)
	{
		if (!filename)
			return self->unnamed_answer;
		if (self->refuse)
			return nullptr;
		strscpy(self->name, filename, sizeof(self->name));
		self->mode = mode;
		self->parent = parent;
		self->inode.i_private = buf;
		self->dentry.d_inode = &self->inode;
		self->created++;
		return &self->dentry;
	}
	static int remove(struct dentry *)
	{
		self->removed++;
		return 0;
	}
	static void on_map(struct rchan_buf *, struct file *) { self->mapped++; }
	static void on_unmap(struct rchan_buf *, struct file *) { self->unmapped++; }

	relay_user()
	{
		self = this;
		init_rwsem(&inode.i_rwsem);
		cb.create_buf_file = create;
		cb.remove_buf_file = remove;
		cb.buf_mapped = on_map;
		cb.buf_unmapped = on_unmap;
	}
	relay_user(const relay_user &) = delete;
	relay_user &operator=(const relay_user &) = delete;
};
relay_user *relay_user::self;

// An open reader of the channel's buffer file.
struct reader {
	struct file file {};
	explicit reader(relay_user &u)
	{
		file.f_inode = &u.inode;
		file.f_mode = FMODE_READ | FMODE_LSEEK | FMODE_PREAD;
		relay_file_operations.open(&u.inode, &file);
	}
	~reader() { relay_file_operations.release(file.f_inode, &file); }
	ssize_t read(char *out, size_t n)
	{
		return relay_file_operations.read(&file, ovtest_user(out), n, &file.f_pos);
	}
	reader(const reader &) = delete;
	reader &operator=(const reader &) = delete;
};

struct rchan_buf *buf_of(struct rchan *chan)
{
	return *per_cpu_ptr(chan->buf, 0);
}

void write_fill(struct rchan *chan, char c, size_t n)
{
	char rec[128];
	memset(rec, c, n);
	relay_write(chan, rec, n);
}

} // namespace

OVTEST(relay, opening_refusals_and_the_file)
{
	relay_user u;
	struct {
		const char *name;
		size_t subbuf_size, n_subbufs;
		bool refuse;
	} const cases[] = {
		{"no sub-buffers", 64, 0, false},
		{"empty sub-buffers", 0, 4, false},
		{"size past 32 bits", 0x10000, 0x10001, false},
		{"size at the last page", 0xffffffffu, 1, false},
		{"more than 2^20 sub-buffers", 1, (1u << 20) + 1, false},
		{"no file made", 64, 4, true},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		u.refuse = c.refuse;
		EXPECT_EQ(relay_open("cpu", nullptr, c.subbuf_size, c.n_subbufs, &u.cb, nullptr), nullptr);
	}
	t->context = nullptr;
	u.refuse = false;
	// Without a name the default callbacks make no buffer.
	EXPECT_EQ(relay_open(nullptr, nullptr, 64, 4, nullptr, nullptr), nullptr);

	int priv;
	struct dentry parent {};
	struct rchan *chan = relay_open("trace", &parent, 100, 3, &u.cb, &priv);
	ASSERT_NE(chan, nullptr);
	EXPECT_EQ(chan->version, 7u);
	EXPECT_EQ(chan->alloc_size, 4096u);
	EXPECT_EQ(chan->private_data, &priv);
	EXPECT_STREQ(u.name, "trace0");
	EXPECT_EQ(u.mode, umode_t(0400));
	EXPECT_EQ(u.parent, &parent);
	struct rchan_buf *buf = buf_of(chan);
	EXPECT_EQ(buf->page_count, 1u);
	EXPECT_EQ(static_cast<char *>(buf->start)[4095], 0);
	EXPECT_EQ(buf->data, buf->start);
	relay_close(chan);
	EXPECT_EQ(u.removed, 1);
}

OVTEST(relay, switches_pad_and_never_overwrite_with_the_defaults)
{
	relay_user u;
	struct rchan *chan = relay_open("r", nullptr, 64, 4, &u.cb, nullptr);
	ASSERT_NE(chan, nullptr);
	struct rchan_buf *buf = buf_of(chan);
	const char *start = static_cast<const char *>(buf->start);
	// Four 40-byte records fill the four sub-buffers, each with 24 bytes
	// of padding once the next begins.
	for (char c = 'a'; c <= 'd'; c++)
		write_fill(chan, c, 40);
	EXPECT_EQ(buf->subbufs_produced, 3u);
	EXPECT_EQ(buf->padding[0], 24u);
	EXPECT_EQ(u.inode.i_size, 3 * 40);
	EXPECT_EQ(relay_buf_full(buf), 0);

	// The fifth finishes the last sub-buffer and finds no free one.
	write_fill(chan, 'e', 40);
	EXPECT_EQ(buf->subbufs_produced, 4u);
	EXPECT_EQ(buf->offset, 65u);
	EXPECT_EQ(relay_reserve(chan, 8), nullptr);
	EXPECT_EQ(buf->subbufs_produced, 4u);
	EXPECT_EQ(start[0], 'a');

	// A reader takes one: writing goes on in its place.
	relay_subbufs_consumed(chan, 0, 1);
	write_fill(chan, 'f', 40);
	EXPECT_EQ(start[0], 'f');
	EXPECT_EQ(start[64], 'b');
	EXPECT_EQ(buf->subbufs_produced, 4u);
	EXPECT_EQ(buf->offset, 40u);

	// Consuming more than there is stops at what was produced; more than
	// the buffer holds, or an unknown CPU, is ignored.
	relay_subbufs_consumed(chan, 0, 5);
	EXPECT_EQ(buf->subbufs_consumed, 1u);
	relay_subbufs_consumed(chan, 1, 1);
	EXPECT_EQ(buf->subbufs_consumed, 1u);
	relay_subbufs_consumed(chan, 0, 4);
	EXPECT_EQ(buf->subbufs_consumed, 4u);

	relay_reset(chan);
	EXPECT_EQ(buf->subbufs_produced, 0u);
	EXPECT_EQ(buf->offset, 0u);
	EXPECT_EQ(buf->padding[0], 0u);
	relay_close(chan);
}

OVTEST(relay, reads_skip_the_padding)
{
	relay_user u;
	struct rchan *chan = relay_open("r", nullptr, 64, 4, &u.cb, nullptr);
	ASSERT_NE(chan, nullptr);
	reader r(u);
	char out[256];
	EXPECT_EQ(r.read(out, sizeof out), 0);

	write_fill(chan, 'a', 40);
	write_fill(chan, 'b', 30);
	// The finished sub-buffer's data, then what the current one holds.
	memset(out, 0, sizeof out);
	ASSERT_EQ(r.read(out, sizeof out), 70);
	EXPECT_EQ(out[39], 'a');
	EXPECT_EQ(out[40], 'b');
	EXPECT_EQ(out[69], 'b');
	EXPECT_EQ(r.file.f_pos, 64 + 30);
	EXPECT_EQ(r.read(out, sizeof out), 0);

	// Small reads: across the end of the data into the next sub-buffer.
	write_fill(chan, 'c', 20);
	write_fill(chan, 'd', 50);
	struct {
		size_t count;
		ssize_t got;
		char last;
		loff_t pos;
	} const steps[] = {
		{10, 10, 'c', 104}, {10, 10, 'c', 128}, // the rest of the data; the position skips the padding
		{15, 15, 'd', 143}, {100, 35, 'd', 178}, {100, 0, 0, 178},
	};
	for (const auto &s : steps) {
		memset(out, 0, sizeof out);
		EXPECT_EQ(r.read(out, s.count), s.got);
		if (s.got)
			EXPECT_EQ(out[s.got - 1], s.last);
		EXPECT_EQ(r.file.f_pos, s.pos);
	}
	// A faulting destination copies nothing and consumes nothing.
	write_fill(chan, 'e', 5);
	{
		mm_segment_t old = get_fs();
		set_fs(USER_DS);
		EXPECT_EQ(relay_file_operations.read(&r.file, user_ptr<char>(0xfffff000ul), 5, &r.file.f_pos), 0);
		set_fs(old);
	}
	EXPECT_EQ(r.read(out, sizeof out), 5);
	EXPECT_EQ(out[0], 'e');
	relay_close(chan);
}

OVTEST(relay, an_oversized_record_is_dropped_and_reported_at_close)
{
	relay_user u;
	struct rchan *chan = relay_open("r", nullptr, 64, 2, &u.cb, nullptr);
	ASSERT_NE(chan, nullptr);
	struct rchan_buf *buf = buf_of(chan);
	write_fill(chan, 'a', 10);
	EXPECT_EQ(relay_reserve(chan, 65), nullptr);
	EXPECT_EQ(chan->last_toobig, 65u);
	// Nothing was switched or written for it.
	EXPECT_EQ(buf->subbufs_produced, 0u);
	EXPECT_EQ(buf->offset, 10u);
	// A record that fits exactly still goes in.
	EXPECT_NE(relay_reserve(chan, 64), nullptr);
	EXPECT_EQ(buf->subbufs_produced, 1u);
	ovtest_capture_start();
	relay_close(chan);
	ovtest_capture_stop();
	EXPECT_LOGGED("relay: one or more items not logged [item size (65) > sub-buffer size (64)]");
}

OVTEST(relay, poll_reports_data_then_an_error_after_close)
{
	relay_user u;
	struct rchan *chan = relay_open("r", nullptr, 64, 2, &u.cb, nullptr);
	ASSERT_NE(chan, nullptr);
	{
		reader r(u);
		EXPECT_EQ(relay_file_operations.poll(&r.file, nullptr), __poll_t(0));
		write_fill(chan, 'a', 10);
		relay_flush(chan);
		EXPECT_EQ(relay_file_operations.poll(&r.file, nullptr), __poll_t(EPOLLIN | EPOLLRDNORM));
		relay_close(chan);
		EXPECT_EQ(u.removed, 1);
		EXPECT_EQ(relay_file_operations.poll(&r.file, nullptr), __poll_t(EPOLLERR));
		// The open file still reads what was there.
		char out[16];
		EXPECT_EQ(r.read(out, sizeof out), 10);
	}
}

OVTEST(relay, mapping_takes_the_whole_buffer)
{
	relay_user u;
	struct rchan *chan = relay_open("r", nullptr, 4096, 2, &u.cb, nullptr);
	ASSERT_NE(chan, nullptr);
	struct rchan_buf *buf = buf_of(chan);
	reader r(u);
	struct vm_area_struct vma {};
	vma.vm_file = &r.file;
	vma.vm_start = 0x40000000;
	vma.vm_end = vma.vm_start + 4096;
	EXPECT_EQ(relay_file_operations.mmap(&r.file, &vma), -EINVAL);
	EXPECT_EQ(u.mapped, 0);
	vma.vm_end = vma.vm_start + 8192;
	ASSERT_EQ(relay_file_operations.mmap(&r.file, &vma), 0);
	EXPECT_EQ(u.mapped, 1);
	EXPECT_TRUE(vma.vm_flags & VM_DONTEXPAND);

	struct {
		unsigned long pgoff;
		vm_fault_t result;
		struct page *page;
	} const faults[] = {
		{0, 0, buf->page_array[0]},
		{1, 0, buf->page_array[1]},
		{2, VM_FAULT_SIGBUS, nullptr},
		{0x100000, VM_FAULT_SIGBUS, nullptr},
	};
	for (const auto &f : faults) {
		struct vm_fault vmf {};
		vmf.vma = &vma;
		vmf.pgoff = f.pgoff;
		EXPECT_EQ(vma.vm_ops->fault(&vmf), f.result);
		EXPECT_TRUE(vmf.page == f.page);
		if (vmf.page)
			put_page(vmf.page);
	}
	vma.vm_ops->close(&vma);
	EXPECT_EQ(u.unmapped, 1);
	relay_close(chan);
}

OVTEST(relay, splicing_hands_data_pages_and_the_pipe_keeps_the_buffer)
{
	relay_user u;
	struct rchan *chan = relay_open("r", nullptr, 64, 4, &u.cb, nullptr);
	ASSERT_NE(chan, nullptr);
	struct rchan_buf *buf = buf_of(chan);
	struct pipe_inode_info *pipe = alloc_pipe_info();
	ASSERT_NE(pipe, nullptr);
	pipe->readers = 1;
	auto tail_buf = [pipe] { return &pipe->bufs[pipe->tail & (pipe->ring_size - 1)]; };
	{
		reader r(u);
		// Nothing finished yet.
		EXPECT_EQ(relay_file_operations.splice_read(&r.file, &r.file.f_pos, pipe, 4096, SPLICE_F_NONBLOCK),
			  -EAGAIN);
		write_fill(chan, 'a', 40);
		write_fill(chan, 'b', 30);
		// The data of the first sub-buffer; the position passes its padding.
		EXPECT_EQ(relay_file_operations.splice_read(&r.file, &r.file.f_pos, pipe, 4096, 0), 40);
		EXPECT_EQ(r.file.f_pos, 64);
		ASSERT_EQ(pipe->head - pipe->tail, 1u);
		struct pipe_buffer *pb = tail_buf();
		EXPECT_TRUE(pb->page == buf->page_array[0]);
		EXPECT_EQ(pb->offset, 0u);
		EXPECT_EQ(pb->len, 40u);
		EXPECT_EQ(pb->private_, 64ul);
		// Reading it from the pipe consumes the sub-buffer.
		pipe_buf_release(pipe, pb);
		pipe->tail++;
		EXPECT_EQ(buf->subbufs_consumed, 1u);
		EXPECT_EQ(buf->bytes_consumed, 0u);

		write_fill(chan, 'c', 60);
		EXPECT_EQ(relay_file_operations.splice_read(&r.file, &r.file.f_pos, pipe, 4096, 0), 30);
		EXPECT_EQ(r.file.f_pos, 128);
		EXPECT_EQ(tail_buf()->offset, 64u);
	}
	// Closed with a page still in the pipe: the buffer lives until the
	// pipe lets it go (its pages are still the buffer's).
	relay_close(chan);
	EXPECT_EQ(kref_read(&buf->kref), 1u);
	EXPECT_TRUE(tail_buf()->page == buf->page_array[0]);
	pipe_buf_release(pipe, tail_buf());
	pipe->tail++;
	free_pipe_info(pipe);
}

OVTEST(relay, files_made_late)
{
	relay_user u;
	struct dentry unnamed {};
	u.unnamed_answer = &unnamed;
	struct rchan *chan = relay_open(nullptr, nullptr, 64, 4, &u.cb, nullptr);
	ASSERT_NE(chan, nullptr);
	EXPECT_EQ(u.created, 0);
	write_fill(chan, 'a', 40);
	write_fill(chan, 'b', 40);
	EXPECT_EQ(buf_of(chan)->early_bytes, 40u);

	EXPECT_EQ(relay_late_setup_files(nullptr, "late", nullptr), -EINVAL);
	EXPECT_EQ(relay_late_setup_files(chan, nullptr, nullptr), -EINVAL);
	struct dentry parent {};
	ASSERT_EQ(relay_late_setup_files(chan, "late", &parent), 0);
	EXPECT_STREQ(u.name, "late0");
	EXPECT_EQ(u.parent, &parent);
	EXPECT_EQ(u.inode.i_size, 40);
	// Files exist already: the channel keeps its name.
	EXPECT_EQ(relay_late_setup_files(chan, "other", nullptr), -EEXIST);
	EXPECT_STREQ(chan->base_filename, "late");
	EXPECT_EQ(u.created, 1);
	relay_close(chan);
}
