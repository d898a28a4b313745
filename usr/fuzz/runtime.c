/* A worker's world (runtime.h): the scratch tree and control group each
 * worker gets fresh, the fixed layout, the signals and alarm that keep
 * blocking calls short, and the phases' identities, on the environment
 * its set-up gives back first (environment.c). */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/mount.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/stat.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>

#include "ops_internal.h"
#include "policy.h"
#include "env_internal.h"
#include "runtime.h"

/* ---- the scratch tree ---- */

/* Whether path, a mount point as /proc/self/mountinfo writes it (a
 * space, a tab, a newline and a backslash as \ooo), is dir or below it.
 * The escapes are undone in place. */
static int mount_point_in(char *path, const char *dir)
{
	char *to = path;
	for (const char *at = path; *at; to++)
		if (at[0] == '\\' && at[1] >= '0' && at[1] <= '3' && at[2] >= '0' && at[2] <= '7' && at[3] >= '0' &&
		    at[3] <= '7') {
			*to = (char)((at[1] - '0') << 6 | (at[2] - '0') << 3 | (at[3] - '0'));
			at += 4;
		} else {
			*to = *at++;
		}
	*to = 0;
	__kernel_size_t n = strlen(dir);
	return !strncmp(path, dir, n) && (path[n] == 0 || path[n] == '/');
}

/* The mount point of a line of /proc/self/mountinfo, its fifth field
 * (id, parent, device, root, mount point, ...), ended in place. */
static char *mount_point_of(char *line)
{
	char *field = line;
	for (int i = 0; i < 4; i++) {
		field = strchr(field, ' ');
		if (!field)
			return 0;
		field++;
	}
	char *end = strchr(field, ' ');
	if (end)
		*end = 0;
	return field;
}

/* Detaches what is mounted at dir, and with below what is mounted below
 * it: a generation's mounts in its tree outlive it, and a walk that
 * removes the tree entry by entry would go into them (a proc or a debugfs
 * there is more to walk than a worker's set-up may take, a directory
 * bound from outside loses its files).  Detaching a mount takes the
 * mounts below it along; one it covered comes within reach, and the next
 * pass takes it. */
static void detach_mounts(const char *dir, int below)
{
	static char buf[4096];
	for (int pass = 0; pass < 16; pass++) {
		long fd = sys_openat(AT_FDCWD, "/proc/self/mountinfo", O_RDONLY | O_CLOEXEC, 0);
		if (fd < 0)
			return;
		unsigned int detached = 0;
		__kernel_size_t len = 0;
		long n;
		while ((n = sys_read((int)fd, buf + len, sizeof buf - 1 - len)) > 0 || n == -EINTR) {
			if (n < 0)
				continue;
			len += (__kernel_size_t)n;
			buf[len] = 0;
			char *line = buf, *end;
			while ((end = strchr(line, '\n'))) {
				*end = 0;
				char *point = mount_point_of(line);
				if (point && mount_point_in(point, dir) && (below || !strcmp(point, dir)))
					for (int top = 0; top < 64; top++, detached++) {
						/* Out of its peer group first: a copy of a
						 * shared tree taken off would take the
						 * system's mounts (proc, sysfs, /tmp) along. */
						sys_mount(0, point, 0, MS_REC | MS_PRIVATE, 0);
						if (syscall2(__NR_umount, __SC(point), MNT_DETACH | UMOUNT_NOFOLLOW))
							break;
					}
				line = end + 1;
			}
			len -= (__kernel_size_t)(line - buf);
			memmove(buf, line, len);
			/* A line longer than the buffer names no mount point of ours. */
			if (len == sizeof buf - 1)
				len = 0;
		}
		sys_close((int)fd);
		if (!detached)
			return;
	}
}

/* Removes a tree on the file system of its top (dev): a mount the
 * detach could not take off is left, not walked. */
static void remove_entries(int dirfd, const char *name, __u64 dev, int depth)
{
	long fd = sys_openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
	if (fd >= 0) {
		struct stat64 st;
		static char buf[8][1024];
		long n;
		if (depth < 8 && !sys_fstat64((int)fd, &st) && st.st_dev == dev)
			while ((n = sys_getdents64((int)fd, (struct dirent64 *)buf[depth], sizeof buf[depth])) > 0) {
				for (long at = 0; at < n;) {
					/* d_ino(8) d_off(8) d_reclen(2) d_type(1) d_name */
					unsigned short reclen;
					memcpy(&reclen, buf[depth] + at + 16, 2);
					const char *entry = buf[depth] + at + 19;
					if (strcmp(entry, ".") && strcmp(entry, ".."))
						remove_entries((int)fd, entry, dev, depth + 1);
					if (!reclen)
						break;
					at += reclen;
				}
			}
		sys_close((int)fd);
	}
	if (syscall3(__NR_unlinkat, dirfd, __SC(name), AT_REMOVEDIR))
		syscall3(__NR_unlinkat, dirfd, __SC(name), 0);
}

/* Removes a tree and what is mounted in it. */
static void remove_tree(const char *path)
{
	detach_mounts(path, 1);
	struct stat64 st;
	if (!sys_fstatat64(AT_FDCWD, path, &st, 0x100 /* AT_SYMLINK_NOFOLLOW */))
		remove_entries(AT_FDCWD, path, st.st_dev, 0);
}

static void make_file(const char *name, __u32 size, int sparse)
{
	long fd = sys_openat(AT_FDCWD, name, O_CREAT | O_RDWR | O_TRUNC, 0666);
	if (fd < 0)
		return;
	if (sparse) {
		syscall4(__NR_ftruncate64, fd, 0, __SC(size), 0);
	} else {
		char chunk[256];
		for (unsigned int i = 0; i < sizeof chunk; i++)
			chunk[i] = (char)('a' + i % 26);
		for (__u32 done = 0; done < size; done += sizeof chunk)
			sys_write((int)fd, chunk, size - done < sizeof chunk ? size - done : sizeof chunk);
	}
	sys_close((int)fd);
}

/* chown -R of the worker's directory, for the unprivileged phases. */
static void give_tree(int dirfd, const char *name, unsigned int id, int depth)
{
	syscall5(__NR_fchownat, dirfd, __SC(name), id, id, 0x100 /* AT_SYMLINK_NOFOLLOW */);
	if (depth > 4)
		return;
	long fd = sys_openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
	if (fd < 0)
		return;
	static char buf[6][1024];
	long n;
	while ((n = sys_getdents64((int)fd, (struct dirent64 *)buf[depth], sizeof buf[depth])) > 0)
		for (long at = 0; at < n;) {
			unsigned short reclen;
			memcpy(&reclen, buf[depth] + at + 16, 2);
			const char *entry = buf[depth] + at + 19;
			if (strcmp(entry, ".") && strcmp(entry, ".."))
				give_tree((int)fd, entry, id, depth + 1);
			if (!reclen)
				break;
			at += reclen;
		}
	sys_close((int)fd);
}

static long scratch_make(unsigned int worker, unsigned int owner)
{
	char dir[48];
	user_snprintf(dir, sizeof dir, "%s/w%u", FZ_SCRATCH, worker);
	/* A generation's mount over the scratch root (read-only, its tree
	 * could not be made) comes off; the other workers' trees, and what
	 * their generations mounted in them, stay. */
	detach_mounts(FZ_SCRATCH, 0);
	remove_tree(dir);
	long r = sys_mkdirat(AT_FDCWD, dir, 0755);
	if (r && r != -EEXIST)
		return r;
	r = sys_chdir(dir);
	if (r)
		return r;
	make_file("f0", 0, 0);
	make_file("f1", 4096, 0);
	make_file("f2", 65536, 1);
	make_file("f3", 100, 0);
	sys_mkdirat(AT_FDCWD, "d0", 0755);
	sys_mkdirat(AT_FDCWD, "d0/d1", 0755);
	make_file("d0/f0", 10, 0);
	make_file("d0/d1/f0", 10, 0);
	sys_mkdirat(AT_FDCWD, "d1", 0755);
	sys_mkdirat(AT_FDCWD, "m0", 0755);
	sys_mkdirat(AT_FDCWD, "m1", 0755);
	syscall3(__NR_symlinkat, __SC("f1"), AT_FDCWD, __SC("l0"));
	syscall3(__NR_symlinkat, __SC("nonexistent"), AT_FDCWD, __SC("l1"));
	char up[48];
	user_snprintf(up, sizeof up, "../w%u/d0", worker);
	syscall3(__NR_symlinkat, __SC(up), AT_FDCWD, __SC("l2"));
	syscall3(__NR_mknodat, AT_FDCWD, __SC("p0"), S_IFIFO | 0666);
	if (owner)
		give_tree(AT_FDCWD, dir, owner, 0);
	return 0;
}

/* The worker's own control group, delegated to it. */
static void cgroup_make(unsigned int worker, unsigned int owner)
{
	char dir[64], file[96];
	user_snprintf(dir, sizeof dir, "/sys/fs/cgroup/fz/w%u", worker);
	remove_tree(dir);
	if (sys_mkdirat(AT_FDCWD, dir, 0755) && sys_mkdirat(AT_FDCWD, dir, 0755) != -EEXIST)
		return;
	static const char *const delegated[] = {"", "/cgroup.procs", "/cgroup.threads", "/cgroup.subtree_control"};
	for (unsigned int i = 0; owner && i < 4; i++) {
		user_snprintf(file, sizeof file, "%s%s", dir, delegated[i]);
		syscall5(__NR_fchownat, AT_FDCWD, __SC(file), owner, owner, 0);
	}
	user_snprintf(file, sizeof file, "%s/cgroup.procs", dir);
	write_str(file, "0");
}

/* ---- the layout ---- */

static long map_fixed(__u32 addr, __u32 len, int prot, int flags)
{
	long r = sys_mmap2((void *)addr, len, prot, flags | MAP_FIXED | MAP_ANONYMOUS, -1, 0);
	return r == (long)addr ? 0 : r;
}

static long layout(void)
{
	long r;
	sys_munmap((void *)FZ_DATA, FZ_PLAY + FZ_PLAY_SIZE - FZ_DATA);
	if ((r = map_fixed(FZ_DATA, FZ_DATA_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE)))
		return r;
	if ((r = map_fixed(FZ_RO, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE)))
		return r;
	for (__u32 i = 0; i < 4096; i += 4)
		*(volatile __u32 *)(FZ_RO + i) = 0x5a5a0000u | i;
	if ((r = sys_mprotect((void *)FZ_RO, 4096, PROT_READ)))
		return r;
	if ((r = map_fixed(FZ_SHARED, FZ_SHARED_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED)))
		return r;
	if ((r = map_fixed(FZ_STACKS, FZ_STACK_SIZE * (FZ_STACK_COUNT + 1), PROT_READ | PROT_WRITE, MAP_PRIVATE)))
		return r;
	return map_fixed(FZ_PLAY, FZ_PLAY_SIZE / 2, PROT_READ | PROT_WRITE, MAP_PRIVATE);
}

/* ---- signals ---- */

/* Every 20 ms: what breaks a blocking call (a fork does not pass it on). */
static long alarm_start(void)
{
	struct {
		long interval_sec, interval_usec, value_sec, value_usec;
	} it = {0, 20000, 0, 20000};
	return syscall3(__NR_setitimer, 0 /* ITIMER_REAL */, __SC(&it), 0);
}

static long signals(void)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	/* The alarm breaks blocking calls: no restart. */
	sa.sa_handler = fz_noop_handler;
	long r = sys_rt_sigaction(14 /* SIGALRM */, &sa, 0);
	if (r)
		return r;
	sys_rt_sigaction(26 /* SIGVTALRM */, &sa, 0);
	sys_rt_sigaction(27 /* SIGPROF */, &sa, 0);
	/* What the calls make the kernel send would end the worker: ignored,
	 * until a call says otherwise. */
	static const int ignored[] = {1, 2, 3, 10, 12, 13, 15, 20, 21, 22, 23, 25, 28, 29};
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = SIG_IGN;
	for (unsigned int i = 0; i < sizeof ignored / sizeof ignored[0]; i++)
		sys_rt_sigaction(ignored[i], &sa, 0);
	fz_touch_handlers();
	__u32 none[2] = {0, 0};
	sys_rt_sigprocmask(SIG_SETMASK, none, 0);
	return alarm_start();
}

/* ---- identities ---- */

/* What the process saw of /proc when it could not write its maps, on a
 * line of its own before the no-start (whose text names the fault): the
 * cause of a -ENOENT there was not to be found from the programs. */
/* A file's first line (at most size - 1 bytes, its newline cut), or
 * the error of reading it. */
static long first_line(const char *path, char *buf, long size)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC, 0);
	long n = fd < 0 ? fd : sys_read((int)fd, buf, (unsigned int)(size - 1));
	if (fd >= 0)
		sys_close((int)fd);
	buf[n > 0 ? n : 0] = 0;
	for (char *c = buf; *c; c++)
		if (*c == '\n')
			*c = ' ';
	return n < 0 ? n : 0;
}

static void proc_seen(long r)
{
	char self[24];
	long n = syscall4(__NR_readlinkat, AT_FDCWD, __SC("/proc/self"), __SC(self), sizeof self - 1);
	self[n > 0 ? n : 0] = 0;
	struct stat64 proc, root, mine;
	long p = sys_fstatat64(AT_FDCWD, "/proc", &proc, 0), q = sys_fstatat64(AT_FDCWD, "/", &root, 0);
	char dir[32], file[48];
	user_snprintf(dir, sizeof dir, "/proc/%ld", sys_getpid());
	long m = sys_fstatat64(AT_FDCWD, dir, &mine, 0);
	/* The same file by the process's number, another of its files, and
	 * its control group's memory events (a failed allocation there
	 * shows as a missing file). */
	user_snprintf(file, sizeof file, "%s/setgroups", dir);
	long by_number = sys_openat(AT_FDCWD, file, O_RDONLY | O_CLOEXEC, 0);
	if (by_number >= 0)
		sys_close((int)by_number);
	static char group[96], events[160];
	long g = first_line("/proc/self/cgroup", group, sizeof group);
	long e = -ENOENT;
	if (!g && !strncmp(group, "0::/", 4)) {
		char *end = group + strlen(group);
		while (end > group && end[-1] == ' ')
			*--end = 0;
		static char path[128];
		user_snprintf(path, sizeof path, "/sys/fs/cgroup%s/memory.events", group + 3);
		e = first_line(path, events, sizeof events);
	}
	/* A worker's descriptors are closed but the console's by now. */
	user_dprintf(
		fz_console_fd >= 0 ? fz_console_fd : 1,
		"fuzz: maps not written (%ld): pid %ld, /proc/self -> \"%s\" (%ld), /proc dev %llx ino %llu (%ld), "
		"/ dev %llx (%ld), %s %ld dev %llx, %s %ld, cgroup %s (%ld), memory events %s (%ld)\n",
		r, sys_getpid(), self, n < 0 ? n : 0, p ? 0ull : (unsigned long long)proc.st_dev,
		p ? 0ull : (unsigned long long)proc.st_ino, p, q ? 0ull : (unsigned long long)root.st_dev, q, dir, m,
		m ? 0ull : (unsigned long long)mine.st_dev, file, by_number < 0 ? by_number : 0, group, g, events, e);
}

long fz_identity(unsigned int phase, const char **what)
{
	const unsigned int id = FZ_NOBODY_ID;
	if (phase == FZ_PHASE_ROOT)
		return 0;
	long r;
	*what = "setgroups";
	if ((r = sys_setgroups(0, 0)))
		return r;
	*what = "the ids 65534";
	if ((r = sys_setresgid(id, id, id)) || (r = sys_setresuid(id, id, id)))
		return r;
	/* The change of ids made the process undumpable, which would leave
	 * its /proc files root's: it may write them again. */
	sys_prctl(4 /* PR_SET_DUMPABLE */, 1, 0, 0, 0);
	if (phase == FZ_PHASE_NOBODY)
		return 0;
	/* Root of a new user namespace, 65534 outside: a process may map
	 * its own id, once setgroups is denied. */
	*what = "a new user namespace";
	if ((r = sys_unshare(CLONE_NEWUSER)))
		return r;
	*what = "the namespace's maps";
	if ((r = write_str("/proc/self/setgroups", "deny")) < 0 ||
	    (r = write_str("/proc/self/uid_map", "0 65534 1")) < 0 ||
	    (r = write_str("/proc/self/gid_map", "0 65534 1")) < 0) {
		proc_seen(r);
		return r;
	}
	*what = "the ids 0 of the namespace";
	if ((r = sys_setresgid(0, 0, 0)) || (r = sys_setresuid(0, 0, 0)))
		return r;
	return 0;
}

int fz_worker_descriptors(void)
{
	sys_dup2(1, FZ_CONSOLE_FD);
	/* Below the console and above it: the monitor's log reader among
	 * them, whose O_NONBLOCK one FIONBIO of a worker's took away. */
	syscall3(__NR_close_range, 0, FZ_CONSOLE_FD - 1, 0);
	syscall3(__NR_close_range, FZ_CONSOLE_FD + 1, ~0u, 0);
	return FZ_CONSOLE_FD;
}

void fz_generation_end(long pid)
{
	if (pid > 0)
		sys_kill(-(int)pid, 9);
}

long fz_worker_setup(unsigned int phase, unsigned int worker, int confine, const char **what)
{
	long r;
	const char *dummy;
	if (!what)
		what = &dummy;
	syscall0(__NR_setsid);
	unsigned int owner = phase == FZ_PHASE_ROOT ? 0 : FZ_NOBODY_ID;
	fz_env_restore();
	*what = "the scratch tree";
	if ((r = scratch_make(worker, owner)))
		return r;
	cgroup_make(worker, owner);
	*what = "the layout";
	if ((r = layout()))
		return r;
	*what = "the signals";
	if ((r = signals()))
		return r;
	write_str("/proc/self/oom_score_adj", "1000");
	if ((r = fz_identity(phase, what)))
		return r;
	if (confine) {
		/* Confined last, as who it is; a kernel without AppArmor leaves
		 * the worker as it is. */
		static const char cmd[] = "changeprofile " FZ_PROFILE;
		write_text("/proc/self/attr/apparmor/current", cmd, sizeof cmd - 1);
	}
	fz_slots_reset();
	return 0;
}

void fz_slots_reset(void)
{
	for (unsigned int i = 0; i < FZ_SLOTS; i++)
		fz_r[i] = -1;
	fz_r[FZ_S_PID] = sys_getpid();
	fz_r[FZ_S_PPID] = sys_getppid();
	fz_r[FZ_S_HANDLER] = (long)fz_noop_handler;
	fz_r[FZ_S_UID] = sys_getuid();
}

long fz_program_start(void)
{
	fz_slots_reset();
	return alarm_start();
}
