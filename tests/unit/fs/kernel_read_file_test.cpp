// Whole-file reads on ofs: the size and type refusals, a caller buffer
// smaller than the file with and without the size pointer, windows at an
// offset, writers kept out, a file that shrinks under the read, and the
// path and descriptor forms.
#include "ovtest.h"
#include "ofs.h"

#include "../security/hook_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/fs_struct.h>
#include <ovrin/kernel_read_file.h>
#include <ovrin/vmalloc.h>

namespace {

using ofs::session;

// The whole-file reads a module was asked to vet after the read.
int posts;
int count_post(struct file *, char *, loff_t, enum kernel_read_file_id)
{
	posts++;
	return 0;
}

ssize_t read_fd(long fd, loff_t offset, void **buf, size_t buf_size, size_t *file_size)
{
	return kernel_read_file(session::file(fd), offset, buf, buf_size, file_size, READING_FIRMWARE);
}

} // namespace

OVTEST(kernel_read_file, sizes_types_and_windows)
{
	session s;
	long file = session::open("file", O_RDONLY), dir = session::open("dir", O_RDONLY);
	long empty = session::open("tmp/theirs", O_RDONLY);
	ASSERT_TRUE(file >= 0 && dir >= 0 && empty >= 0);
	char small[5] = {}, big[32] = {};
	void *sp = small, *bp = big, *none = nullptr;
	size_t size = 0;
	qfxtest::hook counter(QFX_HOOK_INIT(kernel_post_read_file, count_post));
	posts = 0;
	const struct {
		const char *what;
		ssize_t got, expect;
	} cases[] = {
		{"empty file", read_fd(empty, 0, &bp, sizeof big, nullptr), -EINVAL},
		{"directory", read_fd(dir, 0, &bp, sizeof big, nullptr), -EINVAL},
		{"offset without a buffer", read_fd(file, 2, &none, 4, &size), -EINVAL},
		{"offset without a size pointer", read_fd(file, 2, &bp, 4, nullptr), -EINVAL},
		{"larger than the buffer", read_fd(file, 0, &sp, sizeof small, nullptr), -EFBIG},
		{"closed descriptor", kernel_read_file_from_fd(40, 0, &bp, sizeof big, nullptr, READING_MODULE),
		 -EBADF},
		{"empty path", kernel_read_file_from_path("", 0, &bp, sizeof big, nullptr, READING_MODULE), -EINVAL},
		{"no path", kernel_read_file_from_path(nullptr, 0, &bp, sizeof big, nullptr, READING_MODULE), -EINVAL},
	};
	for (const auto &c : cases) {
		if (c.got != c.expect)
			ovtest_printf("  case: %s\n", c.what);
		EXPECT_EQ(c.got, c.expect);
	}
	EXPECT_TRUE(none == nullptr);
	EXPECT_EQ(posts, 0);
	// With the size pointer a smaller buffer takes the start: not the
	// whole file, so the post-read hook is not asked.
	EXPECT_EQ(read_fd(file, 0, &sp, sizeof small, &size), 5);
	EXPECT_EQ(size, 11U);
	EXPECT_EQ(memcmp(small, "hello", 5), 0);
	EXPECT_EQ(posts, 0);
	// A window at an offset.
	EXPECT_EQ(read_fd(file, 6, &bp, 5, &size), 5);
	EXPECT_EQ(memcmp(big, "world", 5), 0);
	// The whole file into a buffer of its own.
	EXPECT_EQ(read_fd(file, 0, &none, ~size_t(0) >> 1, nullptr), 11);
	ASSERT_TRUE(none != nullptr);
	EXPECT_EQ(memcmp(none, "hello world", 11), 0);
	EXPECT_EQ(posts, 1);
	vfree(none);
	// A module's refusal, before or after the read, is the result; a
	// buffer made for the read goes with it.
	{
		qfxtest::hook no(QFX_HOOK_INIT(kernel_read_file,
					       [](struct file *, enum kernel_read_file_id, bool) { return -EACCES; }));
		none = nullptr;
		EXPECT_EQ(read_fd(file, 0, &none, 64, nullptr), -EACCES);
		EXPECT_TRUE(none == nullptr);
	}
	{
		qfxtest::hook no(QFX_HOOK_INIT(kernel_post_read_file, [](struct file *, char *, loff_t,
									 enum kernel_read_file_id) { return -EPERM; }));
		none = nullptr;
		EXPECT_EQ(read_fd(file, 0, &none, 64, nullptr), -EPERM);
		EXPECT_TRUE(none == nullptr);
	}
	// Above 2^31 - 1 bytes: too big, whatever the buffer.
	struct inode *inode = file_inode(session::file(file));
	inode->i_size = 0x80000000LL;
	EXPECT_EQ(read_fd(file, 0, &bp, sizeof big, &size), -EFBIG);
	inode->i_size = 11;
}

OVTEST(kernel_read_file, writers_kept_out_and_shrinking_files)
{
	session s;
	long file = session::open("file", O_RDONLY);
	ASSERT_TRUE(file >= 0);
	struct inode *inode = file_inode(session::file(file));
	void *buf = nullptr;
	// A file open for writing cannot be read whole.
	long wr = session::open("file", O_WRONLY);
	ASSERT_TRUE(wr >= 0);
	EXPECT_EQ(read_fd(file, 0, &buf, 64, nullptr), -ETXTBSY);
	EXPECT_EQ(kernel_read_file_from_fd(int(wr), 0, &buf, 64, nullptr, READING_POLICY), -EBADF);
	sys_close(unsigned(wr));
	task_work_run();
	EXPECT_EQ(atomic_read(&inode->i_writecount), 0);
	// Fewer bytes than the size said: -EIO, and the buffer made for it
	// is gone.
	ofs::find(2)->size = 4;
	EXPECT_EQ(read_fd(file, 0, &buf, 64, nullptr), -EIO);
	EXPECT_TRUE(buf == nullptr);
	ofs::find(2)->size = 11;
	// The denial is lifted after every outcome.
	EXPECT_EQ(atomic_read(&inode->i_writecount), 0);
	// By descriptor and by path.
	EXPECT_EQ(kernel_read_file_from_fd(int(file), 0, &buf, 64, nullptr, READING_POLICY), 11);
	vfree(buf);
	buf = nullptr;
	// By path from the initial task's root, set to the ofs root for the
	// while.  (The test image wraps the plain path form's open for the
	// unpacker's fake, so only this one reaches a real walk here.)
	struct path old_root;
	get_fs_root(init_task.fs, &old_root);
	set_fs_root(init_task.fs, &s.root);
	EXPECT_EQ(kernel_read_file_from_path_initns("/dir/../file", 0, &buf, 64, nullptr, READING_POLICY), 11);
	vfree(buf);
	set_fs_root(init_task.fs, &old_root);
	path_put(&old_root);
}
