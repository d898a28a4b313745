/* File handles of tmpfs files: the size a handle needs, a handle opened
 * again as the same file whatever its name has become, stale handles of
 * files that are gone, directories, crafted handles, and the capability
 * that opening by handle needs. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/fhandle.h>
#include <ovrin/mman.h>
#include <ovrin/sched.h>
#include <ovrin/stat.h>
#include <ovrin/statfs.h>
#include <ovrin/unistd.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/fhandle_t"
#define OTHER "/fhandle_o"
#define TMPFS_MAGIC 0x01021994
#define FILEID_INO32_GEN 1
#define FILEID_INVALID 255
#define FILL 0xa5a5a5a5u

/* A file_handle with room for the largest body. */
struct handle {
	__u32 handle_bytes;
	int handle_type;
	__u32 words[MAX_HANDLE_SZ / 4];
};
_Static_assert(__builtin_offsetof(struct handle, words) == __builtin_offsetof(struct file_handle, f_handle),
	       "handle layout");

static long name_to_handle(int dfd, const char *path, struct handle *h, int *mnt_id, int flags)
{
	return syscall5(__NR_name_to_handle_at, dfd, __SC(path), __SC(h), __SC(mnt_id), flags);
}

static long open_by_handle(int mfd, const void *h, int flags)
{
	return syscall3(__NR_open_by_handle_at, mfd, __SC(h), flags);
}

/* The handle of path below DIR, with all the room there is. */
static long handle_of(const char *path, struct handle *h)
{
	int mnt_id;
	memset(h, 0xa5, sizeof *h);
	h->handle_bytes = MAX_HANDLE_SZ;
	return name_to_handle(AT_FDCWD, path, h, &mnt_id, 0);
}

static int mounted(void)
{
	static int done;
	if (!done) {
		sys_mkdirat(AT_FDCWD, DIR, 0755);
		sys_mkdirat(AT_FDCWD, OTHER, 0755);
		done = sys_mount("none", DIR, "tmpfs", 0, 0) == 0 && sys_mount("none", OTHER, "tmpfs", 0, 0) == 0;
	}
	return done;
}

static int open_dir(const char *path)
{
	return (int)sys_openat(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, 0);
}

static long make_file(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDWR | O_CREAT | O_TRUNC, 0644);
	if (fd >= 0 && text)
		sys_write((int)fd, text, strlen(text));
	return fd;
}

static unsigned long long ino_of(int fd)
{
	struct stat64 st;
	return sys_fstatat64(fd, "", &st, AT_EMPTY_PATH) ? 0 : st.st_ino;
}

static unsigned long long ino_at(const char *path)
{
	struct stat64 st;
	return sys_fstatat64(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) ? 0 : st.st_ino;
}

static long reap(long pid)
{
	int status = -1;
	sys_wait4((int)pid, &status, 0, 0);
	return status;
}

UTEST(a_handle_that_does_not_fit_reports_its_size)
{
	UT_ASSERT(mounted());
	long fd = make_file(DIR "/sized", 0);
	UT_ASSERT(fd >= 0);
	sys_close((int)fd);
	static const struct {
		unsigned int room;
		long want;
	} cases[] = {
		{0, -EOVERFLOW}, {4, -EOVERFLOW}, {8, -EOVERFLOW}, {11, -EOVERFLOW},
		{12, 0},	 {13, 0},	  {128, 0},	   {129, -EINVAL},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		struct handle h;
		memset(&h, 0xa5, sizeof h);
		h.handle_bytes = cases[i].room;
		int mnt_id = -1;
		long r = name_to_handle(AT_FDCWD, DIR "/sized", &h, &mnt_id, 0);
		if (r != cases[i].want) {
			utest_fail(__FILE__, __LINE__, "name_to_handle_at", "room %u: %ld", cases[i].room, r);
			continue;
		}
		if (r == -EINVAL)
			continue;
		/* Three words either way; a failure says so in the header
		 * alone and writes no body. */
		UT_EXPECT_EQ(h.handle_bytes, 12);
		UT_EXPECT(mnt_id > 0);
		if (r) {
			UT_EXPECT_EQ(h.handle_type, FILEID_INVALID);
			UT_EXPECT_EQ(h.words[0], FILL);
		} else {
			UT_EXPECT_EQ(h.handle_type, FILEID_INO32_GEN);
			UT_EXPECT_EQ(h.words[1], ino_at(DIR "/sized"));
			UT_EXPECT_EQ(h.words[2], 0);
			UT_EXPECT_EQ(h.words[3], FILL);
		}
	}
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, DIR "/sized", 0), 0);
}

UTEST(a_handle_reopens_the_same_file_under_its_new_name)
{
	UT_ASSERT(mounted());
	long fd = make_file(DIR "/kept", "what the file holds");
	UT_ASSERT(fd >= 0);
	unsigned long long ino = ino_of((int)fd);
	sys_close((int)fd);
	struct handle h;
	UT_ASSERT(handle_of(DIR "/kept", &h) == 0);
	UT_ASSERT(syscall4(__NR_renameat, AT_FDCWD, __SC(DIR "/kept"), AT_FDCWD, __SC(DIR "/moved")) == 0);

	int mfd = open_dir(DIR);
	UT_ASSERT(mfd >= 0);
	long back = open_by_handle(mfd, &h, O_RDWR);
	UT_ASSERT(back >= 0);
	UT_EXPECT_EQ(ino_of((int)back), ino);
	char buf[32] = {0};
	UT_EXPECT_EQ(sys_read((int)back, buf, sizeof buf), 19);
	UT_EXPECT_STREQ(buf, "what the file holds");
	/* One file: what is written through the handle's descriptor is
	 * read by name. */
	UT_EXPECT_EQ(sys_pwrite64((int)back, "W", 1, 0), 1);
	/* A file found by handle is dirtied and synced like any other. */
	UT_EXPECT_EQ(syscall0(__NR_sync), 0);
	sys_close((int)back);
	fd = sys_openat(AT_FDCWD, DIR "/moved", O_RDONLY, 0);
	UT_EXPECT_EQ(sys_read((int)fd, buf, 4), 4);
	UT_EXPECT_EQ(buf[0], 'W');
	sys_close((int)fd);

	/* The mount of the working directory, when no descriptor names one. */
	UT_ASSERT(sys_chdir(DIR) == 0);
	back = open_by_handle(AT_FDCWD, &h, O_RDONLY);
	UT_EXPECT(back >= 0);
	UT_EXPECT_EQ(ino_of((int)back), ino);
	sys_close((int)back);
	UT_ASSERT(sys_chdir("/") == 0);
	sys_close(mfd);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, DIR "/moved", 0), 0);
}

/* An unlinked file stays reachable while something holds it open, and its
 * handle goes stale once it is gone; a handle only decodes on its own
 * instance. */
UTEST(handles_of_files_that_are_gone_or_elsewhere_are_stale)
{
	UT_ASSERT(mounted());
	long fd = make_file(DIR "/doomed", "x");
	UT_ASSERT(fd >= 0);
	struct handle h;
	UT_ASSERT(handle_of(DIR "/doomed", &h) == 0);
	int mfd = open_dir(DIR), other = open_dir(OTHER), proc = -1;
	UT_ASSERT(mfd >= 0 && other >= 0);
	if (utest_mount_proc())
		proc = open_dir("/proc");

	UT_EXPECT_EQ(open_by_handle(other, &h, O_RDONLY), -ESTALE);
	if (proc >= 0)
		UT_EXPECT_EQ(open_by_handle(proc, &h, O_RDONLY), -ESTALE);

	UT_ASSERT(sys_unlinkat(AT_FDCWD, DIR "/doomed", 0) == 0);
	long back = open_by_handle(mfd, &h, O_RDONLY);
	UT_EXPECT(back >= 0);
	UT_EXPECT_EQ(ino_of((int)back), ino_of((int)fd));
	sys_close((int)back);
	sys_close((int)fd);
	UT_EXPECT_EQ(open_by_handle(mfd, &h, O_RDONLY), -ESTALE);

	/* A file made since does not answer for it. */
	fd = make_file(DIR "/doomed", 0);
	UT_EXPECT_EQ(open_by_handle(mfd, &h, O_RDONLY), -ESTALE);
	sys_close((int)fd);
	sys_unlinkat(AT_FDCWD, DIR "/doomed", 0);
	sys_close(mfd);
	sys_close(other);
	if (proc >= 0)
		sys_close(proc);
}

UTEST(a_directory_handle_opens_the_directory_in_its_place)
{
	UT_ASSERT(mounted());
	UT_ASSERT(sys_mkdirat(AT_FDCWD, DIR "/d", 0755) == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, DIR "/d/e", 0755) == 0);
	long fd = make_file(DIR "/d/e/f", 0);
	UT_ASSERT(fd >= 0);
	sys_close((int)fd);
	int mfd = open_dir(DIR);
	UT_ASSERT(mfd >= 0);

	static const char *const dirs[] = {DIR "/d/e", DIR "/d", DIR};
	for (unsigned int i = 0; i < sizeof dirs / sizeof dirs[0]; i++) {
		struct handle h;
		if (handle_of(dirs[i], &h)) {
			utest_fail(__FILE__, __LINE__, dirs[i], "no handle");
			continue;
		}
		long back = open_by_handle(mfd, &h, O_RDONLY | O_DIRECTORY);
		if (back < 0) {
			utest_fail(__FILE__, __LINE__, dirs[i], "open_by_handle_at gave %ld", back);
			continue;
		}
		UT_EXPECT_EQ(ino_of((int)back), ino_at(dirs[i]));
		if (i == 0) {
			/* Reached below its parent: names resolve on both
			 * sides of it. */
			UT_EXPECT_EQ(sys_fstatat64((int)back, "f", &(struct stat64){0}, 0), 0);
			long up = sys_openat((int)back, "..", O_RDONLY | O_DIRECTORY, 0);
			UT_EXPECT_EQ(ino_of((int)up), ino_at(DIR "/d"));
			sys_close((int)up);
		}
		sys_close((int)back);
	}
	sys_close(mfd);
	sys_unlinkat(AT_FDCWD, DIR "/d/e/f", 0);
	sys_unlinkat(AT_FDCWD, DIR "/d/e", AT_REMOVEDIR);
	sys_unlinkat(AT_FDCWD, DIR "/d", AT_REMOVEDIR);
}

/* Whatever a handle holds, it is refused with an error or opens the one
 * file it names; tmpfs has one form of handle and reads its three words
 * whatever type the caller claims. */
UTEST(crafted_handles)
{
	UT_ASSERT(mounted());
	long fd = make_file(DIR "/target", 0);
	UT_ASSERT(fd >= 0);
	unsigned long long ino = ino_of((int)fd);
	sys_close((int)fd);
	struct handle good;
	UT_ASSERT(handle_of(DIR "/target", &good) == 0);
	int mfd = open_dir(DIR);
	UT_ASSERT(mfd >= 0);

	enum { KEEP, ZERO, ONES };
	static const struct {
		const char *what;
		unsigned int bytes;
		int type;
		int body;		 /* KEEP: the good words, ZERO or ONES */
		unsigned int word, xor_; /* then words[word] ^= xor_ */
		long want;
	} cases[] = {
		{"no bytes", 0, 1, KEEP, 0, 0, -EINVAL},
		{"too long", 129, 1, KEEP, 0, 0, -EINVAL},
		{"two words", 8, 1, KEEP, 0, 0, -ESTALE},
		{"one word", 4, 1, KEEP, 0, 0, -ESTALE},
		{"two words and a byte", 9, 1, KEEP, 0, 0, -ESTALE},
		{"another generation", 12, 1, KEEP, 0, 1, -ESTALE},
		{"another number", 12, 1, KEEP, 1, 0x100, -ESTALE},
		{"a high half", 12, 1, KEEP, 2, 1, -ESTALE},
		{"zeros", 12, 1, ZERO, 0, 0, -ESTALE},
		{"ones", 128, 1, ONES, 0, 0, -ESTALE},
		{"ones, invalid type", 12, FILEID_INVALID, ONES, 0, 0, -ESTALE},
		{"zeros, negative type", 12, -22, ZERO, 0, 0, -ESTALE},
		{"another type", 12, 2, KEEP, 0, 0, 0},
		{"trailing words", 128, 1, KEEP, 20, 0x5a5a, 0},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		struct handle h = good;
		if (cases[i].body != KEEP)
			memset(h.words, cases[i].body == ZERO ? 0 : 0xff, sizeof h.words);
		h.words[cases[i].word] ^= cases[i].xor_;
		h.handle_bytes = cases[i].bytes;
		h.handle_type = cases[i].type;
		long r = open_by_handle(mfd, &h, O_RDONLY);
		if (cases[i].want == 0 && r >= 0) {
			if (ino_of((int)r) != ino)
				utest_fail(__FILE__, __LINE__, cases[i].what, "opened another file");
			sys_close((int)r);
		} else if (r != cases[i].want) {
			utest_fail(__FILE__, __LINE__, cases[i].what, "%ld", r);
			if (r >= 0)
				sys_close((int)r);
		}
	}

	/* A header whose body runs into an unmapped page. */
	char *page = (char *)sys_mmap2(0, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(!sys_failed((long)page));
	UT_ASSERT(sys_munmap(page + 4096, 4096) == 0);
	struct handle *edge = (struct handle *)(page + 4096 - 16);
	memcpy(edge, &good, 16);
	UT_EXPECT_EQ(open_by_handle(mfd, edge, O_RDONLY), -EFAULT);
	UT_EXPECT_EQ(open_by_handle(mfd, page + 4096, O_RDONLY), -EFAULT);
	sys_munmap(page, 4096);
	sys_close(mfd);
	sys_unlinkat(AT_FDCWD, DIR "/target", 0);
}

/* Anyone may ask for a handle, but opening one bypasses the directories'
 * permissions: that needs the capability in the initial namespace, which
 * neither an ordinary user nor the root of a new user namespace has. */
UTEST(opening_by_handle_needs_the_capability)
{
	UT_ASSERT(mounted());
	long fd = make_file(DIR "/guarded", 0);
	UT_ASSERT(fd >= 0);
	sys_close((int)fd);
	int mfd = open_dir(DIR);
	UT_ASSERT(mfd >= 0);
	static const int in_user_ns[] = {0, 1};
	for (unsigned int i = 0; i < 2; i++) {
		long pid = sys_fork();
		if (pid == 0) {
			if (in_user_ns[i] ? sys_unshare(CLONE_NEWUSER) : sys_setresuid(1000, 1000, 1000))
				sys_exit_group(1);
			struct handle h;
			if (handle_of(DIR "/guarded", &h))
				sys_exit_group(2);
			if (open_by_handle(mfd, &h, O_RDONLY) != -EPERM)
				sys_exit_group(3);
			/* Refused before the handle is read. */
			if (open_by_handle(mfd, 0, O_RDONLY) != -EPERM)
				sys_exit_group(4);
			sys_exit_group(0);
		}
		UT_ASSERT(pid > 0);
		UT_EXPECT_EQ(reap(pid), 0);
	}
	sys_close(mfd);
	sys_unlinkat(AT_FDCWD, DIR "/guarded", 0);
}

/* The root file system is a tmpfs: its files, this program among them,
 * have handles. */
UTEST(files_of_the_root_have_handles)
{
	struct statfs64 st;
	UT_ASSERT(syscall3(__NR_statfs64, __SC("/"), sizeof st, __SC(&st)) == 0);
	UT_ASSERT(st.f_type == TMPFS_MAGIC);
	struct handle h;
	UT_ASSERT(handle_of("/bin/fhandle", &h) == 0);
	int root = open_dir("/");
	long back = open_by_handle(root, &h, O_RDONLY);
	UT_EXPECT(back >= 0);
	UT_EXPECT_EQ(ino_of((int)back), ino_at("/bin/fhandle"));
	sys_close((int)back);
	sys_close(root);
}
