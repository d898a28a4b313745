/* Process 1 of the kexec boot test (never among the test programs /init
 * runs in turn): on the first boot it loads the kernel image /boot/Image
 * and the boot's own device tree, with "kexec_stage=1" in its command line
 * turned into "kexec_stage=2", as two segments, and starts them through
 * reboot's kexec command; on the second boot it says so and ends. */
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
	for (long i = 0; i + 13 <= dsize; i++)
		if (!memcmp(dtb + i, "kexec_stage=1", 13)) {
			dtb[i + 12] = '2';
			patched = 1;
		}
	if (!patched)
		return fail("no kexec_stage=1 in the device tree", 0);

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
