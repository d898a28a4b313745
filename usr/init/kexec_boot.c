/* Process 1 of the kexec boot tests (never among the test programs /init
 * runs in turn): on the first boot it loads the kernel image /boot/Image
 * and the boot's own device tree, with "kexec_stage=1" in its command line
 * turned into "kexec_stage=2", as two segments, and starts them through
 * reboot's kexec command; on the second boot it says so and ends.  With
 * "kexec_crash" on the command line the two go into the crash region as a
 * crash image instead, its tree's "Xmem=" becoming "mem=" (the region
 * alone is the crash kernel's memory), and process 1 ends: the panic
 * enters the crash kernel. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/kexec.h>
#include <ovrin/reboot.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>

#define KERNEL_AT 0x00008000UL
#define DTB_AT 0x07f00000UL

static unsigned char kernel[8 << 20] __attribute__((aligned(4096)));
static unsigned char dtb[64 << 10] __attribute__((aligned(4096)));
static char cmdline[1024];

static int contains(const char *s, const char *word)
{
	__kernel_size_t n = strlen(word);
	for (; *s; s++)
		if (!memcmp(s, word, n))
			return 1;
	return 0;
}

static long slurp(const char *path, void *buf, long size)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (sys_failed(fd))
		return fd;
	long total = 0;
	for (;;) {
		long n = sys_read((int)fd, (char *)buf + total, (__kernel_size_t)(size - total));
		if (n <= 0) {
			sys_close((int)fd);
			return n < 0 ? n : total;
		}
		total += n;
		if (total == size) {
			sys_close((int)fd);
			return -EFBIG;
		}
	}
}

static int fail(const char *what, long r)
{
	user_printf("kexec_boot: %s: %ld\n", what, r);
	return 1;
}

/* The start of the crash region, from /proc/iomem ("%08x-%08x : Crash kernel"). */
static unsigned long crash_base(void)
{
	static char iomem[4096];
	long n = slurp("/proc/iomem", iomem, sizeof iomem - 1);
	if (n < 0)
		return 0;
	for (char *l = iomem; *l; l++) {
		if (memcmp(l, ": Crash kernel", 14))
			continue;
		while (l > iomem && l[-1] != '\n')
			l--;
		while (*l == ' ')
			l++;
		unsigned long v = 0;
		for (; (*l >= '0' && *l <= '9') || (*l >= 'a' && *l <= 'f'); l++)
			v = v * 16 + (unsigned long)(*l <= '9' ? *l - '0' : *l - 'a' + 10);
		return v;
	}
	return 0;
}

static int load_crash(long ksize, long dsize)
{
	unsigned long base = crash_base();
	if (!base)
		return fail("no crash region", 0);
	struct kexec_segment seg[2] = {
		{kernel, (__kernel_size_t)ksize, (const void *)(base + KERNEL_AT),
		 ((__kernel_size_t)ksize + 4095) & ~4095u},
		{dtb, (__kernel_size_t)dsize, (const void *)(base + (15 << 20)),
		 ((__kernel_size_t)dsize + 4095) & ~4095u},
	};
	long r = sys_kexec_load(base + KERNEL_AT, 2, seg, KEXEC_ON_CRASH);
	if (r)
		return fail("kexec_load", r);
	user_printf("kexec_boot: crash kernel loaded at 0x%lx, ending process 1\n", base);
	return 0;
}

int main(void)
{
	sys_mkdirat(AT_FDCWD, "/proc", 0555);
	sys_mkdirat(AT_FDCWD, "/sys", 0555);
	sys_mount("proc", "/proc", "proc", 0, 0);
	sys_mount("sysfs", "/sys", "sysfs", 0, 0);
	long n = slurp("/proc/cmdline", cmdline, sizeof cmdline - 1);
	if (n < 0)
		return fail("/proc/cmdline", n);
	if (contains(cmdline, "kexec_stage=2")) {
		user_printf("kexec_boot: the second kernel reached /init\n");
		return 0;
	}
	long ksize = slurp("/boot/Image", kernel, sizeof kernel);
	if (ksize < 0)
		return fail("/boot/Image", ksize);
	long dsize = slurp("/sys/firmware/fdt", dtb, sizeof dtb);
	if (dsize < 0)
		return fail("/sys/firmware/fdt", dsize);
	int patched = 0;
	for (long i = 0; i + 13 <= dsize; i++) {
		if (!memcmp(dtb + i, "kexec_stage=1", 13)) {
			dtb[i + 12] = '2';
			patched = 1;
		}
		if (!memcmp(dtb + i, " Xmem=", 6))
			dtb[i + 1] = ' ';
	}
	if (!patched)
		return fail("no kexec_stage=1 in the device tree", 0);
	if (contains(cmdline, "kexec_crash"))
		return load_crash(ksize, dsize);

	struct kexec_segment seg[2] = {
		{kernel, (__kernel_size_t)ksize, (const void *)KERNEL_AT, ((__kernel_size_t)ksize + 4095) & ~4095u},
		{dtb, (__kernel_size_t)dsize, (const void *)DTB_AT, ((__kernel_size_t)dsize + 4095) & ~4095u},
	};
	long r = sys_kexec_load(KERNEL_AT, 2, seg, KEXEC_ARCH_ARM);
	if (r)
		return fail("kexec_load", r);
	user_printf("kexec_boot: loaded %ld + %ld bytes, starting the new kernel\n", ksize, dsize);
	r = sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_KEXEC, 0);
	/* Only a refusal comes back. */
	return fail("reboot", r);
}
