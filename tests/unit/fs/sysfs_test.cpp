// sysfs on the real sysfs root: the show and store buffer rules, binary
// attributes clipped at their size, modes checked at open, groups with
// changing visibility and all-or-nothing creation, links and their text,
// duplicate names, and a parameter's file under /sys/module.
#include "fs_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/kobject.h>
#include <ovrin/mm.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/panic.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

namespace {

struct seen_calls {
	int shows, stores;
	size_t store_len;
	loff_t bin_off;
	size_t bin_count;
	ssize_t show_result;
};
constinit seen_calls seen = {};

ssize_t test_show(struct kobject *, struct attribute *, char *buf)
{
	seen.shows++;
	memset(buf, 's', PAGE_SIZE);
	return seen.show_result;
}

ssize_t test_store(struct kobject *, struct attribute *, const char *, size_t count)
{
	seen.stores++;
	seen.store_len = count;
	return ssize_t(count);
}

constinit const struct sysfs_ops rw_sysfs_ops = {.show = test_show, .store = test_store};
constinit const struct sysfs_ops ro_sysfs_ops = {.show = test_show};

void release_free(struct kobject *kobj)
{
	kfree(kobj);
}

constinit const struct kobj_type rw_ktype = {.release = release_free, .sysfs_ops = &rw_sysfs_ops};
constinit const struct kobj_type ro_ktype = {.release = release_free, .sysfs_ops = &ro_sysfs_ops};

struct kobject *make(const char *name, struct kobject *parent, const struct kobj_type *ktype = &rw_ktype)
{
	auto *kobj = static_cast<struct kobject *>(kzalloc(sizeof(struct kobject), GFP_KERNEL));
	if (kobject_init_and_add(kobj, ktype, parent, "%s", name)) {
		kobject_put(kobj);
		return nullptr;
	}
	return kobj;
}

struct kernfs_node *child(struct kobject *kobj, const char *name)
{
	struct kernfs_node *kn = kernfs_find_and_get(kobj->sd, name);
	kernfs_put(kn);
	return kn;
}

ssize_t bin_read(struct file *, struct kobject *, struct bin_attribute *, char *, loff_t off, size_t count)
{
	seen.bin_off = off;
	seen.bin_count = count;
	return ssize_t(count);
}

ssize_t bin_write(struct file *, struct kobject *, struct bin_attribute *, char *, loff_t off, size_t count)
{
	seen.bin_off = off;
	seen.bin_count = count;
	return ssize_t(count);
}

struct attribute attr_a = {"a", 0644};
struct attribute attr_b = {"b", 0644};
struct attribute attr_c = {"c", 0644};
struct attribute attr_wide = {"wide", 0777};
struct attribute attr_dup_a = {"a", 0444};

// The sysfs superblock of the tests.
fstest::kernfs_sb &sysfs_sb()
{
	static fstest::kernfs_sb sb(sysfs_root);
	return sb;
}

} // namespace

OVTEST(sysfs, show_fills_at_most_one_page_less_one)
{
	struct kobject *kobj = make("showtest", nullptr);
	ASSERT_TRUE(kobj);
	ASSERT_EQ(sysfs_create_file(kobj, &attr_a), 0);
	static char buf[8192];
	struct row {
		ssize_t show;
		ssize_t read;
		bool logged;
	} rows[] = {{5, 5, false}, {4095, 4095, false}, {4096, 4095, true}, {-EIO, -EIO, false}};
	for (const row &r : rows) {
		seen = {};
		seen.show_result = r.show;
		fstest::kfile f(&sysfs_sb().sb, child(kobj, "a"), FMODE_READ);
		ASSERT_EQ(f.open_error(), 0);
		ovtest_capture_start();
		EXPECT_EQ(f.read(buf, sizeof buf, 0), r.read);
		ovtest_capture_stop();
		// The show function by its symbol (mangled: it is file-local).
		if (r.logged)
			EXPECT_LOGGED("fill_read_buffer: ");
		EXPECT_EQ(ovtest_captured_contains("test_show") && ovtest_captured_contains("returned bad count"),
			  r.logged);
	}
	kobject_put(kobj);
}

OVTEST(sysfs, store_gets_each_write_and_never_an_empty_one)
{
	struct kobject *kobj = make("storetest", nullptr);
	ASSERT_TRUE(kobj);
	ASSERT_EQ(sysfs_create_file(kobj, &attr_a), 0);
	fstest::kfile f(&sysfs_sb().sb, child(kobj, "a"), FMODE_WRITE);
	ASSERT_EQ(f.open_error(), 0);
	seen = {};
	EXPECT_EQ(f.write("", 0), 0);
	EXPECT_EQ(seen.stores, 0);
	static char big[5000];
	EXPECT_EQ(f.write(big, sizeof big), 4096);
	EXPECT_EQ(f.write(big, 904), 904);
	EXPECT_EQ(seen.stores, 2);
	EXPECT_EQ(seen.store_len, 904u);
	kobject_put(kobj);
}

OVTEST(sysfs, binary_attributes_clip_at_their_size)
{
	struct kobject *kobj = make("bintest", nullptr);
	ASSERT_TRUE(kobj);
	static struct bin_attribute battr = {{"blob", 0644}, 100, nullptr, bin_read, bin_write, nullptr};
	ASSERT_EQ(sysfs_create_bin_file(kobj, &battr), 0);
	fstest::kfile f(&sysfs_sb().sb, child(kobj, "blob"), FMODE_READ | FMODE_WRITE);
	ASSERT_EQ(f.open_error(), 0);

	struct row {
		bool write;
		loff_t pos;
		size_t len;
		ssize_t ret;
		size_t passed;
	} rows[] = {
		{false, 90, 20, 10, 10}, {false, 100, 20, 0, 0},    {false, 0, 100, 100, 100},
		{true, 90, 20, 10, 10},	 {true, 100, 1, -EFBIG, 0}, {true, 99, 1, 1, 1},
	};
	char buf[200] = {};
	for (const row &r : rows) {
		seen = {};
		ssize_t ret = r.write ? f.write(buf, r.len, r.pos) : f.read(buf, r.len, r.pos);
		EXPECT_EQ(ret, r.ret);
		EXPECT_EQ(seen.bin_count, r.passed);
	}
	sysfs_remove_bin_file(kobj, &battr);
	EXPECT_FALSE(child(kobj, "blob"));
	kobject_put(kobj);
}

OVTEST(sysfs, modes_are_checked_at_open_whoever_opens)
{
	struct kobject *ro = make("rotest", nullptr, &ro_ktype);
	ASSERT_TRUE(ro);
	ASSERT_EQ(sysfs_create_file(ro, &attr_a), 0);
	{
		// 0644, but the type cannot store.
		fstest::kfile w(&sysfs_sb().sb, child(ro, "a"), FMODE_WRITE);
		EXPECT_EQ(w.open_error(), -EACCES);
		fstest::kfile r(&sysfs_sb().sb, child(ro, "a"), FMODE_READ);
		EXPECT_EQ(r.open_error(), 0);
	}
	ASSERT_EQ(sysfs_chmod_file(ro, &attr_a, 0400), 0);
	EXPECT_EQ(child(ro, "a")->mode, S_IFREG | 0400);
	EXPECT_EQ(sysfs_chmod_file(ro, &attr_b, 0400), -ENOENT);
	kobject_put(ro);
}

OVTEST(sysfs, groups_follow_visibility_and_mask_modes)
{
	static bool show_b;
	show_b = false;
	static struct attribute *attrs[] = {&attr_a, &attr_b, &attr_wide, nullptr};
	static const struct attribute_group grp = {
		.name = nullptr,
		.is_visible = [](struct kobject *, struct attribute *attr, int n) -> umode_t {
			if (attr == &attr_b)
				return show_b ? 0444 : 0;
			return n == 2 ? 0777 : attr->mode;
		},
		.attrs = attrs,
	};
	struct kobject *kobj = make("grptest", nullptr);
	ASSERT_TRUE(kobj);
	ovtest_capture_start();
	EXPECT_EQ(sysfs_create_group(kobj, &grp), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("Attribute wide: Invalid permissions 0777");
	EXPECT_EQ(child(kobj, "wide")->mode, S_IFREG | 0664);
	EXPECT_FALSE(child(kobj, "b"));

	show_b = true;
	EXPECT_EQ(sysfs_update_group(kobj, &grp), 0);
	ASSERT_TRUE(child(kobj, "b"));
	EXPECT_EQ(child(kobj, "b")->mode, S_IFREG | 0444);
	show_b = false;
	EXPECT_EQ(sysfs_update_group(kobj, &grp), 0);
	EXPECT_FALSE(child(kobj, "b"));
	EXPECT_TRUE(child(kobj, "a"));

	sysfs_remove_group(kobj, &grp);
	EXPECT_FALSE(child(kobj, "a"));
	EXPECT_FALSE(child(kobj, "wide"));
	kobject_put(kobj);
}

OVTEST(sysfs, a_failed_named_group_leaves_nothing)
{
	static struct attribute *attrs[] = {&attr_a, &attr_b, &attr_dup_a, nullptr};
	static const struct attribute_group grp = {.name = "named", .attrs = attrs};
	static const struct attribute_group missing = {.name = "missing", .attrs = attrs};
	struct kobject *kobj = make("failgrp", nullptr);
	ASSERT_TRUE(kobj);

	ovtest_capture_start();
	EXPECT_EQ(sysfs_create_group(kobj, &grp), -EEXIST);
	ovtest_capture_stop();
	EXPECT_LOGGED("sysfs: cannot create duplicate filename '/failgrp/named/a'");
	EXPECT_FALSE(child(kobj, "named"));

	ovtest_capture_start();
	EXPECT_EQ(sysfs_update_group(kobj, &missing), -EINVAL);
	sysfs_remove_group(kobj, &missing);
	ovtest_capture_stop();
	EXPECT_LOGGED("Can't update unknown attr grp name: failgrp/missing");
	EXPECT_LOGGED("sysfs group 'missing' not found for kobject 'failgrp'");

	// A list stops at the first failing group and takes the earlier ones
	// away again.
	static struct attribute *good_attrs[] = {&attr_c, nullptr};
	static const struct attribute_group good = {.name = "good", .attrs = good_attrs};
	static const struct attribute_group *groups[] = {&good, &grp, nullptr};
	ovtest_capture_start();
	EXPECT_EQ(sysfs_create_groups(kobj, groups), -EEXIST);
	ovtest_capture_stop();
	EXPECT_FALSE(child(kobj, "good"));
	kobject_put(kobj);
}

OVTEST(sysfs, links_and_their_text)
{
	struct kobject *a = make("linka", nullptr);
	struct kobject *b = make("b", a);
	struct kobject *c = make("linkc", nullptr);
	struct kobject *d = make("d", c);
	ASSERT_TRUE(a && b && c && d);
	ASSERT_EQ(sysfs_create_link(b, d, "to_d"), 0);
	struct kernfs_node *link = child(b, "to_d");
	ASSERT_TRUE(link);
	EXPECT_EQ(link->mode, S_IFLNK | 0777);

	struct inode *inode = kernfs_get_inode(&sysfs_sb().sb, link);
	ASSERT_TRUE(inode);
	struct dentry dentry = {};
	struct delayed_call done = {};
	const char *text = inode->i_op->get_link(&dentry, inode, &done);
	EXPECT_STREQ(text, "../../linkc/d");
	do_delayed_call(&done);
	EXPECT_EQ(PTR_ERR(inode->i_op->get_link(nullptr, inode, &done)), -ECHILD);
	iput(inode);

	ovtest_capture_start();
	EXPECT_EQ(sysfs_create_link(b, d, "to_d"), -EEXIST);
	ovtest_capture_stop();
	EXPECT_LOGGED("sysfs: cannot create duplicate filename '/linka/b/to_d'");
	ovtest_capture_start();
	EXPECT_EQ(sysfs_create_link_nowarn(b, d, "to_d"), -EEXIST);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("duplicate"));

	EXPECT_EQ(sysfs_rename_link_ns(b, d, "to_d", "renamed", nullptr), 0);
	EXPECT_EQ(sysfs_rename_link_ns(b, c, "renamed", "x", nullptr), -EINVAL);
	sysfs_remove_link(b, "renamed");
	EXPECT_FALSE(child(b, "renamed"));

	// A target whose directory is gone can no longer be linked to.
	kobject_del(d);
	EXPECT_EQ(sysfs_create_link(b, d, "late"), -ENOENT);
	kobject_put(d);
	kobject_put(c);
	kobject_put(b);
	kobject_put(a);
}

OVTEST(sysfs, emit_needs_the_page_start)
{
	auto *page = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	ASSERT_TRUE(page && offset_in_page(page) == 0);
	EXPECT_EQ(sysfs_emit(page, "%d\n", 42), 3);
	EXPECT_STREQ(page, "42\n");
	EXPECT_EQ(sysfs_emit_at(page, 3, "%s", "x"), 1);
	EXPECT_STREQ(page, "42\nx");
	ovtest_capture_start();
	EXPECT_EQ(sysfs_emit(page + 1, "y"), 0);
	EXPECT_EQ(sysfs_emit_at(page, int(PAGE_SIZE), "y"), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("invalid sysfs_emit: buf:");
	EXPECT_LOGGED("invalid sysfs_emit_at: buf:");
	kfree(page);
}

OVTEST(sysfs, a_parameter_file_under_sys_module_reads_back)
{
	if (!module_kset)
		ASSERT_EQ(param_sysfs_init(), 0);
	struct kernfs_node *kn = kernfs_walk_and_get(sysfs_root_kn, "module/kernel/parameters/pause_on_oops");
	ASSERT_TRUE(kn);
	EXPECT_EQ(kn->mode, S_IFREG | 0644);
	int saved = pause_on_oops;
	{
		fstest::kfile f(&sysfs_sb().sb, kn, FMODE_READ | FMODE_WRITE);
		ASSERT_EQ(f.open_error(), 0);
		char buf[16] = {};
		EXPECT_EQ(f.write("7\n", 2), 2);
		EXPECT_EQ(pause_on_oops, 7);
		EXPECT_EQ(f.read(buf, sizeof buf, 0), 2);
		EXPECT_STREQ(buf, "7\n");
		EXPECT_EQ(f.write("x", 1), -EINVAL);
		EXPECT_EQ(pause_on_oops, 7);
	}
	pause_on_oops = saved;
	kernfs_put(kn);

	// A read-only parameter has no store: the file cannot be opened for
	// writing.
	kn = kernfs_walk_and_get(sysfs_root_kn, "module/slab_common/parameters/usercopy_fallback");
	ASSERT_TRUE(kn);
	EXPECT_EQ(kn->mode, S_IFREG | 0400);
	{
		fstest::kfile f(&sysfs_sb().sb, kn, FMODE_WRITE);
		EXPECT_EQ(f.open_error(), -EACCES);
	}
	kernfs_put(kn);
}
