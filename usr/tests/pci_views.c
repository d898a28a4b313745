/* A PCI function as programs see it: its sysfs files (configuration space
 * by privilege, the control files, the BAR files and their mappings), its
 * /proc/bus/pci file and the pciconfig calls, and what each refuses to a
 * caller without the rights.  Runs on the board with the PCIe link up: the
 * root port at 00:01.0 and the test endpoint at 01:00.0 (BAR0 4 KiB of
 * registers, BAR4 256 bytes of ports, both starting with the endpoint's
 * identification word; +0x4 of BAR0 a scratch register). */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define SYS "/pv"
#define DEV SYS "/bus/pci/devices/0000:01:00.0/"
#define PORT SYS "/bus/pci/devices/0000:00:01.0/"
#define PROC "/proc/bus/pci/01/00.0"
#define DRIVER SYS "/bus/pci/drivers/pci-test-endpoint/"
#define VENDOR 0xc0de
#define DEVICE 0x0066

#define PCIIOC_CONTROLLER 0x50434900
#define PCIIOC_MMAP_IS_MEM 0x50434902

static long pciconfig_read(unsigned long bus, unsigned long dfn, unsigned long off, unsigned long len, void *buf)
{
	return syscall5(__NR_pciconfig_read, bus, dfn, off, len, __SC(buf));
}

static long pciconfig_write(unsigned long bus, unsigned long dfn, unsigned long off, unsigned long len, void *buf)
{
	return syscall5(__NR_pciconfig_write, bus, dfn, off, len, __SC(buf));
}

/* Whether the endpoint is there: the cases pass without looking where the
 * PCIe link is down (the run of every program in one boot). */
static int ready(void)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, SYS, 0755);
		mounted = sys_mount("sysfs", SYS, "sysfs", 0, 0) == 0 && utest_mount_proc() ? 1 : -1;
	}
	if (mounted < 0)
		return 0;
	long fd = sys_openat(AT_FDCWD, DEV "vendor", O_RDONLY, 0);
	if (fd < 0)
		return 0;
	sys_close((int)fd);
	return 1;
}

static long read_at(const char *path, void *buf, unsigned long len, long long pos)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_pread64((int)fd, buf, len, pos);
	sys_close((int)fd);
	return n;
}

static long write_file(const char *path, const char *text, unsigned long len)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, text, len);
	sys_close((int)fd);
	return n;
}

#define WRITE(path, text) write_file(path, text, sizeof text - 1)

static int contains(const char *text, const char *part)
{
	unsigned long n = strlen(part);
	for (; *text; text++)
		if (!strncmp(text, part, n))
			return 1;
	return 0;
}

static unsigned int le32(const unsigned char *p)
{
	return p[0] | p[1] << 8 | p[2] << 16 | (unsigned int)p[3] << 24;
}

UTEST(identity_files_show_the_endpoint)
{
	if (!ready())
		return;
	static const struct {
		const char *file, *text;
	} rows[] = {
		{DEV "vendor", "0xc0de\n"},
		{DEV "device", "0x0066\n"},
		{DEV "class", "0xff0000\n"},
		{DEV "modalias", "pci:v0000C0DEd00000066sv0000C0DEsd00000066bcFFsc00i00\n"},
		{DEV "local_cpulist", "0\n"},
		{PORT "secondary_bus_number", "1\n"},
		{PORT "subordinate_bus_number", "1\n"},
	};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		char buf[128];
		UT_EXPECT(utest_read_file(rows[i].file, buf, sizeof buf) > 0);
		UT_EXPECT_STREQ(buf, rows[i].text);
	}
	/* Per-kind files: bus numbers only on bridges, no VGA file on either. */
	char buf[16];
	UT_EXPECT_EQ(utest_read_file(DEV "secondary_bus_number", buf, sizeof buf), -ENOENT);
	UT_EXPECT_EQ(utest_read_file(DEV "boot_vga", buf, sizeof buf), -ENOENT);
	UT_EXPECT(utest_read_file(DEV "current_link_width", buf, sizeof buf) > 0);
	/* Seven resource lines for a function, the windows too for a bridge. */
	static char res[1024];
	UT_EXPECT_EQ(utest_read_file(DEV "resource", res, sizeof res), 7 * 57);
	UT_EXPECT_EQ(utest_read_file(PORT "resource", res, sizeof res), 11 * 57);
}

UTEST(config_reads_follow_the_openers_right)
{
	if (!ready())
		return;
	static unsigned char full[4096];
	long size = read_at(DEV "config", full, sizeof full, 0);
	UT_EXPECT(size == 256 || size == 4096);
	UT_EXPECT_EQ(full[0] | full[1] << 8, VENDOR);
	UT_EXPECT_EQ(full[2] | full[3] << 8, DEVICE);
	/* Odd starts: a byte, then a word, then what is left. */
	static const struct {
		long long pos;
		unsigned long len;
		long got;
	} rows[] = {{1, 3, 3}, {3, 6, 6}, {2, 7, 7}, {250, 16, -1}, {0, 0, 0}};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		unsigned char part[16];
		long want = rows[i].got < 0 ? size - rows[i].pos : rows[i].got;
		if (want > (long)rows[i].len)
			want = (long)rows[i].len;
		UT_EXPECT_EQ(read_at(DEV "config", part, rows[i].len, rows[i].pos), want);
		UT_EXPECT(!memcmp(part, full + rows[i].pos, (unsigned long)want));
	}
	UT_EXPECT_EQ(read_at(DEV "config", full, 4, size), 0);
}

static void unprivileged_views(int who, void *arg)
{
	(void)who;
	(void)arg;
	unsigned char buf[256];
	/* Only the standard header without the administration right, whoever
	 * may open the file, and however much was asked. */
	UT_EXPECT_EQ(read_at(DEV "config", buf, sizeof buf, 0), 64);
	UT_EXPECT_EQ(read_at(DEV "config", buf, 4, 62), 2);
	UT_EXPECT_EQ(read_at(DEV "config", buf, 4, 64), 0);
	UT_EXPECT_EQ(read_at(PROC, buf, sizeof buf, 0), 64);
	UT_EXPECT_EQ(read_at(PROC, buf, 4, 62), 2);

	unsigned int word = 0x5a5a5a5a;
	UT_EXPECT_EQ(pciconfig_read(1, 0, 0, 4, &word), -EPERM);
	UT_EXPECT_EQ(word, 0xffffffffu);
	unsigned short half = 0;
	UT_EXPECT_EQ(pciconfig_write(1, 0, 0x3c, 2, &half), -EPERM);
	/* The modes keep writers and BAR users out. */
	static const char *const closed[] = {DEV "enable", DEV "msi_bus",   DEV "reset", PORT "reset_subordinate",
					     DEV "config", DEV "resource0", PROC};
	for (unsigned int i = 0; i < sizeof closed / sizeof closed[0]; i++)
		UT_EXPECT_EQ(write_file(closed[i], "1", 1), -EACCES);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, DEV "resource4", O_RDONLY, 0), -EACCES);
	/* Mapping through /proc needs the raw I/O right. */
	long fd = sys_openat(AT_FDCWD, PROC, O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_ioctl((int)fd, PCIIOC_MMAP_IS_MEM, 0), 0);
	UT_EXPECT_EQ(sys_mmap2(0, 4096, PROT_READ, MAP_SHARED, (int)fd, 0), -EPERM);
	sys_close((int)fd);
}

UTEST(refusals_without_the_rights)
{
	if (!ready())
		return;
	utest_unprivileged(UTEST_UNPRIVILEGED, unprivileged_views, 0);
}

UTEST(proc_files_name_the_functions)
{
	if (!ready())
		return;
	static char text[1024];
	UT_EXPECT(utest_read_file("/proc/bus/pci/devices", text, sizeof text) > 0);
	/* "bus devfn<TAB>vendor device<TAB>irq..." per function, the driver last. */
	UT_EXPECT(contains(text, "0008\t"));
	UT_EXPECT(contains(text, "0100\tc0de0066\t"));
	UT_EXPECT(contains(text, "\tpci-test-endpoint\n"));

	unsigned char buf[8];
	UT_EXPECT_EQ(read_at("/proc/bus/pci/00/01.0", buf, 2, 0), 2);
	UT_EXPECT_EQ(read_at(PROC, buf, 4, 0), 4);
	UT_EXPECT_EQ(le32(buf), DEVICE << 16 | VENDOR);

	long fd = sys_openat(AT_FDCWD, PROC, O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_ioctl((int)fd, PCIIOC_CONTROLLER, 0), 0);
	UT_EXPECT_EQ(sys_ioctl((int)fd, 0x50434901, 0), -EINVAL);
	long long pos = -1;
	UT_EXPECT_EQ(sys_llseek((int)fd, 0, &pos, SEEK_END), 0);
	UT_EXPECT(pos == 256 || pos == 4096);
	sys_close((int)fd);
}

UTEST(proc_positions_past_4_gib_are_past_the_end)
{
	if (!ready())
		return;
	/* 4 GiB + k is not position k. */
	static const long long positions[] = {0x100000000LL, 0x100000000LL + 8, 0x7fffffff00000000LL};
	for (unsigned int i = 0; i < sizeof positions / sizeof positions[0]; i++) {
		unsigned char buf[8] = {0};
		UT_EXPECT_EQ(read_at(PROC, buf, 4, positions[i]), 0);
		UT_EXPECT_EQ(le32(buf), 0);
	}
	long fd = sys_openat(AT_FDCWD, PROC, O_RDWR, 0);
	UT_ASSERT(fd >= 0);
	unsigned char value[2] = {0x5a, 0};
	UT_EXPECT_EQ(sys_pwrite64((int)fd, value, 1, 0x100000000LL + 0x3c), 0);
	sys_close((int)fd);
}

UTEST(pciconfig_read_errors_and_results)
{
	if (!ready())
		return;
	static const struct {
		unsigned long bus, dfn, off, len;
		long ret;
		unsigned int after; /* what the 4-byte buffer then holds */
	} rows[] = {
		{1, 0, 0, 4, 0, DEVICE << 16 | VENDOR},	       {1, 0, 2, 2, 0, 0x5a5a0000 | DEVICE},
		{1, 0, 0, 1, 0, 0x5a5a5a00 | (VENDOR & 0xff)}, {1, 0, 0, 3, -EINVAL, 0x5a5a5a5a},
		{0x55, 0, 0, 4, -ENODEV, 0xffffffff},	       {1, 8, 0, 2, -ENODEV, 0x5a5affff},
		{0x55, 0, 0, 7, -ENODEV, 0x5a5a5a5a},
	};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		unsigned int buf = 0x5a5a5a5a;
		UT_EXPECT_EQ(pciconfig_read(rows[i].bus, rows[i].dfn, rows[i].off, rows[i].len, &buf), rows[i].ret);
		UT_EXPECT_EQ(buf, rows[i].after);
	}
	UT_EXPECT_EQ(pciconfig_read(1, 0, 0, 4, (void *)16), -EFAULT);
	/* A write reaches the register: the Interrupt Line byte round-trips. */
	unsigned char line = 0, probe = 0x5b, back = 0;
	UT_ASSERT(pciconfig_read(1, 0, 0x3c, 1, &line) == 0);
	UT_EXPECT_EQ(pciconfig_write(1, 0, 0x3c, 1, &probe), 0);
	UT_EXPECT_EQ(pciconfig_read(1, 0, 0x3c, 1, &back), 0);
	UT_EXPECT_EQ(back, 0x5b);
	UT_EXPECT_EQ(pciconfig_write(1, 0, 0x3c, 1, &line), 0);
	UT_EXPECT_EQ(pciconfig_write(1, 0, 0x3c, 3, &line), -EINVAL);
	UT_EXPECT_EQ(pciconfig_write(0x55, 0, 0x3c, 1, &line), -ENODEV);
	UT_EXPECT_EQ(pciconfig_write(1, 0, 0x3c, 1, (void *)16), -EFAULT);
}

static volatile unsigned int *map_bar0(const char *path, unsigned long pgoff, long *err)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDWR, 0);
	if (fd < 0) {
		*err = fd;
		return 0;
	}
	long addr = sys_mmap2(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, (int)fd, pgoff);
	sys_close((int)fd);
	*err = sys_failed(addr) ? addr : 0;
	return sys_failed(addr) ? 0 : (volatile unsigned int *)addr;
}

/* The function without its driver, decoding through "enable" (1), or back
 * with its driver (0). */
static int unbound(int on)
{
	if (on)
		return WRITE(DRIVER "unbind", "0000:01:00.0") == 12 && WRITE(DEV "enable", "1") == 1;
	return WRITE(DEV "enable", "0") == 1 && WRITE(DRIVER "bind", "0000:01:00.0") == 12;
}

UTEST(bar_files_map_and_reach_ports)
{
	if (!ready())
		return;
	long err;
	/* A driver's claimed registers are not for mapping. */
	UT_EXPECT(!map_bar0(DEV "resource0", 0, &err));
	UT_EXPECT_EQ(err, -EINVAL);
	UT_ASSERT(unbound(1));
	volatile unsigned int *regs = map_bar0(DEV "resource0", 0, &err);
	UT_EXPECT(regs);
	if (!regs) {
		unbound(0);
		return;
	}
	unsigned int id = regs[0];
	regs[1] = 0x1234abcd;
	UT_EXPECT_EQ(regs[1], 0x1234abcd);
	/* The same word through the I/O BAR's file, whose accesses are 1, 2
	 * or 4 bytes inside the BAR. */
	unsigned char buf[8];
	UT_EXPECT_EQ(read_at(DEV "resource4", buf, 4, 0), 4);
	UT_EXPECT_EQ(le32(buf), id);
	UT_EXPECT_EQ(read_at(DEV "resource4", buf, 3, 0), -EINVAL);
	UT_EXPECT_EQ(read_at(DEV "resource4", buf, 4, 252), 4);
	UT_EXPECT_EQ(read_at(DEV "resource4", buf, 1, 256), 0);

	/* The function's reset clears the scratch register. */
	UT_EXPECT_EQ(WRITE(DEV "reset", "2"), -EINVAL);
	UT_EXPECT_EQ(WRITE(DEV "reset", "x"), -EINVAL);
	UT_EXPECT_EQ(regs[1], 0x1234abcd);
	UT_EXPECT_EQ(WRITE(DEV "reset", "1"), 1);
	UT_EXPECT_EQ(regs[1], 0);
	UT_EXPECT_EQ(regs[0], id);
	sys_munmap((void *)regs, 4096);

	/* Whole pages inside the BAR only; the I/O BAR maps not at all. */
	UT_EXPECT(!map_bar0(DEV "resource0", 1, &err));
	UT_EXPECT_EQ(err, -EINVAL);
	UT_EXPECT(!map_bar0(DEV "resource4", 0, &err));
	UT_EXPECT(err == -EINVAL || err == -ENODEV);
	UT_EXPECT(unbound(0));
}

UTEST(proc_maps_after_the_memory_ioctl)
{
	if (!ready())
		return;
	/* The page offset is the BAR's bus address in pages. */
	static char res[1024];
	UT_ASSERT(utest_read_file(DEV "resource", res, sizeof res) > 0);
	unsigned long long start = 0;
	for (const char *p = res + 2; *p != ' '; p++)
		start = start * 16 + (unsigned)(*p <= '9' ? *p - '0' : *p - 'a' + 10);
	long fd = sys_openat(AT_FDCWD, PROC, O_RDWR, 0);
	UT_ASSERT(fd >= 0);
	unsigned long pgoff = (unsigned long)(start >> 12);
	UT_EXPECT_EQ(sys_mmap2(0, 4096, PROT_READ, MAP_SHARED, (int)fd, pgoff), -EINVAL);
	UT_EXPECT_EQ(sys_ioctl((int)fd, PCIIOC_MMAP_IS_MEM, 0), 0);
	long addr = sys_mmap2(0, 4096, PROT_READ, MAP_SHARED, (int)fd, pgoff);
	UT_ASSERT(!sys_failed(addr));
	unsigned char buf[4];
	UT_EXPECT_EQ(read_at(DEV "resource4", buf, 4, 0), 4);
	UT_EXPECT_EQ(*(volatile unsigned int *)addr, le32(buf));
	sys_munmap((void *)addr, 4096);
	/* No memory BAR holds page 0. */
	UT_EXPECT_EQ(sys_mmap2(0, 4096, PROT_READ, MAP_SHARED, (int)fd, 0), -ENODEV);
	sys_close((int)fd);
}

UTEST(control_files_check_their_input)
{
	if (!ready())
		return;
	char buf[64];
	/* A bound driver keeps enable as it is. */
	UT_EXPECT_EQ(WRITE(DEV "enable", "0"), -EBUSY);
	UT_EXPECT_EQ(WRITE(DEV "enable", "bad"), -EINVAL);

	UT_EXPECT_EQ(WRITE(DEV "driver_override", "nosuch\n"), 7);
	UT_EXPECT(utest_read_file(DEV "driver_override", buf, sizeof buf) > 0);
	UT_EXPECT_STREQ(buf, "nosuch\n");
	static char big[4095];
	memset(big, 'a', sizeof big);
	UT_EXPECT_EQ(write_file(DEV "driver_override", big, sizeof big), -EINVAL);
	UT_EXPECT(utest_read_file(DEV "driver_override", buf, sizeof buf) > 0);
	UT_EXPECT_STREQ(buf, "nosuch\n");
	UT_EXPECT_EQ(WRITE(DEV "driver_override", "\n"), 1);
	UT_EXPECT(utest_read_file(DEV "driver_override", buf, sizeof buf) > 0);
	UT_EXPECT_STREQ(buf, "(null)\n");

	UT_EXPECT_EQ(WRITE(DEV "broken_parity_status", "7"), 1);
	UT_EXPECT(utest_read_file(DEV "broken_parity_status", buf, sizeof buf) > 0);
	UT_EXPECT_STREQ(buf, "1\n");
	UT_EXPECT_EQ(WRITE(DEV "broken_parity_status", "z"), -EINVAL);
	UT_EXPECT_EQ(WRITE(DEV "broken_parity_status", "0"), 1);

	/* Without its driver the function can be disabled once, not twice. */
	UT_ASSERT(WRITE(DRIVER "unbind", "0000:01:00.0") == 12);
	UT_EXPECT(utest_read_file(DEV "enable", buf, sizeof buf) > 0);
	if (strcmp(buf, "0\n"))
		UT_EXPECT_EQ(WRITE(DEV "enable", "0"), 1);
	UT_EXPECT_EQ(WRITE(DEV "enable", "0"), -EIO);
	UT_EXPECT_EQ(WRITE(DEV "enable", "1"), 1);
	UT_EXPECT(utest_read_file(DEV "enable", buf, sizeof buf) > 0);
	UT_EXPECT_STREQ(buf, "1\n");
	UT_EXPECT_EQ(WRITE(DEV "enable", "0"), 1);
	UT_EXPECT_EQ(WRITE(DEV "enable", "0"), -EIO);
	UT_EXPECT_EQ(WRITE(DRIVER "bind", "0000:01:00.0"), 12);
	UT_EXPECT_EQ(WRITE(DEV "enable", "1"), -EBUSY);
}

UTEST(rom_reads_once_enabled_and_ends_with_its_image)
{
	if (!ready())
		return;
	static unsigned char rom[0x10000];
	UT_EXPECT_EQ(read_at(DEV "rom", rom, 4, 0), -EINVAL);
	UT_ASSERT(WRITE(DEV "rom", "1") == 1);
	/* The file spans the 64 KiB BAR; the reads end with the 32 KiB image. */
	long fd = sys_openat(AT_FDCWD, DEV "rom", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	long total = 0, n;
	while ((n = sys_read((int)fd, rom + total, sizeof rom - (unsigned long)total)) > 0)
		total += n;
	sys_close((int)fd);
	UT_EXPECT_EQ(n, 0);
	UT_EXPECT_EQ(total, 0x8000);
	UT_EXPECT_EQ(rom[0] | rom[1] << 8, 0xaa55);
	UT_EXPECT(!memcmp(rom + 0x1c, "PCIR", 4));
	UT_EXPECT_EQ(rom[0x7fff], (unsigned char)(0x7fff * 13 + 7));
	UT_EXPECT_EQ(read_at(DEV "rom", rom, 16, 0x7ff8), 8);
	UT_EXPECT_EQ(read_at(DEV "rom", rom, 16, 0x8000), 0);
	/* Decoding is off again between reads. */
	unsigned int bar = 0;
	UT_EXPECT_EQ(pciconfig_read(1, 0, 0x30, 4, &bar), 0);
	UT_EXPECT(bar != 0);
	UT_EXPECT_EQ(bar & 1, 0);
	UT_EXPECT_EQ(WRITE(DEV "rom", "0\n"), 2);
	UT_EXPECT_EQ(read_at(DEV "rom", rom, 4, 0), -EINVAL);
}

UTEST(vpd_reads_up_to_its_end_tag_and_writes_whole_dwords)
{
	if (!ready())
		return;
	static unsigned char vpd[64];
	/* The tags measure 20 bytes: identifier "Ovrin", SN "12345", end. */
	UT_EXPECT_EQ(read_at(DEV "vpd", vpd, sizeof vpd, 0), 20);
	UT_EXPECT(!memcmp(vpd + 3, "Ovrin", 5));
	UT_EXPECT(!memcmp(vpd + 11, "SN\00512345\x78", 9));
	/* A read across dwords keeps its bytes in place. */
	UT_EXPECT_EQ(read_at(DEV "vpd", vpd, 10, 6), 10);
	UT_EXPECT(!memcmp(vpd,
			  "in\x90\x08\x00SN\x05"
			  "12",
			  10));
	UT_EXPECT_EQ(read_at(DEV "vpd", vpd, 4, 21), 0);

	long fd = sys_openat(AT_FDCWD, DEV "vpd", O_RDWR, 0);
	UT_ASSERT(fd >= 0);
	static const struct {
		long long pos;
		unsigned long len;
		long ret;
	} rows[] = {{12, 3, -EINVAL}, {14, 4, -EINVAL}, {20, 4, -EINVAL}, {12, 4, 4}};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++)
		UT_EXPECT_EQ(sys_pwrite64((int)fd, "N\005ab", rows[i].len, rows[i].pos), rows[i].ret);
	UT_EXPECT_EQ(sys_pread64((int)fd, vpd, 5, 14), 5);
	UT_EXPECT(!memcmp(vpd, "ab345", 5));
	UT_EXPECT_EQ(sys_pwrite64((int)fd, "N\00512", 4, 12), 4);
	sys_close((int)fd);
}
