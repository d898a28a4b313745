/* kexec_load from user space: the boot right is checked first (nobody and
 * the root of a new user namespace are refused whatever they ask), then
 * the flags, the count and the segments; a good image loads and unloads,
 * and /sys/kernel tells which images are loaded.  The switch that turns
 * loading off for good comes last. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/kexec.h>
#include <ovrin/sched.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define RAM_DEST 0x01000000UL
#define PAGE 4096UL

static unsigned char image[2 * 4096] __attribute__((aligned(4096)));
static char text[256];

static long write_file(const char *path, const char *s)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, s, strlen(s));
	sys_close((int)fd);
	return r;
}

/* sysfs on /sys: mounted here, or by a program run before. */
static int mount_sys(void)
{
	sys_mkdirat(AT_FDCWD, "/sys", 0555);
	sys_mount("sysfs", "/sys", "sysfs", 0, 0);
	long fd = sys_openat(AT_FDCWD, "/sys/kernel/kexec_loaded", O_RDONLY, 0);
	if (sys_failed(fd))
		return 0;
	sys_close((int)fd);
	return 1;
}

/* The first line of a file, without its newline ("" on error). */
static const char *line(const char *path)
{
	long n = utest_read_file(path, text, sizeof text);
	if (n < 0)
		return "";
	char *nl = strchr(text, '\n');
	if (nl)
		*nl = 0;
	return text;
}

static struct kexec_segment seg(const void *buf, unsigned long bufsz, unsigned long mem, unsigned long memsz)
{
	struct kexec_segment s = {buf, bufsz, (const void *)mem, memsz};
	return s;
}

static int reap(long pid)
{
	int status = -1;
	sys_wait4((int)pid, &status, 0, 0);
	return status;
}

UTEST(kernel_facts_in_sys_kernel)
{
	UT_ASSERT(mount_sys());
	static const char *const files[] = {"fscaps",		"uevent_seqnum", "kexec_loaded", "kexec_crash_loaded",
					    "kexec_crash_size", "warn_count"};
	char path[64];
	for (unsigned int i = 0; i < sizeof files / sizeof files[0]; i++) {
		user_snprintf(path, sizeof path, "/sys/kernel/%s", files[i]);
		const char *l = line(path);
		/* One decimal number a line. */
		UT_EXPECT(l[0] >= '0' && l[0] <= '9');
	}
	/* The note's physical address and the buffer's size. */
	const char *v = line("/sys/kernel/vmcoreinfo");
	UT_EXPECT(!memcmp(v, "0x", 2));
	char *space = strchr(v, ' ');
	UT_ASSERT(space != 0);
	UT_EXPECT_STREQ(space + 1, "1024");
	/* The image's notes, the build identification among them. */
	static unsigned char notes[256];
	long n = utest_read_file("/sys/kernel/notes", (char *)notes, sizeof notes);
	UT_EXPECT(n >= 16);
	int gnu = 0;
	for (long i = 0; i + 4 <= n; i++)
		gnu |= !memcmp(notes + i, "GNU", 4);
	UT_EXPECT(gnu);
	/* Only kexec_crash_size can be written, and only by root. */
	UT_EXPECT_EQ(write_file("/sys/kernel/kexec_loaded", "1"), -EACCES);
}

UTEST(loading_needs_the_boot_right)
{
	static const int in_user_ns[] = {0, 1};
	for (unsigned int i = 0; i < 2; i++) {
		long pid = sys_fork();
		if (pid == 0) {
			if (in_user_ns[i] ? sys_unshare(CLONE_NEWUSER) : sys_setresuid(65534, 65534, 65534))
				sys_exit_group(1);
			struct kexec_segment s = seg(image, 100, RAM_DEST, PAGE);
			if (sys_kexec_load(RAM_DEST, 1, &s, 0) != -EPERM)
				sys_exit_group(2);
			/* Refused before anything else is looked at. */
			if (sys_kexec_load(RAM_DEST, 0, 0, 0) != -EPERM)
				sys_exit_group(3);
			if (sys_kexec_load(RAM_DEST, 17, (void *)0xfffff000, KEXEC_PRESERVE_CONTEXT) != -EPERM)
				sys_exit_group(4);
			if (sys_kexec_load(RAM_DEST, 1, &s, KEXEC_ON_CRASH) != -EPERM)
				sys_exit_group(5);
			sys_exit_group(0);
		}
		UT_ASSERT(pid > 0);
		UT_EXPECT_EQ(reap(pid), 0);
	}
}

UTEST(malformed_requests_are_refused)
{
	struct kexec_segment good = seg(image, 100, RAM_DEST, PAGE);
	static const struct {
		const char *row;
		unsigned long flags, n, entry;
		struct kexec_segment s[2];
		long ret;
	} rows[] = {
		{"flags 2", KEXEC_PRESERVE_CONTEXT, 1, RAM_DEST, {{image, 100, (const void *)RAM_DEST, PAGE}}, -EINVAL},
		{"architecture 3", 3 << 16, 1, RAM_DEST, {{image, 100, (const void *)RAM_DEST, PAGE}}, -EINVAL},
		{"an unaligned destination",
		 0,
		 1,
		 RAM_DEST,
		 {{image, 100, (const void *)(RAM_DEST + 1), PAGE}},
		 -EADDRNOTAVAIL},
		{"overlapping segments",
		 0,
		 2,
		 RAM_DEST,
		 {{image, 100, (const void *)RAM_DEST, 2 * PAGE}, {image, 100, (const void *)(RAM_DEST + PAGE), PAGE}},
		 -EINVAL},
		{"more data than memory", 0, 1, RAM_DEST, {{image, 0x2000, (const void *)RAM_DEST, 0x1000}}, -EINVAL},
		{"memory the board does not have",
		 0,
		 1,
		 0xe0000000,
		 {{image, 100, (const void *)0xe0000000, PAGE}},
		 -EINVAL},
		{"a buffer that faults",
		 0,
		 1,
		 RAM_DEST,
		 {{(const void *)0xfffff000, 100, (const void *)RAM_DEST, PAGE}},
		 -EFAULT},
		/* No crash region was reserved on this boot. */
		{"a crash image",
		 KEXEC_ON_CRASH,
		 1,
		 RAM_DEST,
		 {{image, 100, (const void *)RAM_DEST, PAGE}},
		 -EADDRNOTAVAIL},
	};
	UT_ASSERT(mount_sys());
	UT_ASSERT(sys_kexec_load(RAM_DEST, 1, &good, 0) == 0);
	UT_EXPECT_STREQ(line("/sys/kernel/kexec_loaded"), "1");
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		UT_EXPECT_EQ(sys_kexec_load(rows[i].entry, rows[i].n, rows[i].s, rows[i].flags), rows[i].ret);
		/* The image loaded before is still there. */
		UT_EXPECT_STREQ(line("/sys/kernel/kexec_loaded"), "1");
	}
	struct kexec_segment many[17];
	for (unsigned int i = 0; i < 17; i++)
		many[i] = seg(image, 0, RAM_DEST + i * PAGE, PAGE);
	UT_EXPECT_EQ(sys_kexec_load(RAM_DEST, 17, many, 0), -EINVAL);
	UT_EXPECT_EQ(sys_kexec_load(RAM_DEST, 1, (void *)0xfffff000, 0), -EFAULT);
	UT_EXPECT_STREQ(line("/sys/kernel/kexec_loaded"), "1");
	UT_EXPECT_STREQ(line("/sys/kernel/kexec_crash_loaded"), "0");
	/* Count 0 unloads. */
	UT_EXPECT_EQ(sys_kexec_load(0, 0, 0, 0), 0);
	UT_EXPECT_STREQ(line("/sys/kernel/kexec_loaded"), "0");
}

static unsigned long hex(const char *p)
{
	unsigned long v = 0;
	for (;; p++) {
		int d = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : -1;
		if (d < 0)
			return v;
		v = v * 16 + (unsigned long)d;
	}
}

static unsigned long decimal(const char *p)
{
	unsigned long v = 0;
	while (*p >= '0' && *p <= '9')
		v = v * 10 + (unsigned long)(*p++ - '0');
	return v;
}

static char iomem[4096];

/* The start of the named range in /proc/iomem, or 0. */
static unsigned long iomem_start(const char *name, unsigned long at_least)
{
	if (utest_read_file("/proc/iomem", iomem, sizeof iomem) < 0)
		return 0;
	for (char *l = iomem; *l;) {
		char *nl = strchr(l, '\n');
		if (nl)
			*nl = 0;
		char *p = l;
		while (*p == ' ')
			p++;
		char *colon = strchr(p, ':');
		unsigned long start = hex(p);
		if (colon && !strcmp(colon + 2, name) && start >= at_least)
			return start;
		if (!nl)
			break;
		l = nl + 1;
	}
	return 0;
}

/* Booted with "crashkernel=8M", the region is there; without, only the
 * refusals of a bad write can be seen. */
UTEST(the_crash_region_only_shrinks)
{
	const char *file = "/sys/kernel/kexec_crash_size";
	UT_ASSERT(mount_sys() && utest_mount_proc());
	unsigned long size = decimal(line(file));
	UT_EXPECT_EQ(write_file(file, "abc"), -EINVAL);
	UT_EXPECT_EQ(decimal(line(file)), size);
	char text[32];
	user_snprintf(text, sizeof text, "%lu", size + PAGE);
	UT_EXPECT_EQ(write_file(file, text), -EINVAL);
	if (!size)
		return;
	UT_EXPECT_EQ(size, 8UL << 20);
	unsigned long base = iomem_start("Crash kernel", 0);
	UT_ASSERT(base != 0);

	/* A crash image in the region: it cannot shrink under it. */
	struct kexec_segment s = seg(image, 100, base, PAGE);
	UT_EXPECT_EQ(sys_kexec_load(base, 1, &s, KEXEC_ON_CRASH), 0);
	UT_EXPECT_STREQ(line("/sys/kernel/kexec_crash_loaded"), "1");
	UT_EXPECT_EQ(write_file(file, "0x400000"), -ENOENT);
	/* Its entry and segments must lie inside the region. */
	UT_EXPECT_EQ(sys_kexec_load(base + size, 1, &s, KEXEC_ON_CRASH), -EADDRNOTAVAIL);
	UT_EXPECT_STREQ(line("/sys/kernel/kexec_crash_loaded"), "1");
	UT_EXPECT_EQ(sys_kexec_load(0, 0, 0, KEXEC_ON_CRASH), 0);
	UT_EXPECT_STREQ(line("/sys/kernel/kexec_crash_loaded"), "0");

	/* Half of it back to the system. */
	UT_EXPECT_EQ(write_file(file, "0x400000"), 8);
	UT_EXPECT_EQ(decimal(line(file)), 4UL << 20);
	UT_EXPECT_EQ(iomem_start("System RAM", base), base + (4UL << 20));
	UT_EXPECT_EQ(write_file(file, "4194304"), 7);
	UT_EXPECT_EQ(decimal(line(file)), 4UL << 20);
}

UTEST(the_off_switch_stays_off)
{
	UT_ASSERT(utest_mount_proc());
	const char *knob = "/proc/sys/kernel/kexec_load_disabled";
	UT_EXPECT_STREQ(line(knob), "0");
	UT_EXPECT_EQ(write_file(knob, "1\n"), 2);
	struct kexec_segment s = seg(image, 100, RAM_DEST, PAGE);
	UT_EXPECT_EQ(sys_kexec_load(RAM_DEST, 1, &s, 0), -EPERM);
	/* 1 is both bounds: it never goes back. */
	UT_EXPECT_EQ(write_file(knob, "0\n"), -EINVAL);
	UT_EXPECT_STREQ(line(knob), "1");
	UT_EXPECT_EQ(sys_kexec_load(0, 0, 0, 0), -EPERM);
}
