/* Maps of files on a mount that forbids execution: a map asking to execute
 * is refused, a map that may not execute cannot be made executable later,
 * and the personality that makes readable maps executable adds nothing
 * there (while it still does on an ordinary mount). */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/mount.h>
#include <ovrin/personality.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define PAGE 4096
#define DIR_NAME "/noexec.d"
#define FILE_NAME DIR_NAME "/code"
#define PLAIN_NAME "/noexec_maps.code"

static long personality(unsigned long persona)
{
	return syscall1(__NR_personality, (long)persona);
}

/* A page of bytes at path; its descriptor (read and write), or -1. */
static int make_file(const char *path)
{
	static char page[PAGE];
	memset(page, 0x5a, sizeof page);
	long fd = sys_openat(AT_FDCWD, path, O_RDWR | O_CREAT | O_TRUNC, 0755);
	if (fd < 0 || sys_write((int)fd, page, PAGE) != PAGE)
		return -1;
	return (int)fd;
}

/* A ramfs mounted without execution on DIR_NAME, holding FILE_NAME. */
static int mount_noexec(void)
{
	sys_mkdirat(AT_FDCWD, DIR_NAME, 0755);
	if (sys_mount("none", DIR_NAME, "ramfs", MS_NOEXEC, 0))
		return -1;
	return make_file(FILE_NAME);
}

static void unmount_noexec(int fd)
{
	sys_close(fd);
	sys_unlinkat(AT_FDCWD, FILE_NAME, 0);
	syscall2(__NR_umount, (long)DIR_NAME, 0);
	sys_unlinkat(AT_FDCWD, DIR_NAME, AT_REMOVEDIR);
}

/* The permission letters /proc/self/maps shows for the map at addr
 * ("r-xp" and so on), or "" when it shows none. */
static const char *perms_of(long addr)
{
	static char maps[4096];
	static char perms[5];
	perms[0] = 0;
	if (!utest_mount_proc() || utest_read_file("/proc/self/maps", maps, sizeof maps) < 0)
		return perms;
	char start[16];
	unsigned int n = 0;
	for (int shift = 28; shift >= 0; shift -= 4)
		start[n++] = "0123456789abcdef"[(addr >> shift) & 0xf];
	start[n++] = '-';
	start[n] = 0;
	for (const char *line = maps; *line;) {
		if (!strncmp(line, start, n)) {
			const char *p = line + 18; /* "xxxxxxxx-yyyyyyyy " */
			memcpy(perms, p, 4);
			perms[4] = 0;
			break;
		}
		while (*line && *line != '\n')
			line++;
		if (*line)
			line++;
	}
	return perms;
}

UTEST(maps_asking_to_execute_are_refused)
{
	int fd = mount_noexec();
	UT_ASSERT(fd >= 0);
	static const struct {
		const char *what;
		int prot, flags;
		long want; /* 0: mapped */
	} cases[] = {
		{"private, read and execute", PROT_READ | PROT_EXEC, MAP_PRIVATE, -EPERM},
		{"shared, read and execute", PROT_READ | PROT_EXEC, MAP_SHARED, -EPERM},
		{"private, read", PROT_READ, MAP_PRIVATE, 0},
		{"shared, read and write", PROT_READ | PROT_WRITE, MAP_SHARED, 0},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		long r = sys_mmap2(0, PAGE, cases[i].prot, cases[i].flags, fd, 0);
		if (cases[i].want ? r != cases[i].want : sys_failed(r)) {
			utest_fail(__FILE__, __LINE__, cases[i].what, "mmap2 gave %ld, want %ld", r, cases[i].want);
			continue;
		}
		if (sys_failed(r))
			continue;
		/* Mapped without the right to execute: it can never gain it. */
		UT_EXPECT_EQ(sys_mprotect((void *)r, PAGE, PROT_READ | PROT_EXEC), -EACCES);
		UT_EXPECT_EQ(sys_mprotect((void *)r, PAGE, PROT_READ), 0);
		UT_EXPECT_EQ(*(volatile const unsigned char *)r, 0x5a);
		sys_munmap((void *)r, PAGE);
	}
	unmount_noexec(fd);
}

UTEST(read_implies_exec_adds_nothing_on_a_noexec_mount)
{
	int fd = mount_noexec();
	UT_ASSERT(fd >= 0);
	int plain = make_file(PLAIN_NAME);
	UT_ASSERT(plain >= 0);
	long old = personality(0xffffffff);
	UT_ASSERT(!sys_failed(old));
	UT_EXPECT(!sys_failed(personality((unsigned long)old | READ_IMPLIES_EXEC)));

	/* Readable is enough: the map works and stays without execution, and
	 * a protection change with reading asks for nothing it may not have. */
	long r = sys_mmap2(0, PAGE, PROT_READ, MAP_PRIVATE, fd, 0);
	UT_EXPECT(!sys_failed(r));
	if (!sys_failed(r)) {
		UT_EXPECT_STREQ(perms_of(r), "r--p");
		UT_EXPECT_EQ(sys_mprotect((void *)r, PAGE, PROT_READ), 0);
		UT_EXPECT_STREQ(perms_of(r), "r--p");
		UT_EXPECT_EQ(sys_mprotect((void *)r, PAGE, PROT_READ | PROT_EXEC), -EACCES);
		sys_munmap((void *)r, PAGE);
	}
	/* On an ordinary mount the same map is executable. */
	r = sys_mmap2(0, PAGE, PROT_READ, MAP_PRIVATE, plain, 0);
	UT_EXPECT(!sys_failed(r));
	if (!sys_failed(r)) {
		UT_EXPECT_STREQ(perms_of(r), "r-xp");
		sys_munmap((void *)r, PAGE);
	}

	personality((unsigned long)old);
	sys_close(plain);
	sys_unlinkat(AT_FDCWD, PLAIN_NAME, 0);
	unmount_noexec(fd);
}
