// The proc mount and the guarded files of registered entries: removal
// while a file is open or a read is inside, the mount options and what
// they change, the root listing and its link count.
#include "proc_fixture.h"

#include "../../../../fs/proc/internal.h"
#include "../../kernel/actors.h"

#include <ovrin/completion.h>
#include <ovrin/errno.h>
#include <ovrin/fs_context.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>
#include <ovrin/task.h>

using proctest::listing;
using proctest::mount;

namespace {

// An entry whose read can be held inside until the test lets it go, and
// whose releases are counted.
struct guard_record {
	int releases;
	int reads;
	bool hold;
	struct completion gate;
	struct completion inside;
};
constinit guard_record guard = {};

int guard_release(struct inode *, struct file *)
{
	guard.releases++;
	return 0;
}

ssize_t guard_read(struct file *, user_ptr<char>, size_t, loff_t *)
{
	guard.reads++;
	if (guard.hold) {
		complete(&guard.inside);
		wait_for_completion(&guard.gate);
	}
	return 0;
}

constinit const struct proc_ops guard_ops = {
	.proc_read = guard_read,
	.proc_release = guard_release,
};

void reset_guard()
{
	guard = {};
	init_completion(&guard.gate);
	init_completion(&guard.inside);
}

} // namespace

OVTEST(proc_guard, removal_releases_an_open_file_once_and_fences_later_calls)
{
	reset_guard();
	mount m;
	ASSERT_EQ(m.error, 0);
	ASSERT_TRUE(proc_create("guardtest", 0644, nullptr, &guard_ops));
	struct file *f = m.open("guardtest");
	ASSERT_TRUE(!IS_ERR(f));
	char c;
	loff_t pos = 0;
	EXPECT_EQ(vfs_read(f, ovtest_user(&c), 1, &pos), 0);
	EXPECT_EQ(guard.reads, 1);

	remove_proc_entry("guardtest", nullptr);
	EXPECT_EQ(guard.releases, 1);

	// The entry's code may be gone: nothing reaches it any more.
	EXPECT_EQ(vfs_read(f, ovtest_user(&c), 1, &pos), -EIO);
	EXPECT_EQ(f->f_op->write(f, ovtest_user(static_cast<const char *>(&c)), 1, &pos), -EIO);
	EXPECT_EQ(f->f_op->llseek(f, 0, SEEK_SET), -EINVAL);
	EXPECT_EQ(f->f_op->poll(f, nullptr), 0x145U);
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, 0, 0), -ENOTTY);
	EXPECT_EQ(f->f_op->mmap(f, nullptr), -EIO);
	EXPECT_EQ(guard.reads, 1);
	mount::close(f);
	EXPECT_EQ(guard.releases, 1);
	EXPECT_TRUE(IS_ERR(m.open("guardtest")));
}

OVTEST(proc_guard, a_close_before_removal_leaves_nothing_owed)
{
	reset_guard();
	mount m;
	ASSERT_TRUE(proc_create("guardtest", 0644, nullptr, &guard_ops));
	struct file *f = m.open("guardtest");
	ASSERT_TRUE(!IS_ERR(f));
	mount::close(f);
	EXPECT_EQ(guard.releases, 1);
	remove_proc_entry("guardtest", nullptr);
	EXPECT_EQ(guard.releases, 1);
}

namespace {
constinit struct vfsmount *guard_mnt = nullptr;
constinit struct file *guard_file = nullptr;
} // namespace

OVTEST(proc_guard, removal_waits_for_a_read_inside_the_entry)
{
	reset_guard();
	guard.hold = true;
	mount m;
	guard_mnt = m.mnt;
	ASSERT_TRUE(proc_create("guardtest", 0644, nullptr, &guard_ops));
	actors::scene s;
	s.run(s.A, [] {
		struct path root = {guard_mnt, guard_mnt->mnt_root};
		guard_file = file_open_root(&root, "guardtest", O_RDONLY, 0);
		if (IS_ERR(guard_file))
			return;
		char c;
		loff_t pos = 0;
		vfs_read(guard_file, ovtest_user(&c), 1, &pos);
	});
	ASSERT_TRUE(!IS_ERR(guard_file));
	EXPECT_TRUE(s.A.busy());
	s.run(s.C, [] { remove_proc_entry("guardtest", nullptr); });
	// The remover sleeps while the read is inside.
	EXPECT_TRUE(s.C.busy());
	EXPECT_EQ(guard.releases, 0);
	complete(&guard.gate);
	actors::settle();
	EXPECT_FALSE(s.A.busy());
	EXPECT_FALSE(s.C.busy());
	EXPECT_EQ(guard.releases, 1);
	mount::close(guard_file);
	EXPECT_EQ(guard.releases, 1);
}

OVTEST(proc_mount, options_accepted_and_refused)
{
	static const struct {
		const char *options;
		int error;
		const char *shown; // the mount's options as the mount table shows them
	} cases[] = {
		{nullptr, 0, ""},
		{"hidepid=0", 0, ""},
		{"hidepid=off", 0, ""},
		{"hidepid=1", 0, ",hidepid=noaccess"},
		{"hidepid=noaccess", 0, ",hidepid=noaccess"},
		{"hidepid=2", 0, ",hidepid=invisible"},
		{"hidepid=invisible", 0, ",hidepid=invisible"},
		{"hidepid=4", 0, ",hidepid=ptraceable"},
		{"hidepid=0x4", 0, ",hidepid=ptraceable"},
		{"hidepid=ptraceable", 0, ",hidepid=ptraceable"},
		{"hidepid=3", -EINVAL, nullptr},
		{"hidepid=5", -EINVAL, nullptr},
		{"hidepid=hidden", -EINVAL, nullptr},
		{"hidepid=", -EINVAL, nullptr},
		{"gid=1000,hidepid=2", 0, ",gid=1000,hidepid=invisible"},
		{"subset=pid", 0, ",subset=pid"},
		{"subset=net", -EINVAL, nullptr},
		{"gid=x", -EINVAL, nullptr},
		{"nosuchoption=1", -EINVAL, nullptr},
	};
	for (const auto &c : cases) {
		mount m(c.options);
		if (m.error != c.error)
			ovtest_printf("options \"%s\"\n", c.options ? c.options : "");
		EXPECT_EQ(m.error, c.error);
		if (m.error || !c.shown)
			continue;
		struct seq_file seq = {};
		char buf[128] = {};
		seq.buf = buf;
		seq.size = sizeof(buf);
		EXPECT_EQ(m.mnt->mnt_sb->s_op->show_options(&seq, m.mnt->mnt_root), 0);
		EXPECT_STREQ(buf, c.shown);
	}
}

OVTEST(proc_mount, subset_skips_empty_items)
{
	static const struct {
		const char *value;
		int error;
	} cases[] = {{"pid,,pid", 0}, {",pid,", 0}, {"pid,net", -EINVAL}};
	for (const auto &c : cases) {
		struct fs_context *fc = fs_context_for_mount(&proc_fs_type, 0);
		ASSERT_TRUE(!IS_ERR(fc));
		EXPECT_EQ(vfs_parse_fs_string(fc, "subset", c.value, strlen(c.value)), c.error);
		put_fs_context(fc);
	}
}

OVTEST(proc_mount, each_mount_has_its_own_superblock_with_the_proc_magic)
{
	mount a, b;
	ASSERT_EQ(a.error, 0);
	ASSERT_EQ(b.error, 0);
	EXPECT_NE(a.mnt->mnt_sb, b.mnt->mnt_sb);
	EXPECT_EQ(a.mnt->mnt_sb->s_magic, 0x9fa0UL);
}

OVTEST(proc_mount, a_remount_with_hidepid_alone_keeps_the_group)
{
	mount m("gid=44,hidepid=1");
	ASSERT_EQ(m.error, 0);
	struct fs_context *fc = fs_context_for_reconfigure(m.mnt->mnt_root, 0, 0);
	ASSERT_TRUE(!IS_ERR(fc));
	EXPECT_EQ(vfs_parse_fs_string(fc, "hidepid", "invisible", 9), 0);
	EXPECT_EQ(reconfigure_super(fc), 0);
	put_fs_context(fc);
	struct proc_fs_info *fs_info = proc_sb_info(m.mnt->mnt_sb);
	EXPECT_EQ(fs_info->hide_pid, HIDEPID_INVISIBLE);
	EXPECT_EQ(fs_info->pid_gid.val, 44U);

	// A bad value changes nothing.
	fc = fs_context_for_reconfigure(m.mnt->mnt_root, 0, 0);
	ASSERT_TRUE(!IS_ERR(fc));
	EXPECT_EQ(vfs_parse_fs_string(fc, "hidepid", "3", 1), -EINVAL);
	put_fs_context(fc);
	EXPECT_EQ(fs_info->hide_pid, HIDEPID_INVISIBLE);
}

OVTEST(proc_mount, subset_pid_hides_the_registered_entries)
{
	mount all, pids("subset=pid");
	ASSERT_EQ(pids.error, 0);
	ASSERT_TRUE(proc_create_single("subsettest", 0, nullptr, [](struct seq_file *m, void *) {
		seq_puts(m, "x");
		return 0;
	}));
	char buf[64];
	EXPECT_EQ(all.read("subsettest", buf, sizeof(buf)), 1);
	EXPECT_EQ(pids.read("subsettest", buf, sizeof(buf)), -ENOENT);
	listing l;
	EXPECT_EQ(pids.list(nullptr, &l), 0);
	EXPECT_TRUE(l.has("self"));
	EXPECT_TRUE(l.has("thread-self"));
	EXPECT_TRUE(l.has("1"));
	EXPECT_FALSE(l.has("subsettest"));
	EXPECT_FALSE(l.has("fs"));
	EXPECT_EQ(strncmp(l.names, ". .. self thread-self", 21), 0);
	remove_proc_entry("subsettest", nullptr);
}

OVTEST(proc_root, listing_has_entries_then_self_then_processes)
{
	mount m;
	listing l;
	EXPECT_EQ(m.list(nullptr, &l), 0);
	EXPECT_EQ(strncmp(l.names, ". .. ", 5), 0);
	const char *self = strstr(l.names, " self thread-self ");
	ASSERT_TRUE(self);
	// Registered entries come first; processes after the two links.
	EXPECT_TRUE(strstr(l.names, " fs ") < self);
	EXPECT_TRUE(l.has("1"));
	EXPECT_TRUE(strstr(l.names, " 1") > self);
}

OVTEST(proc_root, a_process_resumes_the_listing_by_number)
{
	mount m;
	struct file *f = m.open(".", O_RDONLY | O_DIRECTORY);
	ASSERT_TRUE(!IS_ERR(f));
	listing l;
	// Position 256 is "self", 257 "thread-self", process N at 258 + N.
	f->f_pos = 256;
	EXPECT_EQ(iterate_dir(f, &l.ctx), 0);
	EXPECT_EQ(strncmp(l.names, "self thread-self 1", 18), 0);
	listing rest;
	f->f_pos = 258 + 2;
	EXPECT_EQ(iterate_dir(f, &rest.ctx), 0);
	EXPECT_FALSE(rest.has("self"));
	EXPECT_FALSE(rest.has("1"));
	mount::close(f);
}

OVTEST(proc_root, names_that_are_not_canonical_numbers_find_nothing)
{
	mount m;
	struct kstat st;
	static const char *const names[] = {"01", "05", "5a", "1 ", "+1", "4294967295", "99999999999"};
	for (const char *name : names)
		EXPECT_EQ(m.stat(name, &st), -ENOENT);
	EXPECT_EQ(m.stat("1", &st), 0);
}

OVTEST(proc_root, link_count_follows_the_processes)
{
	mount m;
	struct kstat st;
	ASSERT_EQ(m.stat(".", &st), 0);
	EXPECT_EQ(st.nlink, proc_root.nlink + unsigned(nr_processes()));
}
