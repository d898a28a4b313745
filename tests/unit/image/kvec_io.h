// Reading and writing an open file through its iterator operations with a
// kernel buffer, as the tests of character devices do.
#pragma once

#include <ovrin/fs.h>
#include <ovrin/uio.h>

inline ssize_t ovtest_read_iter(struct file *file, void *buf, size_t n)
{
	struct kvec v = {buf, n};
	struct iov_iter it;
	iov_iter_kvec(&it, READ, &v, 1, n);
	struct kiocb kio;
	init_sync_kiocb(&kio, file);
	return file->f_op->read_iter(&kio, &it);
}

inline ssize_t ovtest_write_iter(struct file *file, const void *buf, size_t n)
{
	struct kvec v = {const_cast<void *>(buf), n};
	struct iov_iter it;
	iov_iter_kvec(&it, WRITE, &v, 1, n);
	struct kiocb kio;
	init_sync_kiocb(&kio, file);
	return file->f_op->write_iter(&kio, &it);
}
