// The device control group's check as an open of a device node makes it:
// the benchmark's task in the root group of a legacy "devices" hierarchy
// that denies eight other devices, so that every exception is compared.
#include "bench.h"

#include "../../kernel/cgroup/cgroup-internal.h"

#include <ovrin/device_cgroup.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/kernfs.h>
#include <ovrin/rwsem.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

ssize_t write_line(struct cgroup *cgrp, const char *file, const char *text)
{
	char line[32];
	strscpy(line, text, sizeof line);
	struct kernfs_open_file of = {};
	of.kn = kernfs_find_and_get(cgrp->kn, file);
	if (!of.kn)
		return -ENOENT;
	auto *cft = static_cast<const struct cftype *>(of.kn->priv);
	ssize_t ret = cft->write(&of, line, strlen(line), 0);
	kernfs_put(of.kn);
	return ret;
}

} // namespace

OVTEST(bench, devcgroup_check_permission_8_exceptions)
{
	if (!cgroup_fs_type.init_fs_context) {
		cgroup1_init();
		cgroup1_wq_init();
	}
	struct fs_context *fc = fs_context_for_mount(&cgroup_fs_type, 0);
	ASSERT_TRUE(!IS_ERR(fc));
	ASSERT_EQ(vfs_parse_fs_string(fc, "devices", nullptr, 0), 0);
	ASSERT_EQ(vfs_get_tree(fc), 0);
	up_write(&fc->root->d_sb->s_umount);
	auto *root = static_cast<struct cgroup *>(kernfs_root_from_sb(fc->root->d_sb)->kn->priv);
	for (int i = 0; i < 8; i++) {
		char line[32];
		snprintf(line, sizeof line, "c %d:%d rw", 10 + i, i);
		EXPECT_GT(write_line(root, "devices.deny", line), 0);
	}
	ASSERT_EQ(devcgroup_check_permission(DEVCG_DEV_CHAR, 10, 0, DEVCG_ACC_READ), -EPERM);
	constexpr unsigned rounds = 200;
	int sum = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		sum += devcgroup_check_permission(DEVCG_DEV_CHAR, 1, 3, DEVCG_ACC_READ | DEVCG_ACC_WRITE);
	ovbench_stop("devcgroup.check_permission_8_exceptions", rounds, "check");
	ovbench_keep(sum);
	EXPECT_EQ(sum, 0);
	EXPECT_EQ(write_line(root, "devices.allow", "a"), 1);
	put_fs_context(fc);
}
