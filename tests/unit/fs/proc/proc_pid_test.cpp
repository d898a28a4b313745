// The per-process directories and files, read by a child of the test
// through /proc/self: link counts, foreign threads, the name, the OOM
// settings, descriptor links and their fdinfo, the memory views and
// clear_refs, mode changes, and "hidepid".
#include "../../image/image.h"
#include "proc_fixture.h"

#include "../../kernel/child_fixture.h"
#include "../../mm/user_mm.h"
#include "../ramfs_fixture.h"

#include "../../../../fs/proc/internal.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/vm_area.h>

using proctest::listing;
using proctest::mount;
using proctest::pm;
using proctest::shared_mount;

namespace {

constinit char buf[1024];
constinit proctest::seen<8, 4, 160> got = {};

long stat_nlink(const char *name)
{
	struct kstat st;
	int r = pm->stat(name, &st);
	return r ? r : long(st.nlink);
}

long stat_mode(const char *name)
{
	struct kstat st;
	int r = pm->stat(name, &st, false);
	return r ? r : long(st.mode & 07777);
}

} // namespace

OVTEST(proc_pid, directories_link_counts_and_foreign_threads)
{
	shared_mount sm;
	got = {};
	in_child([] {
		char name[48];
		snprintf(name, sizeof(name), "self/task/%d", current->pid);
		got.result[0] = stat_nlink("self");
		got.result[1] = stat_nlink(name);
		got.result[2] = stat_nlink("self/task");
		// A thread of another process is not under this one's "task".
		got.result[3] = stat_nlink("self/task/1");
		got.result[4] = stat_nlink("self/nosuchfile");
		snprintf(name, sizeof(name), "%d", current->pid);
		listing l;
		got.result[5] = pm->list(name, &l);
		got.copy_text(0, l.names);
	});
	EXPECT_EQ(got.result[0], 9);
	EXPECT_EQ(got.result[1], 7);
	EXPECT_EQ(got.result[2], 3);
	EXPECT_EQ(got.result[3], -ENOENT);
	EXPECT_EQ(got.result[4], -ENOENT);
	EXPECT_EQ(got.result[5], 0);
	EXPECT_EQ(strncmp(got.text[0], ". .. task fd map_files fdinfo ns net environ auxv status", 56), 0);
}

OVTEST(proc_pid, comm_is_cut_to_fifteen_and_stat_keeps_parentheses)
{
	shared_mount sm;
	got = {};
	in_child([] {
		got.result[0] = pm->write("self/comm", "abcdefghijklmnopqrst");
		pm->read("self/comm", buf, sizeof(buf));
		got.copy_text(0, buf);
		got.result[1] = pm->write("self/comm", "a) b");
		pm->read("self/stat", buf, sizeof(buf));
		got.copy_text(1, buf);
		// Another process's name is not this one's to change.
		got.result[2] = pm->write("1/comm", "x");
		pm->read("self/status", buf, sizeof(buf));
		got.copy_text(2, buf);
	});
	EXPECT_EQ(got.result[0], 20);
	EXPECT_STREQ(got.text[0], "abcdefghijklmno\n");
	EXPECT_EQ(got.result[1], 4);
	EXPECT_TRUE(strstr(got.text[1], " (a) b) R ") != nullptr);
	EXPECT_EQ(got.result[2], -EINVAL);
	EXPECT_EQ(strncmp(got.text[2], "Name:\ta) b\nUmask:\t", 18), 0);
}

OVTEST(proc_pid, stat_has_fifty_two_fields)
{
	shared_mount sm;
	got = {};
	in_child([] {
		pm->read("self/stat", buf, sizeof(buf));
		got.copy_text(0, buf);
	});
	const char *s = strrchr(got.text[0], ')');
	ASSERT_TRUE(s);
	int fields = 2;
	for (; *s && *s != '\n'; s++)
		if (*s == ' ')
			fields++;
	EXPECT_EQ(fields, 52);
}

OVTEST(proc_pid, oom_writes_accepted_and_refused)
{
	static const struct {
		const char *file;
		const char *value;
		long result;
	} cases[] = {
		{"self/oom_adj", "-17", 3},
		{"self/oom_adj", "15", 2},
		{"self/oom_adj", "-16", 3},
		{"self/oom_adj", "16", -EINVAL},
		{"self/oom_adj", "-18", -EINVAL},
		{"self/oom_adj", "x", -EINVAL},
		{"self/oom_score_adj", "999", 3},
		{"self/oom_score_adj", " 0x10\n", 6},
		{"self/oom_score_adj", "1001", -EINVAL},
		{"self/oom_score_adj", "-1001", -EINVAL},
		{"self/oom_score_adj", "-1000", 5},
		// Only the first 12 bytes are taken.
		{"self/oom_score_adj", "00000000000500000000", 12},
	};
	shared_mount sm;
	for (const auto &c : cases) {
		static const char *file, *value;
		file = c.file;
		value = c.value;
		got = {};
		in_child([] { got.result[0] = pm->write(file, value); });
		if (got.result[0] != c.result)
			ovtest_printf("%s <- \"%s\"\n", c.file, c.value);
		EXPECT_EQ(got.result[0], c.result);
	}
}

OVTEST(proc_pid, oom_adj_reads_back_after_each_write)
{
	static const struct {
		const char *file;
		const char *value;
		const char *oom_score_adj;
		const char *oom_adj;
	} cases[] = {
		{"self/oom_adj", "-17", "-1000\n", "-17\n"},
		{"self/oom_adj", "15", "1000\n", "15\n"},
		{"self/oom_score_adj", "999", "999\n", "15\n"},
		{"self/oom_adj", "3", "176\n", "2\n"},
	};
	shared_mount sm;
	for (const auto &c : cases) {
		static const char *file, *value;
		file = c.file;
		value = c.value;
		got = {};
		in_child([] {
			pm->write(file, value);
			pm->read("self/oom_score_adj", buf, sizeof(buf));
			got.copy_text(0, buf);
			pm->read("self/oom_adj", buf, sizeof(buf));
			got.copy_text(1, buf);
		});
		EXPECT_STREQ(got.text[0], c.oom_score_adj);
		EXPECT_STREQ(got.text[1], c.oom_adj);
	}
}

OVTEST(proc_pid, descriptor_links_take_their_modes_from_the_open_file)
{
	static const struct {
		int flags;
		long mode;
	} cases[] = {
		{O_RDONLY, 0500},
		{O_WRONLY, 0300},
		{O_RDWR, 0700},
		{O_RDONLY | O_CLOEXEC, 0500},
	};
	shared_mount sm;
	for (const auto &c : cases) {
		static int flags;
		flags = c.flags;
		got = {};
		in_child([] {
			struct file *f = pm->open("self/comm", flags & ~O_CLOEXEC);
			if (IS_ERR(f)) {
				got.result[0] = PTR_ERR(f);
				return;
			}
			int fd = get_unused_fd_flags(unsigned(flags & O_CLOEXEC));
			fd_install(unsigned(fd), f);
			char name[32];
			snprintf(name, sizeof(name), "self/fd/%d", fd);
			got.result[0] = stat_mode(name);
			snprintf(name, sizeof(name), "self/fdinfo/%d", fd);
			pm->read(name, buf, sizeof(buf));
			got.copy_text(0, buf);
			close_fd(unsigned(fd));
			flush_delayed_fput();
			snprintf(name, sizeof(name), "self/fd/%d", fd);
			got.result[1] = stat_mode(name);
		});
		EXPECT_EQ(got.result[0], c.mode);
		EXPECT_EQ(strncmp(got.text[0], "pos:\t0\n", 7), 0);
		const char *shown = strstr(got.text[0], "\nflags:\t0");
		ASSERT_TRUE(shown);
		unsigned int value = 0;
		for (const char *p = shown + 9; *p >= '0' && *p <= '7'; p++)
			value = value * 8 + unsigned(*p - '0');
		EXPECT_EQ(value & 3U, unsigned(c.flags & 3));
		EXPECT_EQ(value & unsigned(O_CLOEXEC), unsigned(c.flags & O_CLOEXEC));
		EXPECT_TRUE(strstr(got.text[0], "\nmnt_id:\t") != nullptr);
		EXPECT_EQ(got.result[1], -ENOENT);
	}
}

namespace {

void kind_show_fdinfo(struct seq_file *m, struct file *f)
{
	seq_printf(m, "kind-flags:\t%x\n", f->f_flags & O_ACCMODE);
}

constinit const struct file_operations kind_fops = {
	.show_fdinfo = kind_show_fdinfo,
};

} // namespace

// After the common lines a file kind appends its own.
OVTEST(proc_pid, fdinfo_ends_with_the_file_kind_lines)
{
	// The test image runs no initcalls: start the file system once.
	if (!anon_inode_inode)
		ASSERT_EQ(anon_inode_init(), 0);
	shared_mount sm;
	got = {};
	in_child([] {
		struct file *f = anon_inode_getfile("[kind]", &kind_fops, nullptr, O_RDWR);
		if (IS_ERR(f)) {
			got.result[0] = PTR_ERR(f);
			return;
		}
		int fd = get_unused_fd_flags(0);
		fd_install(unsigned(fd), f);
		char name[32];
		snprintf(name, sizeof(name), "self/fdinfo/%d", fd);
		got.result[0] = pm->read(name, buf, sizeof(buf));
		got.copy_text(0, buf);
		close_fd(unsigned(fd));
		flush_delayed_fput();
	});
	ASSERT_TRUE(got.result[0] > 0);
	EXPECT_EQ(strncmp(got.text[0], "pos:\t0\nflags:\t0", 15), 0);
	EXPECT_TRUE(strstr(got.text[0], "\nmnt_id:\t") != nullptr);
	const char *tail = strstr(got.text[0], "\nkind-flags:");
	ASSERT_TRUE(tail);
	EXPECT_STREQ(tail, "\nkind-flags:\t2\n");
}

OVTEST(proc_pid, mode_changes_are_refused)
{
	shared_mount sm;
	got = {};
	in_child([] {
		struct path p;
		got.result[0] = vfs_path_lookup(pm->mnt->mnt_root, pm->mnt, "self/stat", 0, &p);
		if (got.result[0])
			return;
		struct iattr attr = {};
		attr.ia_valid = IA_MODE;
		attr.ia_mode = S_IFREG | 0777;
		struct inode *inode = d_inode(p.dentry);
		got.result[1] = inode->i_op->setattr(nullptr, p.dentry, &attr);
		path_put(&p);
	});
	EXPECT_EQ(got.result[0], 0);
	EXPECT_EQ(got.result[1], -EPERM);
}

namespace {
constexpr unsigned long AREA = 0x10000000;
constexpr unsigned long AREA_FLAGS = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;

// Reads the pagemap entry of addr through a file opened by the test.
long pagemap_entry(struct file *f, unsigned long addr, u64 *entry)
{
	loff_t pos = loff_t(addr / PAGE_SIZE) * 8;
	return vfs_read(f, ovtest_user(reinterpret_cast<char *>(entry)), 8, &pos);
}
} // namespace

OVTEST(proc_pid, maps_pagemap_and_clear_refs)
{
	shared_mount sm;
	got = {};
	in_child([] {
		mmtest::user_mm um;
		um.add(AREA, AREA + 2 * PAGE_SIZE, AREA_FLAGS);
		um.fault(AREA, FAULT_WRITE);
		pm->read("self/maps", buf, sizeof(buf));
		got.copy_text(0, buf);

		struct file *f = pm->open("self/pagemap");
		if (IS_ERR(f)) {
			got.result[0] = PTR_ERR(f);
			return;
		}
		u64 entry[2] = {};
		loff_t pos = 4;
		got.result[0] = vfs_read(f, ovtest_user(reinterpret_cast<char *>(entry)), 8, &pos);
		pos = 0;
		got.result[1] = vfs_read(f, ovtest_user(reinterpret_cast<char *>(entry)), 12, &pos);
		got.result[2] = pagemap_entry(f, AREA, &entry[0]);
		// Present, mapped once, with its frame for a privileged opener.
		got.result[3] = entry[0] == ((1ULL << 63) | (1ULL << 56) | page_to_pfn(um.page_at(AREA)));
		pagemap_entry(f, AREA + PAGE_SIZE, &entry[1]);
		got.result[4] = entry[1] == 0;
		mount::close(f);

		// An unprivileged opener sees the flags but no frame.
		stub_caps_denied = 1ULL << CAP_SYS_ADMIN;
		struct cred *c = prepare_creds();
		c->cap_effective.val &= ~(1ULL << CAP_SYS_ADMIN);
		const struct cred *old = override_creds(c);
		f = pm->open("self/pagemap");
		revert_creds(old);
		put_cred(c);
		stub_caps_denied = 0;
		if (!IS_ERR(f)) {
			pagemap_entry(f, AREA, &entry[0]);
			got.result[5] = entry[0] == ((1ULL << 63) | (1ULL << 56));
			mount::close(f);
		}

		got.result[6] = pm->write("self/clear_refs", "6");
		got.result[7] = pm->write("self/clear_refs", " 1\n");
		got.text[1][0] = pte_young(um.pte(AREA)) ? 'y' : 'o';
	});
	// The vectors page follows the last area, named by the platform.
	EXPECT_STREQ(got.text[0], "10000000-10002000 rw-p 00000000 00:00 0 \n"
				  "ffff0000-ffff1000 r-xp 00000000 00:00 0          [vectors]\n");
	EXPECT_EQ(got.result[0], -EINVAL);
	EXPECT_EQ(got.result[1], -EINVAL);
	EXPECT_EQ(got.result[2], 8);
	EXPECT_EQ(got.result[3], 1);
	EXPECT_EQ(got.result[4], 1);
	EXPECT_EQ(got.result[5], 1);
	EXPECT_EQ(got.result[6], -EINVAL);
	EXPECT_EQ(got.result[7], 3);
	EXPECT_EQ(got.text[1][0], 'o');
}

OVTEST(proc_pid, statm_and_status_of_a_process_without_memory)
{
	shared_mount sm;
	got = {};
	in_child([] {
		pm->read("self/statm", buf, sizeof(buf));
		got.copy_text(0, buf);
		pm->read("self/status", buf, sizeof(buf));
		got.copy_text(1, strstr(buf, "Groups:") ? strstr(buf, "Groups:") : "");
	});
	EXPECT_STREQ(got.text[0], "0 0 0 0 0 0 0\n");
	EXPECT_EQ(strncmp(got.text[1], "Groups:\t \nNStgid:\t", 18), 0);
}

OVTEST(proc_pid, hidepid_hides_other_users_processes)
{
	static const struct {
		const char *options;
		unsigned int uid, gid;
		bool listed;
		int stat_error;
		int enter_error;
	} cases[] = {
		{"hidepid=0", 1000, 1000, true, 0, 0},
		{"hidepid=1", 1000, 1000, true, 0, -EPERM},
		{"hidepid=2", 1000, 1000, false, -ENOENT, -ENOENT},
		{"hidepid=2,gid=1000", 1000, 1000, true, 0, 0},
		{"hidepid=4,gid=1000", 1000, 1000, false, -ENOENT, -ENOENT},
	};
	for (const auto &c : cases) {
		mount m(c.options);
		ASSERT_EQ(m.error, 0);
		ramfs_test::as_user(c.uid, c.gid, 0, [&] {
			listing l;
			m.list(nullptr, &l);
			struct kstat st;
			int stat_error = m.stat("1", &st);
			char text[64];
			long enter = m.read("1/stat", text, sizeof(text));
			if (l.has("1") != c.listed || stat_error != c.stat_error ||
			    (enter < 0 ? enter : 0) != c.enter_error)
				ovtest_printf("%s as %u\n", c.options, c.uid);
			EXPECT_EQ(l.has("1"), c.listed);
			EXPECT_EQ(stat_error, c.stat_error);
			EXPECT_EQ(enter < 0 ? enter : 0, long(c.enter_error));
		});
	}
}
