// The /proc entry tree: listing order, the names refused (numbers in the
// root, duplicates, lengths), the modes files get, directory link counts,
// and removal of entries and subtrees around permanent ones.
#include "fs_fixture.h"

#include "../../../fs/proc/internal.h"

#include <ovrin/errno.h>
#include <ovrin/proc_fs.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

namespace {

int show_nothing(struct seq_file *, void *)
{
	return 0;
}

constinit const struct proc_ops permanent_ops = {
	.proc_flags = PROC_ENTRY_PERMANENT,
};

constinit const struct proc_ops plain_ops = {};

// The names a directory entry lists, after "." and "..".
const char *list(struct proc_dir_entry *dir)
{
	static fstest::listing l;
	l = fstest::listing();
	fstest::dir_dentry d(nullptr, dir, dir->low_ino);
	proc_readdir_de(&d.file, &l.ctx, dir);
	return l.names;
}

} // namespace

OVTEST(proc_tree, listing_orders_by_length_then_bytes)
{
	struct proc_dir_entry *dir = proc_mkdir("ordtest", nullptr);
	ASSERT_TRUE(dir);
	static const char *const names[] = {"bbb", "a", "zz", "ab", "c", "aaaa", "b"};
	for (const char *name : names)
		ASSERT_TRUE(proc_create_single(name, 0, dir, show_nothing));
	EXPECT_STREQ(list(dir), ". .. a b c ab zz bbb aaaa");
	// A position counts names listed: a listing resumed after three names
	// goes on with the fourth.
	fstest::listing l;
	fstest::dir_dentry d(nullptr, dir, dir->low_ino);
	l.ctx.pos = 5;
	EXPECT_EQ(proc_readdir_de(&d.file, &l.ctx, dir), 1);
	EXPECT_STREQ(l.names, "ab zz bbb aaaa");
	EXPECT_EQ(remove_proc_subtree("ordtest", nullptr), 0);
}

OVTEST(proc_tree, number_names_are_refused_only_in_the_root)
{
	ovtest_capture_start();
	EXPECT_FALSE(proc_create_single("12345", 0, nullptr, show_nothing));
	ovtest_capture_stop();
	EXPECT_LOGGED("create '/proc/12345' by hand");

	struct proc_dir_entry *dir = proc_mkdir("numtest", nullptr);
	ASSERT_TRUE(dir);
	EXPECT_TRUE(proc_create_single("12345", 0, dir, show_nothing));
	// Not a process number: accepted in the root.
	EXPECT_TRUE(proc_create_single("123x", 0, nullptr, show_nothing));
	EXPECT_EQ(remove_proc_subtree("numtest", nullptr), 0);
	remove_proc_entry("123x", nullptr);
	EXPECT_FALSE(pde_subdir_find(&proc_root, "123x", 4));
}

OVTEST(proc_tree, a_duplicate_is_refused_and_gives_its_number_back)
{
	struct proc_dir_entry *dir = proc_mkdir("duptest", nullptr);
	ASSERT_TRUE(dir);
	struct proc_dir_entry *first = proc_create_single("dup", 0, dir, show_nothing);
	ASSERT_TRUE(first);
	EXPECT_GE(first->low_ino, 0xF0000000U);
	// The lowest number free now (earlier users may have left holes
	// below and numbers in use above).
	struct proc_dir_entry *probe = proc_create_single("probe", 0, dir, show_nothing);
	ASSERT_TRUE(probe);
	unsigned int lowest = probe->low_ino;
	remove_proc_entry("probe", dir);

	ovtest_capture_start();
	EXPECT_FALSE(proc_create_single("dup", 0444, dir, show_nothing));
	ovtest_capture_stop();
	EXPECT_LOGGED("proc_dir_entry 'duptest/dup' already registered");

	// Numbers are handed out lowest first: the refused entry's number is
	// the next one given.
	struct proc_dir_entry *next = proc_create_single("other", 0, dir, show_nothing);
	ASSERT_TRUE(next);
	EXPECT_EQ(next->low_ino, lowest);
	EXPECT_EQ(remove_proc_subtree("duptest", nullptr), 0);
}

OVTEST(proc_tree, directory_link_count_rises_per_child_falls_per_directory)
{
	struct proc_dir_entry *dir = proc_mkdir("nltest", nullptr);
	ASSERT_TRUE(dir);
	EXPECT_EQ(dir->nlink, 2u);
	EXPECT_EQ(dir->mode, S_IFDIR | 0555);
	ASSERT_TRUE(proc_create_single("f", 0, dir, show_nothing));
	ASSERT_TRUE(proc_mkdir("d", dir));
	ASSERT_TRUE(proc_symlink("l", dir, "f"));
	EXPECT_EQ(dir->nlink, 5u);
	remove_proc_entry("f", dir);
	remove_proc_entry("d", dir);
	remove_proc_entry("l", dir);
	EXPECT_EQ(dir->nlink, 4u);
	EXPECT_STREQ(list(dir), ". ..");
	EXPECT_EQ(remove_proc_subtree("nltest", nullptr), 0);
}

OVTEST(proc_tree, names_lengths_and_file_modes)
{
	struct proc_dir_entry *dir = proc_mkdir("modetest", nullptr);
	ASSERT_TRUE(dir);
	static const char name23[] = "abcdefghijklmnopqrstuvw";
	static const char name24[] = "abcdefghijklmnopqrstuvwx";
	struct proc_dir_entry *e23 = proc_create_single(name23, 0, dir, show_nothing);
	struct proc_dir_entry *e24 = proc_create_single(name24, 0, dir, show_nothing);
	ASSERT_TRUE(e23 && e24);
	EXPECT_TRUE(e23->name == e23->inline_name);
	EXPECT_FALSE(e24->name == e24->inline_name);
	EXPECT_STREQ(e24->name, name24);

	static char name256[257];
	memset(name256, 'n', 256);
	ovtest_capture_start();
	EXPECT_FALSE(proc_create_single(name256, 0, dir, show_nothing));
	EXPECT_FALSE(proc_create_single("modetest/", 0, nullptr, show_nothing));
	EXPECT_FALSE(proc_create_single("nodir/x", 0, nullptr, show_nothing));
	ovtest_capture_stop();
	EXPECT_LOGGED("name len 256");
	EXPECT_LOGGED("name len 0");
	EXPECT_LOGGED("name 'nodir/x'");

	struct row {
		const char *name;
		umode_t mode;
		umode_t want; // 0: refused
	} rows[] = {
		{"m0", 0, S_IFREG | 0444},
		{"m600", 0600, S_IFREG | 0600},
		{"mreg", S_IFREG, S_IFREG | 0444},
		{"mdir", S_IFDIR | 0755, 0},
	};
	for (const row &r : rows) {
		t->context = r.name;
		struct proc_dir_entry *e = proc_create(r.name, r.mode, dir, &plain_ops);
		EXPECT_EQ(e ? e->mode : 0, r.want);
	}
	t->context = nullptr;
	struct proc_dir_entry *link = proc_symlink("lnk", dir, "m600");
	ASSERT_TRUE(link);
	EXPECT_EQ(link->mode, S_IFLNK | 0777);
	EXPECT_EQ(link->size, 4);
	EXPECT_STREQ(static_cast<const char *>(link->data), "m600");
	EXPECT_EQ(remove_proc_subtree("modetest", nullptr), 0);
}

OVTEST(proc_tree, subtree_removal_around_permanent_entries)
{
	EXPECT_EQ(remove_proc_subtree("no-such-entry", nullptr), -ENOENT);

	// A permanent entry is never removed: the call fails and nothing
	// changes.
	struct proc_dir_entry *top = proc_mkdir("permtest", nullptr);
	ASSERT_TRUE(top);
	struct proc_dir_entry *mid = proc_mkdir("mid", top);
	ASSERT_TRUE(mid);
	ASSERT_TRUE(proc_create("keep", 0, mid, &permanent_ops));
	ASSERT_TRUE(proc_create_single("side", 0, top, show_nothing));
	ovtest_capture_start();
	EXPECT_EQ(remove_proc_subtree("permtest/mid/keep", nullptr), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("removing permanent /proc entry 'mid/keep'");
	EXPECT_TRUE(pde_subdir_find(mid, "keep", 4));

	// Deeper down: the entries on the way down to it are unlinked.
	ovtest_capture_start();
	EXPECT_EQ(remove_proc_subtree("permtest", nullptr), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("removing permanent /proc entry 'mid/keep'");
	EXPECT_FALSE(pde_subdir_find(&proc_root, "permtest", 8));

	// A plain subtree goes with its parent's link count put right.
	struct proc_dir_entry *a = proc_mkdir("subtest", nullptr);
	ASSERT_TRUE(a);
	ASSERT_TRUE(proc_mkdir("b", a));
	ASSERT_TRUE(proc_create_single("f", 0, proc_mkdir("c", a), show_nothing));
	unsigned int root_nlink = proc_root.nlink;
	EXPECT_EQ(remove_proc_subtree("subtest", nullptr), 0);
	EXPECT_EQ(proc_root.nlink, root_nlink - 1);
	EXPECT_FALSE(pde_subdir_find(&proc_root, "subtest", 7));
}
