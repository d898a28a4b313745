/* tmpfs mounts: the options with their limits as statfs and /proc/mounts
 * show them, the options refused, the remounts that cannot shrink what is
 * in use, the inode limit on names, the directory sizes and the longest
 * symbolic link. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mount.h>
#include <ovrin/stat.h>
#include <ovrin/statfs.h>
#include <ovrin/unistd.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/tmpfs_t"
#define TMPFS_MAGIC 0x01021994

static char text[32768];

static const char *find(const char *hay, const char *needle)
{
	unsigned long n = strlen(needle);
	for (; *hay; hay++)
		if (!strncmp(hay, needle, n))
			return hay;
	return 0;
}

static long read_file(const char *path)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	/* A record file may come in several reads. */
	long n = 0, r;
	while (n < (long)sizeof text - 1 && (r = sys_read((int)fd, text + n, sizeof text - 1 - n)) > 0)
		n += r;
	sys_close((int)fd);
	text[n] = 0;
	return n;
}

/* The RAM pages the kernel counts, from MemTotal. */
static unsigned long ram_pages(void)
{
	if (read_file("/proc/meminfo") <= 0)
		return 0;
	const char *p = find(text, "MemTotal:");
	if (!p)
		return 0;
	p += 9;
	while (*p == ' ')
		p++;
	unsigned long kb = 0;
	while (*p >= '0' && *p <= '9')
		kb = kb * 10 + (unsigned long)(*p++ - '0');
	return kb / 4;
}

/* The options field of the mount at DIR in /proc/mounts. */
static const char *mount_options(void)
{
	static char opts[128];
	if (read_file("/proc/mounts") <= 0)
		return "";
	const char *p = find(text, " " DIR " tmpfs ");
	if (!p)
		return "";
	p += sizeof(" " DIR " tmpfs ") - 1;
	unsigned int i = 0;
	while (*p && *p != ' ' && i < sizeof opts - 1)
		opts[i++] = *p++;
	opts[i] = 0;
	return opts;
}

static long statfs(struct statfs64 *st)
{
	return syscall3(__NR_statfs64, (long)DIR, sizeof *st, (long)st);
}

static long mount(const char *opts, unsigned long flags)
{
	return sys_mount("none", DIR, "tmpfs", flags, opts);
}

static void umount(void)
{
	syscall2(__NR_umount, (long)DIR, 0);
}

static void setup(void)
{
	sys_mkdirat(AT_FDCWD, "/proc", 0555);
	sys_mount("proc", "/proc", "proc", 0, 0);
	sys_mkdirat(AT_FDCWD, DIR, 0755);
}

UTEST(options_and_what_they_set)
{
	setup();
	unsigned long ram = ram_pages();
	UT_ASSERT(ram > 0);
	static const struct {
		const char *opts;
		unsigned long blocks, files; /* ~0: the defaults */
		const char *shown;
		unsigned int mode;
	} cases[] = {
		{"", ~0UL, ~0UL, "rw,relatime", 01777},
		{"size=1k", 1, ~0UL, "rw,relatime,size=4k", 01777},
		{"nr_blocks=0,nr_inodes=0", 0, 0, "rw,relatime,size=0k,nr_inodes=0", 01777},
		{"nr_inodes=5,mode=41777", ~0UL, 5, "rw,relatime,nr_inodes=5", 01777},
		{"mode=700,uid=5,gid=6,huge=never,inode32", ~0UL, ~0UL, "rw,relatime,mode=700,uid=5,gid=6", 0700},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		const char *what = cases[i].opts;
		long r = mount(what, 0);
		if (r) {
			utest_fail(__FILE__, __LINE__, what, "mount gave %ld", r);
			continue;
		}
		struct statfs64 st;
		memset(&st, 0xa5, sizeof st);
		UT_EXPECT_EQ(statfs(&st), 0);
		UT_EXPECT_EQ(st.f_type, TMPFS_MAGIC);
		unsigned long blocks = cases[i].blocks == ~0UL ? ram / 2 : cases[i].blocks;
		unsigned long files = cases[i].files == ~0UL ? ram / 2 : cases[i].files;
		if (st.f_blocks != blocks || st.f_files != files)
			utest_fail(__FILE__, __LINE__, what, "%llu blocks, %llu files", st.f_blocks, st.f_files);
		const char *shown = mount_options();
		if (strcmp(shown, cases[i].shown))
			utest_fail(__FILE__, __LINE__, what, "shown as \"%s\"", shown);
		struct stat64 root;
		UT_EXPECT_EQ(sys_fstatat64(AT_FDCWD, DIR, &root, 0), 0);
		if ((root.st_mode & 07777) != cases[i].mode)
			utest_fail(__FILE__, __LINE__, what, "root mode %o", root.st_mode & 07777);
		umount();
	}

	/* A percentage of RAM, rounded up to pages. */
	UT_ASSERT(mount("size=10%", 0) == 0);
	struct statfs64 st;
	UT_EXPECT_EQ(statfs(&st), 0);
	UT_EXPECT_EQ(st.f_blocks, (10ULL * 4096 * ram / 100 + 4095) / 4096);
	umount();

	/* Refused, each with its line in the log, and nothing mounted. */
	static const char *const refused[] = {"size=10x",     "nr_inodes=1q", "huge=always",
					      "mpol=default", "inode64",      "nosuchoption"};
	for (unsigned int i = 0; i < sizeof refused / sizeof refused[0]; i++) {
		long r = mount(refused[i], 0);
		if (r != -EINVAL) {
			utest_fail(__FILE__, __LINE__, refused[i], "mount gave %ld", r);
			if (!r)
				umount();
		}
	}
	UT_EXPECT_STREQ(mount_options(), "");
}

/* A remount may not limit what was unlimited nor shrink below what is in
 * use; a refused one changes nothing. */
UTEST(remounts)
{
	setup();
	UT_ASSERT(mount("nr_blocks=0", 0) == 0);
	UT_EXPECT_EQ(mount("size=1M", MS_REMOUNT), -EINVAL);
	umount();

	UT_ASSERT(mount("nr_inodes=10,size=64k", 0) == 0);
	static const char *const names[] = {DIR "/a", DIR "/b", DIR "/c", DIR "/d", DIR "/e", DIR "/f"};
	for (unsigned int i = 0; i < 6; i++)
		UT_ASSERT(sys_mkdirat(AT_FDCWD, names[i], 0755) == 0);
	/* Seven in use with the root. */
	UT_EXPECT_EQ(mount("nr_inodes=5", MS_REMOUNT), -EINVAL);
	struct statfs64 st;
	UT_EXPECT_EQ(statfs(&st), 0);
	UT_EXPECT(st.f_files == 10 && st.f_ffree == 3);
	UT_EXPECT_EQ(mount("nr_inodes=7", MS_REMOUNT), 0);
	UT_EXPECT_EQ(statfs(&st), 0);
	UT_EXPECT(st.f_files == 7 && st.f_ffree == 0);
	UT_EXPECT_EQ(sys_mkdirat(AT_FDCWD, DIR "/g", 0755), -ENOSPC);
	/* A directory is 40 bytes and 20 more per name. */
	struct stat64 root;
	UT_EXPECT_EQ(sys_fstatat64(AT_FDCWD, DIR, &root, 0), 0);
	UT_EXPECT_EQ(root.st_size, 40 + 6 * 20);
	for (unsigned int i = 0; i < 6; i++)
		sys_unlinkat(AT_FDCWD, names[i], AT_REMOVEDIR);
	umount();
}

/* Every name costs an inode, except the first of an unnamed file. */
UTEST(the_inode_limit)
{
	setup();
	UT_ASSERT(mount("nr_inodes=3", 0) == 0);
	long tmp = sys_openat(AT_FDCWD, DIR, O_TMPFILE | O_RDWR, 0600);
	UT_ASSERT(tmp >= 0);
	UT_EXPECT_EQ(syscall5(__NR_linkat, tmp, (long)"", AT_FDCWD, (long)(DIR "/named"), AT_EMPTY_PATH), 0);
	long fd = sys_openat(AT_FDCWD, DIR "/f", O_RDWR | O_CREAT, 0600);
	UT_EXPECT(fd >= 0);
	if (fd >= 0)
		sys_close((int)fd);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, DIR "/g", O_RDWR | O_CREAT, 0600), -ENOSPC);
	UT_EXPECT_EQ(syscall5(__NR_linkat, AT_FDCWD, (long)(DIR "/f"), AT_FDCWD, (long)(DIR "/h"), 0), -ENOSPC);
	UT_EXPECT_EQ(syscall3(__NR_symlinkat, (long)"f", AT_FDCWD, (long)(DIR "/s")), -ENOSPC);
	/* A name that goes gives its inode back. */
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, DIR "/f", 0), 0);
	UT_EXPECT_EQ(syscall3(__NR_symlinkat, (long)"named", AT_FDCWD, (long)(DIR "/s")), 0);
	sys_close((int)tmp);
	sys_unlinkat(AT_FDCWD, DIR "/s", 0);
	sys_unlinkat(AT_FDCWD, DIR "/named", 0);
	umount();
}

UTEST(symbolic_link_lengths)
{
	static char target[4097];
	static char back[4100];
	setup();
	UT_ASSERT(mount("", 0) == 0);
	static const struct {
		unsigned int len;
		long result;
	} cases[] = {{127, 0}, {128, 0}, {4095, 0}, {4096, -ENAMETOOLONG}};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		memset(target, 'x', cases[i].len);
		target[cases[i].len] = 0;
		long r = syscall3(__NR_symlinkat, (long)target, AT_FDCWD, (long)(DIR "/l"));
		if (r != cases[i].result)
			utest_fail(__FILE__, __LINE__, "symlink", "%u bytes gave %ld", cases[i].len, r);
		if (r)
			continue;
		long n = syscall4(__NR_readlinkat, AT_FDCWD, (long)(DIR "/l"), (long)back, sizeof back);
		if (n != (long)cases[i].len || memcmp(back, target, cases[i].len))
			utest_fail(__FILE__, __LINE__, "readlink", "%u bytes read back as %ld", cases[i].len, n);
		sys_unlinkat(AT_FDCWD, DIR "/l", 0);
	}
	umount();
}

/* A copy between files that fills the instance: what fits, then -ENOSPC. */
UTEST(sendfile_into_a_full_instance)
{
	static char buf[20000];
	setup();
	UT_ASSERT(mount("size=8k", 0) == 0);
	int src = (int)syscall2(__NR_memfd_create, (long)"src", 0);
	UT_ASSERT(src >= 0);
	memset(buf, 'z', sizeof buf);
	UT_ASSERT(sys_pwrite64(src, buf, sizeof buf, 0) == (long)sizeof buf);
	long dst = sys_openat(AT_FDCWD, DIR "/x", O_WRONLY | O_CREAT, 0600);
	UT_ASSERT(dst >= 0);
	__s64 off = 0;
	UT_EXPECT_EQ(syscall4(__NR_sendfile64, dst, src, (long)&off, sizeof buf), 8192);
	UT_EXPECT_EQ(syscall4(__NR_sendfile64, dst, src, (long)&off, sizeof buf - 8192), -ENOSPC);
	sys_close((int)dst);
	sys_close(src);
	sys_unlinkat(AT_FDCWD, DIR "/x", 0);
	umount();
}

/* Writes of a buffered stream's sizes at unaligned places into a nearly
 * full instance: what fits, then -ENOSPC every time, never 0. */
UTEST(stream_writes_into_a_full_instance)
{
	static char buf[4096];
	setup();
	UT_ASSERT(mount("size=8k", 0) == 0);
	long fd = sys_openat(AT_FDCWD, DIR "/s", O_WRONLY | O_CREAT, 0600);
	UT_ASSERT(fd >= 0);
	memset(buf, 0, sizeof buf);
	UT_EXPECT_EQ(sys_write((int)fd, buf, 1000), 1000);
	UT_EXPECT_EQ(sys_write((int)fd, buf, 4096), 4096);
	UT_EXPECT_EQ(sys_write((int)fd, buf, 4096), 8192 - 5096);
	UT_EXPECT_EQ(sys_write((int)fd, buf, 4096), -ENOSPC);
	UT_EXPECT_EQ(sys_write((int)fd, buf, 1), -ENOSPC);
	UT_EXPECT_EQ(sys_close((int)fd), 0);
	sys_unlinkat(AT_FDCWD, DIR "/s", 0);
	umount();
}
