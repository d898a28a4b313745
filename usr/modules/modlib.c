/* The module test programs' shared helpers (modlib.h). */
#include "modlib.h"

#include <ovrin/capability.h>
#include <ovrin/stat.h>

static char image_buf[512 * 1024];
static char log_buf[256 * 1024];

void mods_setup(void)
{
	static int done;
	if (done)
		return;
	utest_mount_proc();
	sys_mkdirat(AT_FDCWD, "/sys", 0555);
	sys_mount("sysfs", "/sys", "sysfs", 0, 0);
	done = 1;
}

long mods_read_image(const char *path, const char **image)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (sys_failed(fd))
		return fd;
	long used = 0, n;
	while (used < (long)sizeof image_buf && (n = sys_read((int)fd, image_buf + used, sizeof image_buf - used)) > 0)
		used += n;
	sys_close((int)fd);
	*image = image_buf;
	return used;
}

long mods_init_module(const void *image, unsigned long len, const char *args)
{
	return syscall3(__NR_init_module, (long)image, (long)len, (long)args);
}

long mods_finit_module(int fd, const char *args, int flags)
{
	return syscall3(__NR_finit_module, fd, (long)args, flags);
}

long mods_delete_module(const char *name, unsigned int flags)
{
	return syscall2(__NR_delete_module, (long)name, (long)flags);
}

static void module_path(char *path, long size, const char *name)
{
	user_snprintf(path, size, MOD_DIR "%s.ko", name);
}

long mods_load(const char *name, const char *args)
{
	char path[96];
	const char *image;
	module_path(path, sizeof path, name);
	long len = mods_read_image(path, &image);
	if (len < 0)
		return len;
	return mods_init_module(image, (unsigned long)len, args);
}

long mods_fload(const char *name, const char *args, int flags)
{
	char path[96];
	module_path(path, sizeof path, name);
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = mods_finit_module((int)fd, args, flags);
	sys_close((int)fd);
	return r;
}

long mods_read(const char *path, char *buf, long size)
{
	return utest_read_file(path, buf, size);
}

long mods_write(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return r;
}

long mods_sys(const char *name, const char *file, char *buf, long size)
{
	char path[128];
	user_snprintf(path, sizeof path, "/sys/module/%s/%s", name, file);
	return mods_read(path, buf, size);
}

static char modules_text[8192];

/* The line of name in /proc/modules, or null. */
static const char *find_line(const char *name)
{
	if (mods_read("/proc/modules", modules_text, sizeof modules_text) < 0)
		return 0;
	long n = (long)strlen(name);
	for (const char *p = modules_text; *p;) {
		if (!strncmp(p, name, (unsigned long)n) && p[n] == ' ')
			return p;
		const char *nl = strchr(p, '\n');
		if (!nl)
			break;
		p = nl + 1;
	}
	return 0;
}

long mods_line(const char *name, char *buf, long size)
{
	const char *p = find_line(name);
	if (!p)
		return -ENOENT;
	long i = 0;
	while (p[i] && p[i] != '\n' && i < size - 1) {
		buf[i] = p[i];
		i++;
	}
	buf[i] = 0;
	/* " 0x" then the address: "ADDR". */
	char *addr = buf;
	while ((addr = strchr(addr, ' ')) && strncmp(addr, " 0x", 3))
		addr++;
	if (addr) {
		char *end = addr + 3;
		while ((*end >= '0' && *end <= '9') || (*end >= 'a' && *end <= 'f'))
			end++;
		char rest[128];
		user_snprintf(rest, sizeof rest, "%s", end);
		user_snprintf(addr, (unsigned long)(size - (addr - buf)), " ADDR%s", rest);
	}
	return 0;
}

unsigned long mods_address(const char *name)
{
	const char *p = find_line(name);
	if (!p)
		return 0;
	while ((p = strchr(p, ' ')) && strncmp(p, " 0x", 3))
		p++;
	if (!p)
		return 0;
	unsigned long v = 0;
	for (p += 3; (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'); p++)
		v = v * 16 + (unsigned long)(*p <= '9' ? *p - '0' : *p - 'a' + 10);
	return v;
}

int mods_contains(const char *s, const char *text)
{
	unsigned long n = strlen(text);
	for (; *s; s++)
		if (!strncmp(s, text, n))
			return 1;
	return 0;
}

/* The kernel log read whole (syslog(SYSLOG_ACTION_READ_ALL)) into log_buf:
 * its length or -1. */
static long read_log(void)
{
	long len = syscall3(__NR_syslog, 3, (long)log_buf, sizeof log_buf - 1);
	if (len < 0)
		return -1;
	log_buf[len] = 0;
	return len;
}

static int count_from(const char *s, const char *text)
{
	int count = 0;
	unsigned long n = strlen(text);
	for (; *s; s++)
		if (!strncmp(s, text, n))
			count++;
	return count;
}

int mods_log_count(const char *text)
{
	return read_log() < 0 ? -1 : count_from(log_buf, text);
}

int mods_log_mark(const char *mark)
{
	static int made;
	if (!made)
		made = syscall4(__NR_mknodat, AT_FDCWD, (long)"/kmsg-mods", S_IFCHR | 0600, (1 << 8) | 11) == 0;
	long fd = sys_openat(AT_FDCWD, "/kmsg-mods", O_WRONLY, 0);
	if (fd < 0)
		return -1;
	long r = sys_write((int)fd, mark, strlen(mark));
	sys_close((int)fd);
	return r == (long)strlen(mark) ? 0 : -1;
}

int mods_log_count_after(const char *mark, const char *text)
{
	if (read_log() < 0)
		return -1;
	const char *last = 0;
	unsigned long n = strlen(mark);
	for (const char *s = log_buf; *s; s++)
		if (!strncmp(s, mark, n))
			last = s + n;
	return last ? count_from(last, text) : -1;
}

const char *mods_last_taint(void)
{
	static char letters[18];
	if (mods_log_count("Tainted: ") < 1)
		return "";
	const char *last = 0;
	for (const char *s = log_buf; *s; s++)
		if (!strncmp(s, "Tainted: ", 9))
			last = s + 9;
	int i = 0;
	for (; i < 17 && last[i] && last[i] != '\n'; i++)
		letters[i] = last[i];
	letters[i] = 0;
	return letters;
}

long mods_vmalloc_used(void)
{
	static char info[4096];
	if (mods_read("/proc/meminfo", info, sizeof info) < 0)
		return -1;
	const char *p = info;
	while (*p && strncmp(p, "VmallocUsed:", 12))
		p++;
	if (!*p)
		return -1;
	p += 12;
	while (*p == ' ')
		p++;
	long v = 0;
	while (*p >= '0' && *p <= '9')
		v = v * 10 + (*p++ - '0');
	return v;
}

int mods_in_child(int (*fn)(void), int drop_uid)
{
	long pid = sys_fork();
	if (pid == 0) {
		if (drop_uid && sys_failed(sys_setresuid(1000, 1000, 1000)))
			sys_exit_group(100);
		struct __user_cap_header_struct hdr = {_OVRIN_CAPABILITY_VERSION_3, 0};
		struct __user_cap_data_struct data[2] = {{0, 0, 0}, {0, 0, 0}};
		if (sys_capset(&hdr, data))
			sys_exit_group(101);
		sys_exit_group(fn());
	}
	int status = -1;
	sys_wait4((int)pid, &status, 0, 0);
	return (status >> 8) & 0xff;
}
