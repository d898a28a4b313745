// File status and ramfs benchmarks: stat64 of a cached path through the
// system call, and 1 MiB written into a ramfs file and read back through
// the file's own write and read operations.
#include "bench.h"

#include "../unit/fs/ramfs_fixture.h"

#include <ovrin/fs_struct.h>
#include <ovrin/slab.h>
#include <ovrin/syscalls.h>
#include <ovrin/uio.h>

using namespace ramfs_test;

OVTEST(bench, stat64_cached_path)
{
	struct dentry *root = init_fs.root.dentry;
	struct dentry *dir = make(root, "bench_dir", S_IFDIR | 0755);
	struct dentry *file = make(dir, "file", S_IFREG | 0644);
	BUG_ON(IS_ERR(dir) || IS_ERR(file));
	struct stat64 st;
	long ok = sys_stat64(ovtest_user("/bench_dir/file"), ovtest_user(&st));
	constexpr unsigned int CALLS = 256;
	ovbench_start();
	for (unsigned int i = 0; i < CALLS; i++)
		ok += sys_stat64(ovtest_user("/bench_dir/file"), ovtest_user(&st));
	ovbench_stop("stat.stat64_cached_path", CALLS, "call");
	ovbench_keep(ok);
	remove(dir, file);
	remove(root, dir);
}

OVTEST(bench, ramfs_write_then_read_1mib)
{
	mounted m;
	BUG_ON(!m.mnt);
	struct dentry *d = make(m.root(), "big", S_IFREG | 0644);
	BUG_ON(IS_ERR(d));
	constexpr size_t CHUNK = 4096, TOTAL = 1 << 20;
	char *buf = static_cast<char *>(kmalloc(CHUNK, GFP_KERNEL));
	memset(buf, 0x5a, CHUNK);
	ssize_t moved = 0;
	{
		open_file of(m, d);
		ovbench_start();
		for (size_t pos = 0; pos < TOTAL; pos += CHUNK) {
			struct kvec kv = {buf, CHUNK};
			struct iov_iter iter;
			iov_iter_kvec(&iter, WRITE, &kv, 1, CHUNK);
			struct kiocb iocb = {&of.f, loff_t(pos), nullptr};
			moved += of.f.f_op->write_iter(&iocb, &iter);
		}
		for (size_t pos = 0; pos < TOTAL; pos += CHUNK) {
			struct kvec kv = {buf, CHUNK};
			struct iov_iter iter;
			iov_iter_kvec(&iter, READ, &kv, 1, CHUNK);
			struct kiocb iocb = {&of.f, loff_t(pos), nullptr};
			moved += of.f.f_op->read_iter(&iocb, &iter);
		}
		ovbench_stop("ramfs.write_then_read_1mib", 2 * TOTAL, "byte");
	}
	ovbench_keep(moved);
	kfree(buf);
	remove(m.root(), d);
}
