// Directory listing: getdents64 of a 1,000-entry ramfs directory, per
// entry, through libfs's cursor and a 32 KiB buffer.
#include "bench.h"

#include "../unit/fs/ramfs_fixture.h"

#include <ovrin/file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/dirent.h>

using namespace ramfs_test;

OVTEST(bench, getdents64_1000_entries)
{
	constexpr unsigned int ENTRIES = 1000, BUF = 32768;
	mounted m;
	BUG_ON(!m.mnt);
	auto **made = static_cast<struct dentry **>(kcalloc(ENTRIES, sizeof(struct dentry *), GFP_KERNEL));
	for (unsigned int i = 0; i < ENTRIES; i++) {
		char name[16];
		snprintf(name, sizeof name, "entry%04u", i);
		made[i] = make(m.root(), name, S_IFREG | 0644);
		BUG_ON(IS_ERR(made[i]));
	}
	struct path root = m.path(m.root());
	struct file *f = dentry_open(&root, O_RDONLY | O_DIRECTORY, current_cred());
	BUG_ON(IS_ERR(f));
	int fd = get_unused_fd_flags(0);
	BUG_ON(fd < 0);
	fd_install(unsigned(fd), f);
	char *buf = static_cast<char *>(kmalloc(BUF, GFP_KERNEL));
	auto ubuf = ovtest_user(reinterpret_cast<struct dirent64 *>(buf));

	long total = 0, got;
	ovbench_start();
	while ((got = sys_getdents64(unsigned(fd), ubuf, BUF)) > 0)
		total += got;
	// "." and ".." are listed too.
	ovbench_stop("readdir.getdents64_per_entry", ENTRIES + 2, "entry");
	ovbench_keep(total);
	BUG_ON(got != 0);

	sys_close(unsigned(fd));
	flush_delayed_fput();
	kfree(buf);
	for (unsigned int i = 0; i < ENTRIES; i++)
		remove(m.root(), made[i]);
	kfree(made);
}
