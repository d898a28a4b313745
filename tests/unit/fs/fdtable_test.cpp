// Descriptor tables: the lowest-free rule with the next_fd hint, growth
// by 256 times a power of two up to fs.nr_open, the dup family, reserved
// descriptors, close-on-exec, copies for fork and the light lookups.
#include "ovtest.h"
#include "ofs.h"

#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/syscalls.h>

using ofs::session;

namespace {

// A table of the start-up size for the case's length: the runner's own
// only grows, and earlier cases may have grown it.
struct fresh_table {
	struct files_struct *saved = current->files;
	fresh_table()
	{
		int err = 0;
		struct files_struct *files = dup_fd(&init_files, ~0U, &err);
		BUG_ON(!files);
		current->files = files;
	}
	~fresh_table()
	{
		struct files_struct *files = current->files;
		current->files = saved;
		put_files_struct(files);
	}
	fresh_table(const fresh_table &) = delete;
};

} // namespace

OVTEST(fdtable, growth_from_255_to_256_and_the_nr_open_cap)
{
	fresh_table table;
	session s;
	ofs::rlimit_override nofile(RLIMIT_NOFILE, 1 << 20);
	long fd = session::open("file", O_RDONLY);
	ASSERT_EQ(fd, 0L);
	// Descriptors 0..254 (ROOTFD among them): the first table of 256 holds them.
	for (long want = 1; want < 255; want++) {
		if (want == ofs::ROOTFD)
			continue;
		ASSERT_EQ(sys_dup(0), want);
	}
	EXPECT_EQ(sys_dup(0), 255L);
	EXPECT_EQ(current_fdtable()->max_fds, 256U);
	EXPECT_EQ(sys_dup(0), 256L);
	EXPECT_EQ(current_fdtable()->max_fds, 512U);
	// close(5) lowers the hint: the next descriptor is 5 again.
	EXPECT_EQ(sys_close(5), 0L);
	EXPECT_EQ(sys_dup(0), 5L);

	unsigned int old_nr_open = sysctl_nr_open;
	sysctl_nr_open = 1000;
	EXPECT_EQ(f_dupfd(1000, session::file(0), 0), -EMFILE);
	EXPECT_EQ(sys_dup2(0, 1000), long(-EBADF)); // -EMFILE from growth
	EXPECT_EQ(current_fdtable()->max_fds, 512U);
	EXPECT_EQ(sys_dup2(0, 999), 999L);
	EXPECT_EQ(current_fdtable()->max_fds, 1024U); // ((1000 - 1) | 31) + 1
	sysctl_nr_open = old_nr_open;
}

OVTEST(fdtable, dup_family_and_reserved_descriptors)
{
	session s;
	long fd = session::open("file", O_RDONLY);
	ASSERT_EQ(fd, 0L);
	const struct {
		long got, expect;
	} cases[] = {
		{sys_dup2(0, 0), 0},
		{sys_dup2(3, 3), -EBADF},
		{sys_dup3(0, 0, 0), -EINVAL},
		{sys_dup3(0, 4, 0x1), -EINVAL},
		{sys_dup3(9, 4, 0), -EBADF},
		{sys_dup(9), -EBADF},
		{sys_close_range(5, 3, 0), -EINVAL},
		{sys_close_range(3, 5, 0x4), -EINVAL},
		{sys_dup3(0, 4, O_CLOEXEC), 4},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.got, c.expect);
	EXPECT_TRUE(get_close_on_exec(4));
	// Descriptor 1 reserved by an open in progress: dup2 refuses it, and
	// a copy for fork leaves it free.
	ASSERT_EQ(get_unused_fd_flags(0), 1);
	EXPECT_EQ(sys_dup2(0, 1), long(-EBUSY));
	int err;
	struct files_struct *copy = dup_fd(current_files(), ~0U, &err);
	ASSERT_TRUE(copy != nullptr);
	EXPECT_FALSE(test_bit(1, files_fdtable(copy)->open_fds));
	EXPECT_TRUE(test_bit(4, files_fdtable(copy)->close_on_exec));
	EXPECT_EQ(files_fdtable(copy)->fd[0], session::file(0));
	put_files_struct(copy);
	put_unused_fd(1);
	EXPECT_EQ(sys_dup2(0, 1), 1L);
	// dup2 over an open descriptor closes what was there.
	long other = session::open("ro", O_RDONLY);
	EXPECT_EQ(sys_dup2(0, unsigned(other)), other);
	EXPECT_EQ(session::file(other), session::file(0));
	task_work_run();
}

OVTEST(fdtable, close_on_exec_closes_only_marked_descriptors)
{
	session s;
	long a = session::open("file", O_RDONLY | O_CLOEXEC);
	long b = session::open("file", O_RDONLY);
	long c = session::open("ro", O_RDONLY | O_CLOEXEC);
	ASSERT_TRUE(a >= 0 && b >= 0 && c >= 0);
	int releases = ofs::seen.releases;
	do_close_on_exec(current_files());
	task_work_run();
	EXPECT_EQ(ofs::seen.releases, releases + 2);
	EXPECT_TRUE(session::file(a) == nullptr);
	EXPECT_TRUE(session::file(b) != nullptr);
	EXPECT_TRUE(session::file(c) == nullptr);
	struct fdtable *fdt = current_fdtable();
	EXPECT_FALSE(test_bit(unsigned(a), fdt->open_fds) || test_bit(unsigned(a), fdt->close_on_exec));
	EXPECT_FALSE(test_bit(unsigned(c), fdt->open_fds) || test_bit(unsigned(c), fdt->close_on_exec));
	EXPECT_TRUE(test_bit(unsigned(b), fdt->open_fds));
	// close_range closes everything from a descriptor on.
	EXPECT_EQ(sys_close_range(3, ~0U, 0), 0L);
	EXPECT_TRUE(session::file(ofs::ROOTFD) == nullptr);
	EXPECT_TRUE(session::file(b) != nullptr);
}

namespace {

// A table of the test's own for its duration: the boot table is shared
// with the kernel threads.
struct private_table {
	struct files_struct *shared = current->files;
	private_table()
	{
		atomic_inc(&shared->count);
		BUG_ON(unshare_files());
	}
	~private_table()
	{
		struct files_struct *mine = current->files;
		current->files = shared;
		put_files_struct(mine);
	}
	private_table(const private_table &) = delete;
};

} // namespace

OVTEST(fdtable, light_lookups_and_the_position_lock)
{
	session s;
	private_table own;
	ASSERT_EQ(atomic_read(&current_files()->count), 1);
	long file = session::open("file", O_RDONLY);
	long dir = session::open("dir", O_RDONLY | O_DIRECTORY);
	long path = session::open("file", O_PATH);
	ASSERT_TRUE(file >= 0 && dir >= 0 && path >= 0);
	// Unshared table: no reference, no lock for a file of count 1; a
	// directory always takes the position lock.
	unsigned long v = __fdget_pos(unsigned(file));
	EXPECT_EQ(v & 3, 0UL);
	v = __fdget_pos(unsigned(dir));
	EXPECT_EQ(v & 3, FD_POS_LOCKED);
	fdput_pos(__to_fd(v));
	// Path-only files are refused by the plain lookups only.
	EXPECT_EQ(__fdget(unsigned(path)), 0UL);
	EXPECT_TRUE(__fdget_raw(unsigned(path)) != 0);
	EXPECT_TRUE(fget(unsigned(path)) == nullptr);
	// A table shared by two tasks: the lookup takes a reference.
	struct files_struct *files = current_files();
	atomic_inc(&files->count);
	v = __fdget(unsigned(file));
	EXPECT_EQ(v & 3, FD_REF_HELD);
	EXPECT_EQ(atomic_long_read(&session::file(file)->f_count), 2L);
	fdput(__to_fd(v));
	atomic_dec(&files->count);
}
