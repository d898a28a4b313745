// A mount parameter naming a file: found relative to the descriptor it
// came with, a final symbolic link not followed, a block device checked
// when one is wanted, and each failure logged with the key.
#include "ramfs_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs_context.h>
#include <ovrin/namei.h>
#include <ovrin/task_work.h>

using namespace ramfs_test;

OVTEST(fs_lookup_param, resolves_names_relative_to_the_parameters_descriptor)
{
	mounted m;
	ASSERT_EQ(m.error, 0);
	struct dentry *made[] = {
		make(m.root(), "bdev", S_IFBLK | 0600),
		make(m.root(), "file", S_IFREG | 0644),
		make(m.root(), "link", S_IFLNK | 0777, "bdev"),
	};
	for (struct dentry *d : made)
		ASSERT_TRUE(!IS_ERR(d));
	struct path root = m.path(m.root());
	struct file *dir = dentry_open(&root, O_PATH, current_cred());
	ASSERT_TRUE(!IS_ERR(dir));
	int dirfd = get_unused_fd_flags(0);
	ASSERT_TRUE(dirfd >= 0);
	fd_install(unsigned(dirfd), dir);

	struct filename *named = getname_kernel("bdev");
	static char text[16];
	const struct row {
		const char *value;   // a string value, or
		struct filename *fn; // a name value
		bool want_bdev;
		int result;
		struct dentry *found;
		const char *logged;
	} rows[] = {
		{"bdev", nullptr, true, 0, made[0], nullptr},
		{nullptr, named, true, 0, made[0], nullptr},
		{"file", nullptr, false, 0, made[1], nullptr},
		{"file", nullptr, true, -ENOTBLK, nullptr, "dev: Non-blockdev passed as 'file'"},
		{"link", nullptr, true, -ENOTBLK, nullptr, "dev: Non-blockdev passed as 'link'"},
		{"link", nullptr, false, 0, made[2], nullptr},
		{"missing", nullptr, false, -ENOENT, nullptr, "dev: Lookup failure for 'missing'"},
		{nullptr, nullptr, false, -EINVAL, nullptr, "dev: not usable as path"},
	};
	for (const row &r : rows) {
		t->context = r.value ? r.value : r.fn ? "filename" : "blob";
		struct fs_context *fc = fs_context_for_mount(&ramfs_fs_type, 0);
		ASSERT_TRUE(!IS_ERR(fc));
		struct fs_parameter param = {.key = "dev", .dirfd = dirfd};
		if (r.value) {
			strscpy(text, r.value, sizeof(text));
			param.type = fs_value_is_string;
			param.string = text;
		} else if (r.fn) {
			param.type = fs_value_is_filename;
			param.name = r.fn;
		} else {
			param.type = fs_value_is_blob;
			param.blob = text;
		}
		struct path p = {};
		ovtest_capture_start();
		EXPECT_EQ(fs_lookup_param(fc, &param, r.want_bdev, &p), r.result);
		ovtest_capture_stop();
		EXPECT_TRUE(p.dentry == r.found);
		EXPECT_TRUE(p.mnt == (r.found ? m.mnt : nullptr));
		if (r.logged)
			EXPECT_LOGGED(r.logged);
		if (p.dentry)
			path_put(&p);
		put_fs_context(fc);
	}
	// The name value is still the caller's.
	EXPECT_EQ(named->refcnt, 1);
	putname(named);
	t->context = nullptr;

	close_fd(unsigned(dirfd));
	task_work_run();
	for (struct dentry *d : made)
		EXPECT_EQ(remove(m.root(), d), 0);
}
