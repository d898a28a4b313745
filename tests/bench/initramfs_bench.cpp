// Unpacking an initramfs of one MiB of text in one file, plain and
// compressed, per MiB of archive content.  The file calls are a sink that
// accepts every file and discards its data, so the figures are the
// unpacker's and the decompressors' own.
#include "bench.h"
#include "cpio_fixtures.h"
#include "../unit/image/image.h"

#include <ovrin/err.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/initramfs.h>
#include <ovrin/start_kernel.h>

extern "C" {

namespace {
struct file sink;
unsigned long sunk;
} // namespace

struct file *__wrap_filp_open(const char *, int, unsigned short)
{
	return &sink;
}

void __wrap_fput(struct file *file)
{
	if (file != &sink)
		__real_fput(file);
}

ssize_t __wrap_kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	if (file != &sink)
		return __real_kernel_write(file, buf, count, pos);
	sunk += count;
	*pos += loff_t(count);
	return ssize_t(count);
}

// The sink's file keeps no owner, mode, size or times.
int __wrap_vfs_fchown(struct file *file, uid_t user, gid_t group)
{
	return file == &sink ? 0 : __real_vfs_fchown(file, user, group);
}

int __wrap_vfs_fchmod(struct file *file, umode_t mode)
{
	return file == &sink ? 0 : __real_vfs_fchmod(file, mode);
}

int __wrap_vfs_truncate(const struct path *path, loff_t length)
{
	return path == &sink.f_path ? 0 : __real_vfs_truncate(path, length);
}

int __wrap_vfs_utimes(const struct path *path, struct timespec64 *times)
{
	return path == &sink.f_path ? 0 : __real_vfs_utimes(path, times);
}
}

OVTEST(bench, initramfs_unpack)
{
	const struct {
		const char *name;
		char *begin, *end;
	} cases[] = {
		{"initramfs.plain", bench_cpio_begin, bench_cpio_end},
		{"initramfs.gzip", bench_cpio_gz_begin, bench_cpio_gz_end},
		{"initramfs.xz", bench_cpio_xz_begin, bench_cpio_xz_end},
		{"initramfs.zstd", bench_cpio_zst_begin, bench_cpio_zst_end},
	};
	for (const auto &c : cases) {
		sunk = 0;
		ovbench_start();
		const char *err = unpack_to_rootfs(c.begin, static_cast<unsigned long>(c.end - c.begin));
		ovbench_stop(c.name, 1, "MiB");
		EXPECT_EQ(err, nullptr);
		EXPECT_EQ(sunk, 1UL << 20);
	}
}
