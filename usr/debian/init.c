/* The first process of the Debian image.  It mounts the pseudo file systems
 * (proc, sysfs, devtmpfs, devpts on /dev/pts, and tmpfs on /tmp, /run and
 * /dev/shm where the kernel has it) and the ones a Debian system has
 * mounted at boot (securityfs, tracefs, debugfs, cgroup2, the BPF file
 * system and mqueue), names the host after /etc/hostname, brings the
 * loopback device "lo" up, opens ping sockets to every group (as
 * systemd's defaults do: the image's ping has neither the file
 * capability nor the set-uid bit, which an archive cannot carry), keeps
 * the kernel's TERM (the image's terminfo has the console's "ovrin"
 * entry), sets the clock to the image's
 * epoch when no clock set it after 2000 (ZIP archives, certificates and
 * test suites take a date before 1980 for a broken one), then starts a
 * login-free bash on the console's serial line in a session of its own, so
 * that the line is its controlling terminal (job control, ctrl-C), and
 * starts a new one whenever it ends.  Meanwhile it reaps every orphan the
 * system hands it.
 *
 * With words after its name ("rdinit=/init PROGRAM ARG..." on the kernel
 * command line), it runs that program once, the same way, and exits with
 * its status: the panic at process 1's end shows it as the exit code. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/if.h>
#include <ovrin/ioctl.h>
#include <ovrin/mount.h>
#include <ovrin/socket.h>
#include <ovrin/sockios.h>
#include <ovrin/time.h>
#include <ovrin/unistd.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>

#define CONSOLE "/dev/ttyS0"
#define MAX_ENV 32

static void mount_fs(const char *type, const char *target, unsigned long flags, const char *data, int needed)
{
	long r = sys_mount(type, target, type, flags, data);
	/* A kernel without the file system (tmpfs, say) leaves the folder as
	 * it is; a devtmpfs the kernel mounted itself is busy. */
	if (r == -ENODEV || (r == -EBUSY && !needed))
		return;
	if (sys_failed(r))
		user_printf("init: cannot mount %s on %s: %ld\n", type, target, r);
}

/* What Debian's init mounts under /sys and /dev besides the basics: the
 * security modules' files (aa-status reads AppArmor's there), tracing,
 * debugging, the unified control-group hierarchy, pinned BPF objects
 * (root's alone) and POSIX message queues. */
static void mount_debian_extras(void)
{
	static const struct {
		const char *type, *target, *data;
	} extras[] = {
		{"securityfs", "/sys/kernel/security", 0}, {"tracefs", "/sys/kernel/tracing", 0},
		{"debugfs", "/sys/kernel/debug", 0},	   {"cgroup2", "/sys/fs/cgroup", 0},
		{"bpf", "/sys/fs/bpf", "mode=700"},	   {"mqueue", "/dev/mqueue", 0},
	};
	sys_mkdirat(AT_FDCWD, "/dev/mqueue", 01777);
	for (unsigned int i = 0; i < sizeof extras / sizeof extras[0]; i++)
		mount_fs(extras[i].type, extras[i].target, MS_NOSUID | MS_NODEV | MS_NOEXEC, extras[i].data, 1);
}

/* Every group may open ping sockets ("0 2147483647"), so that ping works
 * for a user without the raw-socket right. */
static void open_ping_sockets(void)
{
	static const char range[] = "0 2147483647\n";
	long fd = sys_openat(AT_FDCWD, "/proc/sys/net/ipv4/ping_group_range", O_WRONLY, 0);
	long r = fd;
	if (!sys_failed(fd)) {
		r = sys_write((int)fd, range, sizeof range - 1);
		sys_close((int)fd);
	}
	if (sys_failed(r))
		user_printf("init: cannot open ping sockets to every group: %ld\n", r);
}

static void set_hostname(void)
{
	char name[65];
	long n = 0;
	long fd = sys_openat(AT_FDCWD, "/etc/hostname", O_RDONLY, 0);
	if (!sys_failed(fd)) {
		n = sys_read((int)fd, name, sizeof name - 1);
		sys_close((int)fd);
	}
	if (sys_failed(n))
		n = 0;
	name[n] = 0;
	char *end = strchr(name, '\n');
	if (end)
		*end = 0;
	if (!name[0])
		strcpy(name, "debian");
	long r = syscall2(__NR_sethostname, (long)name, (long)strlen(name));
	if (sys_failed(r))
		user_printf("init: cannot set the host name: %ld\n", r);
}

/* "lo" up, as "ip link set lo up" would: programs reach 127.0.0.1. */
static void loopback_up(void)
{
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	if (sys_failed(fd))
		return;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	strcpy(ifr.ifr_name, "lo");
	long r = sys_ioctl((int)fd, SIOCGIFFLAGS, (unsigned long)&ifr);
	if (!sys_failed(r) && !(ifr.ifr_flags & IFF_UP)) {
		ifr.ifr_flags |= IFF_UP;
		r = sys_ioctl((int)fd, SIOCSIFFLAGS, (unsigned long)&ifr);
	}
	if (sys_failed(r))
		user_printf("init: cannot bring lo up: %ld\n", r);
	sys_close((int)fd);
}

/* 2025-01-01T00:00:00Z: a fixed date, so that two boots of the image see
 * the same clock. */
#define IMAGE_EPOCH 1735689600L
#define YEAR_2000 946684800L

static void clock_after_2000(void)
{
	struct __kernel_timespec ts = {0, 0};
	if (sys_failed(sys_clock_gettime(CLOCK_REALTIME, &ts)) || ts.tv_sec >= YEAR_2000)
		return;
	ts.tv_sec = IMAGE_EPOCH;
	ts.tv_nsec = 0;
	long r = syscall2(__NR_clock_settime, CLOCK_REALTIME, (long)&ts);
	if (sys_failed(r))
		user_printf("init: cannot set the clock: %ld\n", r);
}

static const char *env_get(char **envp, const char *key)
{
	__kernel_size_t len = strlen(key);
	for (; *envp; envp++)
		if (!strncmp(*envp, key, len) && (*envp)[len] == '=')
			return *envp + len + 1;
	return 0;
}

/* The environment of the shells: the kernel's (its TERM, "ovrin", which
 * the image's terminfo describes) with a root's home and search path. */
static char *env[MAX_ENV + 1];

static void make_env(char **envp)
{
	static char term[64];
	const char *t = env_get(envp, "TERM");
	int n = 0;
	if (!t)
		t = "ovrin";
	user_snprintf(term, sizeof term, "TERM=%s", t);
	env[n++] = (char *)"HOME=/root";
	env[n++] = (char *)"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
	env[n++] = (char *)"SHELL=/bin/bash";
	env[n++] = (char *)"USER=root";
	env[n++] = (char *)"LOGNAME=root";
	env[n++] = (char *)"PS1=\\u@\\h:\\w\\$ ";
	env[n++] = term;
	for (; *envp && n < MAX_ENV; envp++)
		if (strncmp(*envp, "HOME=", 5) && strncmp(*envp, "TERM=", 5))
			env[n++] = *envp;
	env[n] = 0;
}

/* A child in a session of its own, the console its controlling terminal
 * and its standard files, running argv. */
static long spawn(char **argv)
{
	long pid = sys_fork();
	if (pid != 0)
		return pid;
	syscall0(__NR_setsid);
	long fd = sys_openat(AT_FDCWD, CONSOLE, O_RDWR, 0);
	if (sys_failed(fd))
		fd = sys_openat(AT_FDCWD, "/dev/console", O_RDWR, 0);
	if (!sys_failed(fd)) {
		sys_ioctl((int)fd, TIOCSCTTY, 0);
		for (int i = 0; i < 3; i++)
			if (fd != i)
				sys_dup2((int)fd, i);
		if (fd > 2)
			sys_close((int)fd);
	}
	sys_chdir(env_get(env, "HOME"));
	long r = sys_execve(argv[0], argv, env);
	user_printf("init: cannot run %s: %ld\n", argv[0], r);
	sys_exit_group(127);
	return 0;
}

/* Waits until the child pid ends, reaping every other child on the way;
 * returns its wait status. */
static int wait_for(long pid)
{
	for (;;) {
		int status = 0;
		long w = sys_wait4(-1, &status, 0, 0);
		if (w == pid)
			return status;
		if (w == -ECHILD)
			return 0x7f00;
	}
}

static long now_seconds(void)
{
	struct __kernel_timespec ts = {0, 0};
	sys_clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long)ts.tv_sec;
}

int main(int argc, char **argv, char **envp)
{
	sys_mkdirat(AT_FDCWD, "/dev", 0755);
	mount_fs("proc", "/proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, 0, 1);
	mount_fs("sysfs", "/sys", MS_NOSUID | MS_NODEV | MS_NOEXEC, 0, 1);
	mount_fs("devtmpfs", "/dev", MS_NOSUID, "mode=0755", 0);
	/* Pseudo terminals (script, ssh-like programs): the 0620 of a
	 * terminal's group, and /dev/ptmx open to everyone. */
	sys_mkdirat(AT_FDCWD, "/dev/pts", 0755);
	mount_fs("devpts", "/dev/pts", MS_NOSUID | MS_NOEXEC, "gid=5,mode=620,ptmxmode=666", 0);
	mount_fs("tmpfs", "/tmp", MS_NOSUID | MS_NODEV, "mode=1777", 0);
	mount_fs("tmpfs", "/run", MS_NOSUID | MS_NODEV, "mode=0755", 0);
	sys_mkdirat(AT_FDCWD, "/dev/shm", 01777);
	mount_fs("tmpfs", "/dev/shm", MS_NOSUID | MS_NODEV, "mode=1777", 0);
	mount_debian_extras();
	set_hostname();
	loopback_up();
	open_ping_sockets();
	clock_after_2000();
	make_env(envp);

	if (argc > 1) {
		int status = wait_for(spawn(argv + 1));
		return (status & 0x7f) ? 128 + (status & 0x7f) : (status >> 8) & 0xff;
	}
	char *shell[] = {(char *)"/bin/bash", (char *)"-i", 0};
	for (;;) {
		long started = now_seconds();
		long pid = spawn(shell);
		if (sys_failed(pid)) {
			user_printf("init: cannot start a shell: %ld\n", pid);
		} else {
			wait_for(pid);
			if (now_seconds() - started >= 1)
				continue;
		}
		/* A shell that ends at once would start again at once: pause. */
		struct __kernel_timespec second = {1, 0};
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &second, 0);
	}
}
