// Record files and pipes: a sequential read of a record file per record,
// and one byte sent each way through two pipes (both ends in one task, so
// the figure is the data path without the switch between processes).
#include "bench.h"

#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/uio.h>

namespace {

constexpr loff_t RECORDS = 512;

void *rec_start(struct seq_file *, loff_t *pos)
{
	return *pos < RECORDS ? pos : nullptr;
}

void *rec_next(struct seq_file *m, void *, loff_t *pos)
{
	++*pos;
	return rec_start(m, pos);
}

void rec_stop(struct seq_file *, void *)
{
}

int rec_show(struct seq_file *m, void *v)
{
	seq_printf(m, "record %lld of the file\n", *static_cast<loff_t *>(v));
	return 0;
}

constinit const struct seq_operations rec_ops = {
	.start = rec_start,
	.stop = rec_stop,
	.next = rec_next,
	.show = rec_show,
};

ssize_t kread(struct file *f, char *buf, size_t len, loff_t *pos)
{
	struct kvec kv = {buf, len};
	struct iov_iter iter;
	iov_iter_kvec(&iter, READ, &kv, 1, len);
	struct kiocb kiocb;
	init_sync_kiocb(&kiocb, f);
	kiocb.ki_pos = pos ? *pos : 0;
	ssize_t r = f->f_op && f->f_op->read_iter ? f->f_op->read_iter(&kiocb, &iter) : seq_read_iter(&kiocb, &iter);
	if (pos)
		*pos = kiocb.ki_pos;
	return r;
}

ssize_t kwrite(struct file *f, const char *buf, size_t len)
{
	struct kvec kv = {const_cast<char *>(buf), len};
	struct iov_iter iter;
	iov_iter_kvec(&iter, WRITE, &kv, 1, len);
	struct kiocb kiocb;
	init_sync_kiocb(&kiocb, f);
	return f->f_op->write_iter(&kiocb, &iter);
}

} // namespace

OVTEST(bench, seq_file_read_per_record)
{
	static char buf[4096];
	static struct inode inode;
	struct file file = {};
	file.f_inode = &inode;
	BUG_ON(seq_open(&file, &rec_ops));
	ssize_t total = 0;
	constexpr unsigned int ROUNDS = 4;
	ovbench_start();
	for (unsigned int i = 0; i < ROUNDS; i++) {
		loff_t pos = 0;
		ssize_t r;
		while ((r = kread(&file, buf, sizeof buf, &pos)) > 0)
			total += r;
	}
	ovbench_stop("seq_file.read", ROUNDS * RECORDS, "record");
	ovbench_keep(total);
	seq_release(nullptr, &file);
}

OVTEST(bench, pipe_round_trip_one_byte)
{
	init_pipe_fs();
	struct file *there[2], *back[2];
	BUG_ON(create_pipe_files(there, 0) || create_pipe_files(back, 0));
	char c = 'x';
	ssize_t moved = 0;
	constexpr unsigned int ROUNDS = 256;
	ovbench_start();
	for (unsigned int i = 0; i < ROUNDS; i++) {
		moved += kwrite(there[1], &c, 1);
		moved += kread(there[0], &c, 1, nullptr);
		moved += kwrite(back[1], &c, 1);
		moved += kread(back[0], &c, 1, nullptr);
	}
	ovbench_stop("pipe.round_trip_1byte", ROUNDS, "round trip");
	ovbench_keep(moved);
	struct file *ends[] = {there[0], there[1], back[0], back[1]};
	for (struct file *f : ends)
		__fput_sync(f);
}
