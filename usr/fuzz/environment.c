/* The environment the workers run in (runtime.h): what the monitor
 * prepares once (the system's file systems, directories and settings,
 * the confined profile, the scratch root) and what a worker's set-up or
 * the monitor's reset gives back of it when root's calls changed it
 * (mounts taken away or covered, directories' rights, settings, an audit
 * daemon that reads nothing). */
#include <ovrin/audit.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/mount.h>
#include <ovrin/netlink.h>
#include <ovrin/sched.h>
#include <ovrin/socket.h>
#include <ovrin/stat.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/fuzz_layout.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/thread.h>

#include "env_internal.h"
#include "monitor.h"
#include "policy.h"
#include "runtime.h"

static void mount_at(const char *target, const char *type, const char *data)
{
	sys_mkdirat(AT_FDCWD, target, 0755);
	sys_mount(type, target, type, 0, data);
}

/* Whether path is a mount point of its own (its device differs from
 * its parent's). */
static int mounted(const char *path, const char *parent)
{
	char a[128] __attribute__((aligned(8))), b[128] __attribute__((aligned(8)));
	if (sys_fstatat64(AT_FDCWD, path, (struct stat64 *)a, 0) ||
	    sys_fstatat64(AT_FDCWD, parent, (struct stat64 *)b, 0))
		return 0;
	/* st_dev is the record's first word pair. */
	return memcmp(a, b, 8) != 0;
}

/* The file systems the workers use, where the environment mounts them,
 * and the device and kind (statfs's magic number) each had when it was
 * mounted last: a worker that unmounts one (through a symlink of its own
 * to the mount point, say) or mounts another over it leaves the later
 * workers without it, and /tmp's holds their scratch trees.  The kind
 * counts as well as the device: the number of a device whose file system
 * is gone is given to the next one mounted, so that a tmpfs a worker
 * mounts where it unmounted the BPF file system may have the number the
 * BPF file system had. */
static const struct system_mount {
	const char *target, *parent, *type, *data;
} system_mounts[] = {
	{"/proc", "/", "proc", 0},
	{"/sys", "/", "sysfs", 0},
	{"/dev", "/", "devtmpfs", 0},
	{"/dev/pts", "/dev", "devpts", "ptmxmode=0666"},
	{"/dev/shm", "/dev", "tmpfs", "mode=1777"},
	{"/dev/mqueue", "/dev", "mqueue", 0},
	{"/tmp", "/", "tmpfs", "size=48m,mode=1777"},
	{"/sys/fs/cgroup", "/sys/fs", "cgroup2", 0},
	{"/sys/fs/bpf", "/sys/fs", "bpf", 0},
	{"/sys/kernel/tracing", "/sys/kernel", "tracefs", 0},
	{"/sys/kernel/debug", "/sys/kernel", "debugfs", 0},
	{"/sys/kernel/security", "/sys/kernel", "securityfs", 0},
};

#define SYSTEM_MOUNTS (sizeof system_mounts / sizeof system_mounts[0])

/* The system's directories the workers look up (the root, the file
 * systems prepared, the scratch and shared directories), with the owner,
 * mode and access ACL the environment left them.  Root's calls reach
 * them without naming them: joining a mount namespace moves the caller
 * to its root, and the scratch tree's ".." is FZ_SCRATCH; a root worker
 * goes through them whatever their rights, but a worker of the
 * unprivileged phases looks up every absolute path as 65534, and a "/"
 * of mode 0000 leaves it none: not its own /proc files, not the id maps
 * of its namespace. */
static const char *const system_dirs[] = {
	"/",
	"/proc",
	"/sys",
	"/sys/fs",
	"/sys/kernel",
	"/dev",
	"/dev/pts",
	"/dev/shm",
	"/dev/mqueue",
	"/tmp",
	FZ_SCRATCH,
	FZ_SHARED_DIR,
	FZ_SHARED_DIR "/d",
	"/sys/fs/cgroup",
	"/sys/fs/cgroup/fz",
	"/sys/fs/bpf",
	"/sys/kernel/tracing",
	"/sys/kernel/debug",
	"/sys/kernel/security",
	"/bin",
};

#define SYSTEM_DIRS (sizeof system_dirs / sizeof system_dirs[0])

/* What the environment knows of its file systems and directories: the
 * device each system mount had when it was mounted last, each
 * directory's identity and rights.  The monitor's preparing makes it in
 * memory its workers share, so that what one worker's set-up puts back
 * is the environment for every later one: a worker that found another's
 * new /proc unknown would take it off again (and with it the files of
 * the workers running) and mount its own.  The set-ups change it one at
 * a time, under owner (the process that holds it, 0 for none). */
struct dir_state {
	__u64 dev, ino;
	__u32 mode, uid, gid;
	int recorded, acl;
};

struct env_record {
	volatile int owner;
	__u64 mount_dev[SYSTEM_MOUNTS];
	__u32 mount_magic[SYSTEM_MOUNTS];
	struct dir_state dirs[SYSTEM_DIRS];
};

/* A process that never prepared the environment keeps its own. */
static struct env_record own_record;
static struct env_record *env = &own_record;

_Static_assert(sizeof(struct env_record) <= FZ_ENV_SIZE, "the environment's record outgrows its pages");

/* Held while a set-up compares the system with the record and puts it
 * right.  A holder killed half-way (the monitor kills whole generations)
 * gives it up with its process; a number still taken after a few seconds
 * may be another process's by now. */
static void env_lock(void)
{
	const int me = (int)sys_getpid();
	for (unsigned int waited_ms = 0;; waited_ms++) {
		int holder = env->owner;
		if (!holder && !user_kuser_cmpxchg(0, me, &env->owner))
			return;
		if (holder && (sys_kill(holder, 0) == -ESRCH || waited_ms >= 5000) &&
		    !user_kuser_cmpxchg(holder, me, &env->owner))
			return;
		user_sleep_ms(1);
	}
}

static void env_unlock(void)
{
	const int me = (int)sys_getpid();
	if (env->owner == me)
		env->owner = 0;
}

static const char acl_access[] = "system.posix_acl_access";

/* The directory itself, never what a link put in its place. */
static long open_dir(const char *path, struct stat64 *st)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
	if (fd >= 0 && sys_fstat64((int)fd, st)) {
		sys_close((int)fd);
		return -EBADF;
	}
	return fd;
}

/* The rights of the system's directories at or below under ("/" for
 * all of them). */
static void record_system_dirs(const char *under)
{
	__kernel_size_t n = strlen(under);
	for (unsigned int i = 0; i < SYSTEM_DIRS; i++) {
		const char *path = system_dirs[i];
		struct dir_state *d = &env->dirs[i];
		struct stat64 st;
		if (strncmp(path, under, n) || (n > 1 && path[n] && path[n] != '/'))
			continue;
		long fd = open_dir(path, &st);
		if (fd < 0)
			continue;
		d->dev = st.st_dev;
		d->ino = st.st_ino;
		d->mode = st.st_mode & 07777;
		d->uid = st.st_uid;
		d->gid = st.st_gid;
		d->acl = syscall4(__NR_fgetxattr, fd, __SC(acl_access), 0, 0) > 0;
		d->recorded = 1;
		sys_close((int)fd);
	}
}

void fz_env_reset_system_dirs(void)
{
	for (unsigned int i = 0; i < SYSTEM_DIRS; i++) {
		const struct dir_state *d = &env->dirs[i];
		struct stat64 st;
		long fd = d->recorded ? open_dir(system_dirs[i], &st) : -ENOENT;
		if (fd < 0)
			continue;
		/* Another directory in its place (a mount over it) is not
		 * the one recorded: its rights are its own. */
		if (st.st_dev == d->dev && st.st_ino == d->ino) {
			/* An ACL given later goes; the mode it set is put right
			 * below. */
			if (!d->acl)
				syscall2(__NR_fremovexattr, fd, __SC(acl_access));
			if (st.st_uid != d->uid || st.st_gid != d->gid)
				syscall3(__NR_fchown, fd, d->uid, d->gid);
			/* (A change of owner may take the set-id bits.) */
			if (st.st_uid != d->uid || st.st_gid != d->gid || (st.st_mode & 07777) != d->mode)
				sys_fchmod((int)fd, (int)d->mode);
		}
		sys_close((int)fd);
	}
}

static __u64 dev_of(const char *path)
{
	struct stat64 st;
	return sys_fstatat64(AT_FDCWD, path, &st, 0) ? 0 : st.st_dev;
}

static __u32 magic_of(const char *path)
{
	__u32 st[21] __attribute__((aligned(8))); /* statfs64: the magic first */
	return syscall3(__NR_statfs64, __SC(path), sizeof st, __SC(st)) ? 0 : st[0];
}

/* What system mount i is now, as the environment's own. */
static void remember(unsigned int i)
{
	env->mount_dev[i] = dev_of(system_mounts[i].target);
	env->mount_magic[i] = magic_of(system_mounts[i].target);
}

/* Whether what is mounted at system mount i is the one remembered. */
static int remembered(unsigned int i)
{
	return dev_of(system_mounts[i].target) == env->mount_dev[i] &&
	       magic_of(system_mounts[i].target) == env->mount_magic[i];
}

static void remember_mount(const char *target)
{
	for (unsigned int i = 0; i < SYSTEM_MOUNTS; i++)
		if (!strcmp(system_mounts[i].target, target))
			remember(i);
}

/* The shared directory and what is in it (/tmp/fz/shared), as every
 * worker finds it; what is there already stays. */
static void make_shared_tree(void)
{
	sys_mkdirat(AT_FDCWD, FZ_SCRATCH, 0755);
	sys_mkdirat(AT_FDCWD, FZ_SHARED_DIR, 01777);
	syscall3(__NR_fchmodat, AT_FDCWD, __SC(FZ_SHARED_DIR), 01777);
	static const char *const shared[] = {FZ_SHARED_DIR "/a", FZ_SHARED_DIR "/b"};
	for (unsigned int i = 0; i < 2; i++) {
		long fd = sys_openat(AT_FDCWD, shared[i], O_CREAT | O_RDWR, 0666);
		if (fd >= 0) {
			sys_fchmod((int)fd, 0666);
			sys_close((int)fd);
		}
	}
	sys_mkdirat(AT_FDCWD, FZ_SHARED_DIR "/d", 0777);
	syscall3(__NR_mknodat, AT_FDCWD, __SC(FZ_SHARED_DIR "/fifo"), S_IFIFO | 0666);
	syscall3(__NR_symlinkat, __SC("a"), AT_FDCWD, __SC(FZ_SHARED_DIR "/l"));
}

/* The mount on top at path taken off, out of its peer group first, so
 * that the unmount propagates nowhere.  0 when one went. */
static long take_off_top(const char *path)
{
	sys_mount(0, path, 0, MS_REC | MS_PRIVATE, 0);
	return syscall2(__NR_umount, __SC(path), MNT_DETACH | UMOUNT_NOFOLLOW);
}

/* What root's calls mounted over / itself (on "/", or through a link
 * that names it), taken off: every process's root stays the one below,
 * which the kernel then takes for a chroot, refusing a user namespace to
 * anyone.  Only the namespace's own root, which setns makes a process's
 * root, reaches the top: a child made so takes it off, one a pass, until
 * its root is the environment's. */
static int child_status(long pid)
{
	if (pid < 0)
		return -1;
	int status = 0;
	long w;
	do
		w = sys_wait4((int)pid, &status, 0, 0);
	while (w == -EINTR);
	return w == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Whether the kernel takes this process for chrooted: root is refused a
 * user namespace then, and only then. */
static int chrooted(void)
{
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(sys_unshare(CLONE_NEWUSER) == -EPERM ? 1 : 0);
	return child_status(pid) == 1;
}

static void uncover_root(void)
{
	struct stat64 mine;
	if (!chrooted() || sys_fstatat64(AT_FDCWD, "/", &mine, 0))
		return;
	for (int pass = 0; pass < 8; pass++) {
		long pid = sys_fork();
		if (pid == 0) {
			struct stat64 top;
			long fd = sys_openat(AT_FDCWD, "/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC, 0);
			if (fd < 0 || sys_setns((int)fd, CLONE_NEWNS) || sys_fstatat64(AT_FDCWD, "/", &top, 0))
				sys_exit_group(0);
			if (top.st_dev == mine.st_dev && top.st_ino == mine.st_ino)
				sys_exit_group(0);
			sys_exit_group(take_off_top("/") ? 0 : 1);
		}
		if (child_status(pid) != 1)
			return;
	}
}

/* Each system file system back where the environment mounted it: what
 * a worker mounted over one taken off, and one that is gone mounted
 * again; and nothing mounted over the scratch directory or the shared
 * one (a read-only one there leaves no worker a tree of its own).
 * Whether /tmp is a new one (its scratch tree to be made). */
static int restore_system_mounts(void)
{
	int fresh_tmp = 0;
	uncover_root();
	for (unsigned int i = 0; i < SYSTEM_MOUNTS; i++) {
		const struct system_mount *m = &system_mounts[i];
		for (int top = 0; top < 8 && env->mount_dev[i] && mounted(m->target, m->parent) && !remembered(i);
		     top++)
			if (take_off_top(m->target))
				break;
		if (!mounted(m->target, m->parent)) {
			mount_at(m->target, m->type, m->data);
			remember(i);
			fresh_tmp |= !strcmp(m->target, "/tmp");
		}
	}
	static const char *const scratch[][2] = {{FZ_SCRATCH, "/tmp"}, {FZ_SHARED_DIR, FZ_SCRATCH}};
	for (unsigned int i = 0; i < sizeof scratch / sizeof scratch[0]; i++)
		for (int top = 0; top < 8 && mounted(scratch[i][0], scratch[i][1]); top++)
			if (take_off_top(scratch[i][0]))
				break;
	return fresh_tmp;
}

/* The system's settings the phases rely on: a task that sleeps
 * uninterruptibly for ten seconds is reported, and unprivileged users
 * may make user namespaces and reach BPF and the kernel's perf counters,
 * so that the unprivileged phases reach them too.  Root's calls may
 * change any of them (user namespaces refused to every later worker of
 * the last phase): each worker's set-up writes them again.  The system's
 * own limits (how many user namespaces there may be) stay as root's
 * calls leave them: a phase they stop is a no-start to reduce. */
static const char *const settings[][2] = {
	{"/proc/sys/kernel/hung_task_timeout_secs", "10"},
	{"/proc/sys/kernel/unprivileged_userns_clone", "1"},
	{"/proc/sys/kernel/unprivileged_bpf_disabled", "0"},
	{"/proc/sys/kernel/perf_event_paranoid", "1"},
};

void fz_env_reset_settings(void)
{
	for (unsigned int i = 0; i < sizeof settings / sizeof settings[0]; i++)
		write_str(settings[i][0], settings[i][1]);
}

void fz_env_prepare(void)
{
	/* Once per process: the record stays where its workers know it. */
	if (env == &own_record) {
		long m = sys_mmap2((void *)FZ_ENV, FZ_ENV_SIZE, PROT_READ | PROT_WRITE,
				   MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
		if (!sys_failed(m))
			env = (struct env_record *)m;
	}
	memset((void *)env, 0, sizeof *env);
	for (unsigned int i = 0; i < SYSTEM_MOUNTS; i++) {
		if (!mounted(system_mounts[i].target, system_mounts[i].parent))
			mount_at(system_mounts[i].target, system_mounts[i].type, system_mounts[i].data);
		remember(i);
	}
	fz_env_reset_settings();
	write_str("/proc/self/oom_score_adj", "-1000");
	make_shared_tree();
	write_str("/sys/fs/cgroup/cgroup.subtree_control", "+memory +pids +cpu +io");
	sys_mkdirat(AT_FDCWD, "/sys/fs/cgroup/fz", 0755);
	write_str("/sys/fs/cgroup/fz/cgroup.subtree_control", "+memory +pids +cpu +io");
	static struct fz_buf policy;
	if (fz_policy_pack(&policy, &fz_confined_profile, 1))
		write_text("/sys/kernel/security/apparmor/.replace", (const char *)policy.b, policy.len);
	fz_env_reset_audit();
	record_system_dirs("/");
}

/* Audit on, failures to the log, no rate limit, a backlog of 64 with a
 * wait of a second (the kernel's 250 Hz ticks) for it. */
static void audit_set(int fd)
{
	struct {
		struct nlmsghdr h;
		struct audit_status s;
	} m;
	memset(&m, 0, sizeof m);
	m.h.nlmsg_len = sizeof m;
	m.h.nlmsg_type = AUDIT_REQ_SET_STATUS;
	m.h.nlmsg_flags = NLM_F_REQUEST;
	m.s.mask = AUDIT_STATUS_ENABLED | AUDIT_STATUS_FAILURE | AUDIT_STATUS_RATE_LIMIT | AUDIT_STATUS_BACKLOG_LIMIT |
		   AUDIT_STATUS_BACKLOG_WAIT_TIME;
	m.s.enabled = 1;
	m.s.failure = 1; /* to the log */
	m.s.backlog_limit = 64;
	m.s.backlog_wait_time = 250;
	struct sockaddr_nl to = {.nl_family = AF_NETLINK};
	sys_sendto(fd, &m, sizeof m, 0, (const struct sockaddr *)&to, sizeof to);
}

/* Takes every audit rule away: each listed rule sent back as its own
 * deletion. Returns how many went. */
static unsigned int audit_drop_rules(int fd)
{
	static char in[9216] __attribute__((aligned(4)));
	static char out[9216] __attribute__((aligned(4)));
	struct sockaddr_nl to = {.nl_family = AF_NETLINK};
	struct nlmsghdr req = {
		.nlmsg_len = sizeof req, .nlmsg_type = AUDIT_REQ_LIST_RULES, .nlmsg_flags = NLM_F_REQUEST};
	if (sys_sendto(fd, &req, sizeof req, 0, (const struct sockaddr *)&to, sizeof to) < 0)
		return 0;
	unsigned int dropped = 0;
	for (;;) {
		/* The list comes from a kernel thread: the socket's timeout
		 * ends the wait should it never come. */
		long n = sys_recv(fd, in, sizeof in, 0);
		if (n <= 0)
			return dropped;
		for (long at = 0; at + (long)sizeof(struct nlmsghdr) <= n;) {
			struct nlmsghdr *h = (struct nlmsghdr *)(in + at);
			if (h->nlmsg_len < sizeof *h || h->nlmsg_len > (__u32)(n - at))
				break;
			/* (A deletion refused answers with an error: the list
			 * goes on after it.) */
			if (h->nlmsg_type == NLMSG_DONE)
				return dropped;
			if (h->nlmsg_type == AUDIT_REQ_LIST_RULES && h->nlmsg_len > NLMSG_HDRLEN) {
				memcpy(out, h, h->nlmsg_len);
				struct nlmsghdr *d = (struct nlmsghdr *)out;
				d->nlmsg_type = AUDIT_REQ_DEL_RULE;
				d->nlmsg_flags = NLM_F_REQUEST;
				d->nlmsg_pid = 0;
				if (sys_sendto(fd, out, d->nlmsg_len, 0, (const struct sockaddr *)&to, sizeof to) >= 0)
					dropped++;
			}
			at += NLMSG_ALIGN(h->nlmsg_len);
		}
	}
}

/* The pid the kernel has as the audit daemon's (0 for none). */
static unsigned int audit_daemon(int fd)
{
	struct nlmsghdr req = {
		.nlmsg_len = sizeof req, .nlmsg_type = AUDIT_REQ_GET_STATUS, .nlmsg_flags = NLM_F_REQUEST};
	struct sockaddr_nl to = {.nl_family = AF_NETLINK};
	if (sys_sendto(fd, &req, sizeof req, 0, (const struct sockaddr *)&to, sizeof to) < 0)
		return 0;
	static char in[512] __attribute__((aligned(4)));
	for (;;) {
		long n = sys_recv(fd, in, sizeof in, 0);
		const struct nlmsghdr *h = (const struct nlmsghdr *)in;
		if (n < (long)sizeof *h || h->nlmsg_len > (__u32)n)
			return 0;
		if (h->nlmsg_type == AUDIT_REQ_GET_STATUS && h->nlmsg_len >= NLMSG_HDRLEN + sizeof(struct audit_status))
			return ((const struct audit_status *)(in + NLMSG_HDRLEN))->pid;
		if (h->nlmsg_type != NLMSG_ERROR)
			return 0;
		/* The acknowledgement of a request before: the status follows. */
	}
}

static void end_audit_daemon(int fd, const unsigned int *groups, unsigned int n)
{
	unsigned int pid = audit_daemon(fd);
	if (!pid || pid == (unsigned int)sys_getpid())
		return;
	char state = fz_proc_state(pid);
	int keep = state != 'T' && state != 't';
	if (keep && n) {
		long group = fz_proc_group(pid);
		keep = 0;
		for (unsigned int i = 0; i < n && !keep; i++)
			keep = group > 0 && group == (long)groups[i];
	}
	/* Its socket goes with it, and the kernel takes the daemon away. */
	if (!keep)
		sys_kill((int)pid, 9);
}

static long audit_control_socket(void)
{
	long fd = sys_socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_AUDIT);
	if (fd < 0)
		return fd;
	/* The answers come from the kernel: the timeout ends a wait for one
	 * that never comes. */
	struct __kernel_old_timeval limit = {.tv_sec = 0, .tv_usec = 200000};
	sys_setsockopt((int)fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
	return fd;
}

void fz_env_reset_audit_daemon(const unsigned int *groups, unsigned int n)
{
	long fd = audit_control_socket();
	if (fd < 0)
		return;
	end_audit_daemon((int)fd, groups, n);
	sys_close((int)fd);
}

/* What root's audit calls leave: a small backlog, a long wait on it,
 * rules that log every call. Each call's exit record then waits on a
 * backlog that a worker registered as the daemon never reads, and no
 * later call completes. */
void fz_env_reset_audit(void)
{
	long fd = audit_control_socket();
	if (fd < 0)
		return;
	end_audit_daemon((int)fd, 0, 0);
	audit_set((int)fd);
	for (int round = 0; round < 4 && audit_drop_rules((int)fd); round++)
		;
	sys_close((int)fd);
}

/* ---- the system's file systems ---- */

/* The settings a file system prepared for the workers had, given back
 * through the new mount API: what is not named stays as it is. */
static void reconfigure_as_prepared(const char *path, const char *const (*settings)[2], unsigned int n)
{
	long fd = syscall3(__NR_fspick, AT_FDCWD, __SC(path), FSPICK_CLOEXEC);
	if (fd < 0)
		return;
	for (unsigned int i = 0; i < n; i++)
		syscall5(__NR_fsconfig, fd, settings[i][1] ? FSCONFIG_SET_STRING : FSCONFIG_SET_FLAG,
			 __SC(settings[i][0]), __SC(settings[i][1]), 0);
	syscall5(__NR_fsconfig, fd, FSCONFIG_CMD_RECONFIGURE, 0, 0, 0);
	sys_close((int)fd);
}

/* A mount's own flags as the environment mounted it (none): a bind
 * remount's read-only flag is the mount's, which no setting of its file
 * system's gives back. */
static void remount_as_prepared(const char *path)
{
	sys_mount(0, path, 0, MS_REMOUNT | MS_BIND, 0);
}

void fz_env_reset_mounts(void)
{
	/* proc as mounted: writable, every process shown. */
	static const char *const proc[][2] = {{"rw", 0}, {"hidepid", "0"}, {"gid", "0"}};
	static const char *const writable[][2] = {{"rw", 0}};
	remount_as_prepared("/proc");
	remount_as_prepared("/tmp");
	remount_as_prepared("/sys/fs/bpf");
	reconfigure_as_prepared("/proc", proc, sizeof proc / sizeof proc[0]);
	/* A proc of the processes alone stays so (no setting gives the rest
	 * back): a whole one takes its place. */
	struct stat64 st;
	if (sys_fstatat64(AT_FDCWD, "/proc/sys/kernel", &st, 0)) {
		syscall2(__NR_umount, __SC("/proc"), MNT_DETACH);
		mount_at("/proc", "proc", 0);
		remember_mount("/proc");
	}
	reconfigure_as_prepared("/tmp", writable, 1);
	reconfigure_as_prepared("/sys/fs/bpf", writable, 1);
}

void fz_env_restore(void)
{
	/* A new /tmp (root's calls unmounted the one prepared) has no
	 * scratch tree: it is made as it was, with its rights. */
	struct stat64 st;
	env_lock();
	if (restore_system_mounts() || sys_fstatat64(AT_FDCWD, FZ_SHARED_DIR, &st, 0)) {
		make_shared_tree();
		record_system_dirs("/tmp");
	}
	fz_env_reset_system_dirs();
	fz_env_reset_mounts();
	env_unlock();
	fz_env_reset_settings();
}
