// Pseudo file-system benchmarks: the notification hook every file
// operation passes through when nothing watches the file, kernfs name
// look-up in directories of 1,000 and 100,000 nodes, and reading a small
// sysfs attribute through kernfs.
#include "bench.h"

#include "../unit/fs/fs_fixture.h"

#include <ovrin/fsnotify.h>
#include <ovrin/kobject.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/sysfs.h>

namespace {

constinit const struct kernfs_ops no_ops = {};

void bench_lookup(const char *name, unsigned int nodes)
{
	struct kernfs_root *root = kernfs_create_root(nullptr, 0, nullptr);
	char buf[16];
	for (unsigned int i = 0; i < nodes; i++) {
		snprintf(buf, sizeof buf, "n%u", i);
		__kernfs_create_file(root->kn, buf, 0444, kuid_t{0}, kgid_t{0}, 0, &no_ops, nullptr, nullptr, nullptr);
	}
	// Names spread over the directory, formatted before the bracket.
	constexpr unsigned int LOOKUPS = 512;
	static char names[LOOKUPS][16];
	for (unsigned int i = 0; i < LOOKUPS; i++)
		snprintf(names[i], sizeof names[i], "n%u", (i * 7919U) % nodes);

	unsigned long found = 0;
	ovbench_start();
	for (unsigned int i = 0; i < LOOKUPS; i++) {
		struct kernfs_node *kn = kernfs_find_and_get(root->kn, names[i]);
		found += kn != nullptr;
		kernfs_put(kn);
	}
	ovbench_stop(name, LOOKUPS, "lookup");
	ovbench_keep(found);
	kernfs_destroy_root(root);
}

ssize_t small_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", 1);
}

struct kobj_attribute small_attr = {{"small", 0444}, small_show, nullptr};

} // namespace

OVTEST(bench, fsnotify_unwatched)
{
	struct super_block sb = {};
	struct inode dir = {}, inode = {};
	struct dentry parent = {}, dentry = {};
	dir.i_mode = S_IFDIR | 0755;
	inode.i_mode = S_IFREG | 0644;
	dir.i_sb = inode.i_sb = &sb;
	parent.d_inode = &dir;
	parent.d_parent = &parent;
	dentry.d_inode = &inode;
	dentry.d_parent = &parent;
	struct file file = {};
	file.f_path.dentry = &dentry;
	file.f_inode = &inode;
	constexpr unsigned int CALLS = 4096;

	// Nothing attached to the superblock: one test.
	ovbench_start();
	for (unsigned int i = 0; i < CALLS; i++)
		fsnotify_access(&file);
	ovbench_stop("fsnotify.unwatched_sb", CALLS, "call");

	// A connector elsewhere on the superblock, none on this inode.
	struct fsnotify_mark_connector conn = {};
	atomic_long_set(&sb.s_fsnotify_connectors, 1);
	sb.s_fsnotify_marks = &conn;
	sb.s_fsnotify_mask = FSN_CREATE;
	ovbench_start();
	for (unsigned int i = 0; i < CALLS; i++)
		fsnotify_access(&file);
	ovbench_stop("fsnotify.unmarked_inode", CALLS, "call");
}

OVTEST(bench, kernfs_lookup)
{
	bench_lookup("kernfs.lookup.1000", 1000);
	bench_lookup("kernfs.lookup.100000", 100000);
}

OVTEST(bench, sysfs_small_read)
{
	struct kobject *kobj = kobject_create_and_add("benchobj", nullptr);
	ASSERT_TRUE(kobj);
	ASSERT_EQ(sysfs_create_file(kobj, &small_attr.attr), 0);
	fstest::kernfs_sb sb(sysfs_root);
	struct kernfs_node *kn = kernfs_find_and_get(kobj->sd, "small");
	constexpr unsigned int READS = 256;
	char buf[16];
	ssize_t total = 0;
	{
		fstest::kfile f(&sb.sb, kn, FMODE_READ);
		ASSERT_EQ(f.open_error(), 0);
		ovbench_start();
		for (unsigned int i = 0; i < READS; i++)
			total += f.read(buf, sizeof buf, 0);
		ovbench_stop("sysfs.read.small", READS, "read");
	}
	EXPECT_EQ(total, ssize_t(2 * READS));
	kernfs_put(kn);
	kobject_put(kobj);
}
