/* The executor's operations on what the kernel keeps after user space
 * let go of it (runtime.h): zero-copy sends whose memory faults, goes
 * away or whose sender exits; tracefs instances removed while their
 * files are open; namespace files bound and moved; mounts reconfigured
 * through the new API; and the children that hold and wait on
 * priority-inheritance futexes, whose scheduling others change. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/if.h>
#include <ovrin/futex.h>
#include <ovrin/in.h>
#include <ovrin/mman.h>
#include <ovrin/mount.h>
#include <ovrin/sched.h>
#include <ovrin/socket.h>
#include <ovrin/sockios.h>
#include <ovrin/time.h>
#include <ovrin/uio.h>
#include <user/format.h>
#include <user/string.h>

#include "fuzz.h"
#include "ops_internal.h"
#include "runtime.h"

/* ---- zero-copy sends ---- */

/* The loopback device up, for the pair below (a call may have taken it
 * down; nobody cannot bring it up, and its pairs fail). */
static void loopback_up(long fd)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	memcpy(ifr.ifr_ifrn.ifrn_name, "lo", 3);
	if (syscall3(__NR_ioctl, fd, SIOCGIFFLAGS, __SC(&ifr)) == 0 && !(ifr.ifr_ifru.ifru_flags & IFF_UP)) {
		ifr.ifr_ifru.ifru_flags |= IFF_UP;
		syscall3(__NR_ioctl, fd, SIOCSIFFLAGS, __SC(&ifr));
	}
}

/* A loopback pair of the kind asked (UDP, or TCP with its listener
 * closed once accepted): the sender, its peer in *peer. */
static long loop_pair(int tcp, long *peer)
{
	struct sockaddr_in a;
	memset(&a, 0, sizeof a);
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = __builtin_bswap32(INADDR_LOOPBACK);
	int len = sizeof a;
	long rx = sys_socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
	if (rx < 0)
		return rx;
	loopback_up(rx);
	long tx = sys_socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK, 0);
	long r = tx;
	if (tx >= 0 && !(r = sys_bind((int)rx, (struct sockaddr *)&a, sizeof a)) &&
	    !(r = syscall3(__NR_getsockname, rx, __SC(&a), __SC(&len))) && (!tcp || !(r = sys_listen((int)rx, 1)))) {
		r = sys_connect((int)tx, (struct sockaddr *)&a, sizeof a);
		if (tcp && (r == 0 || r == -EINPROGRESS)) {
			long conn = sys_accept4((int)rx, 0, 0, SOCK_NONBLOCK);
			sys_close((int)rx);
			rx = conn;
			r = conn < 0 ? conn : 0;
		}
	}
	if (r < 0) {
		sys_close((int)rx);
		if (tx >= 0)
			sys_close((int)tx);
		return r;
	}
	*peer = rx;
	return tx;
}

/* One send with MSG_ZEROCOPY from pages of its own, how's bits 0-1
 * saying what becomes of them half-way through the buffer (nothing; the
 * rest unmapped; the rest made inaccessible; the second of two pieces
 * pointing past the fuzzer's data), bit 2 sendmsg in two pieces rather
 * than sendto, bit 3 the pages unmapped as soon as the send returns,
 * without asking for its completions.  Only the buffer's first page is
 * touched: the kernel faults the others in itself. */
static long zc_send_once(long fd, __u32 how, __u32 len)
{
	const __u32 page = 4096;
	if (len == 0 || len > 4 * page)
		len = len ? 4 * page : 1;
	/* The buffer starts so that its middle is a page boundary. */
	__u32 lead = page - ((len / 2) & (page - 1));
	__u32 total = (lead + len + 2 * page) & ~(page - 1);
	long m = sys_mmap2(0, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (m < 0 && m > -4096)
		return m;
	__u8 *p = (__u8 *)m, *buf = p + lead, *cut = buf + len / 2;
	buf[0] = (__u8)how;
	if ((how & 3) == 1)
		sys_munmap(cut, (__u32)(p + total - cut));
	else if ((how & 3) == 2)
		sys_mprotect(cut, (__u32)(p + total - cut), PROT_NONE);
	long r;
	int one = 1;
	sys_setsockopt((int)fd, SOL_SOCKET, SO_ZEROCOPY, &one, sizeof one);
	if (how & 4 || (how & 3) == 3) {
		struct iovec iov[2] = {{buf, len / 2}, {(how & 3) == 3 ? (void *)FZ_GUARD : cut, len - len / 2}};
		struct msghdr msg;
		memset(&msg, 0, sizeof msg);
		msg.msg_iov = iov;
		msg.msg_iovlen = 2;
		r = sys_sendmsg((int)fd, &msg, MSG_ZEROCOPY | MSG_DONTWAIT);
	} else {
		r = sys_sendto((int)fd, buf, len, MSG_ZEROCOPY | MSG_DONTWAIT, 0, 0);
	}
	if (!(how & 8)) {
		__u8 ctl[64];
		struct msghdr msg;
		memset(&msg, 0, sizeof msg);
		msg.msg_control = ctl;
		msg.msg_controllen = sizeof ctl;
		syscall3(__NR_recvmsg, fd, __SC(&msg), MSG_ERRQUEUE | MSG_DONTWAIT);
	}
	/* The pages go; what the kernel still holds of them it keeps. */
	sys_munmap(p, total);
	return r;
}

long fz_op_zc_send(long fd, __u32 how, __u32 len)
{
	long peer = -1, r;
	/* Bits 4-5: a pair of the op's own (UDP; TCP; TCP whose peer is
	 * closed before the send) rather than the socket given. */
	unsigned int own = (how >> 4) & 3;
	if (own) {
		fd = loop_pair(own >= 2, &peer);
		if (fd < 0)
			return fd;
		if (own == 3) {
			sys_close((int)peer);
			peer = -1;
		}
	}
	r = zc_send_once(fd, how, len);
	/* The pair's sender is what the slot keeps; the unread data stays
	 * queued on the peer, which goes (the sweep closes it). */
	return own ? fd : r;
}

/* ---- children on priority-inheritance futexes ---- */

static volatile int *pi_word(__u32 which)
{
	return (volatile int *)(FZ_SHARED + 4 * (which & 15));
}

static void pi_deadline(struct __kernel_timespec *t, long ms)
{
	sys_clock_gettime(CLOCK_REALTIME, t);
	t->tv_nsec += ms * 1000000;
	t->tv_sec += t->tv_nsec / 1000000000;
	t->tv_nsec %= 1000000000;
}

/* Takes the word's lock (waiting a while when another has it), keeps it
 * asleep for a second, and exits holding it: the waiters boost it, then
 * see it gone. */
void fz_child_pi_holder(__u32 which)
{
	struct __kernel_timespec t;
	pi_deadline(&t, 300);
	sys_futex(pi_word(which), FUTEX_LOCK_PI, 0, &t, 0, 0);
	for (int i = 0; i < 5; i++)
		fz_nap(200);
}

/* Raises itself (deadline with bit 4 of which, else FIFO: as root only,
 * a nobody's waits unraised) and waits on the word's lock, which boosts
 * its holder; given it, keeps it a moment and gives it back. */
void fz_child_pi_waiter(__u32 which)
{
	struct sched_attr a;
	memset(&a, 0, sizeof a);
	a.size = sizeof a;
	if (which & 16) {
		a.sched_policy = SCHED_DEADLINE;
		a.sched_runtime = 2000000;
		a.sched_deadline = a.sched_period = 20000000;
	} else {
		a.sched_policy = SCHED_FIFO;
		a.sched_priority = 10;
	}
	syscall3(__NR_sched_setattr, 0, __SC(&a), 0);
	struct __kernel_timespec t;
	pi_deadline(&t, 800);
	if (sys_futex(pi_word(which), FUTEX_LOCK_PI, 0, &t, 0, 0) == 0) {
		fz_nap(50);
		sys_futex(pi_word(which), FUTEX_UNLOCK_PI, 0, 0, 0, 0);
	}
}

/* ---- tracefs instances removed under their open files ---- */

#define TRACEFS "/sys/kernel/tracing/instances/"

static const struct {
	const char *name;
	int flags;
	const char *write; /* what is written before the removal */
} inst_files[] = {
	{"trace_pipe", O_RDONLY | O_NONBLOCK, 0},
	{"trace", O_RDWR | O_NONBLOCK, ""},
	{"trace_marker", O_WRONLY | O_NONBLOCK, "fz"},
	{"tracing_on", O_RDWR | O_NONBLOCK, "1"},
	{"set_event", O_RDWR | O_NONBLOCK, "sched:sched_switch"},
	{"events/sched/sched_switch/enable", O_RDWR | O_NONBLOCK, "1"},
	{"events/sched/sched_switch/filter", O_RDWR | O_NONBLOCK, "prev_pid != 0"},
	{"buffer_size_kb", O_RDWR | O_NONBLOCK, "8"},
	{"per_cpu/cpu0/trace_pipe_raw", O_RDONLY | O_NONBLOCK, 0},
	{"per_cpu/cpu0/stats", O_RDONLY | O_NONBLOCK, 0},
	{"options/overwrite", O_RDWR | O_NONBLOCK, "0"},
	{"snapshot", O_RDWR | O_NONBLOCK, 0},
};
#define INST_FILES (sizeof inst_files / sizeof inst_files[0])

/* Makes instance fzh<which & 3>, opens the files of mask (bit i: the
 * table's entry i), writes to them with bit 0 of how, removes the
 * instance, then with bit 1 reads and writes each file still held, and
 * with bit 2 makes an instance of the same name again.  Returns the
 * first file opened (the rest are closed), which later calls use. */
long fz_op_trace_held(__u32 which, __u32 mask, __u32 how)
{
	char dir[64], path[128];
	user_snprintf(dir, sizeof dir, TRACEFS "fzh%u", which & 3);
	long r = sys_mkdirat(AT_FDCWD, dir, 0755);
	if (r < 0 && r != -EEXIST)
		return r;
	long fds[INST_FILES];
	long first = -ENOENT;
	for (unsigned int i = 0; i < INST_FILES; i++) {
		fds[i] = -1;
		if (!(mask & (1u << i)))
			continue;
		user_snprintf(path, sizeof path, "%s/%s", dir, inst_files[i].name);
		fds[i] = sys_openat(AT_FDCWD, path, inst_files[i].flags | O_CLOEXEC, 0);
		if (fds[i] >= 0 && (how & 1) && inst_files[i].write)
			sys_write((int)fds[i], inst_files[i].write, strlen(inst_files[i].write));
		if (fds[i] >= 0 && first < 0)
			first = fds[i];
	}
	r = sys_unlinkat(AT_FDCWD, dir, AT_REMOVEDIR);
	for (unsigned int i = 0; i < INST_FILES; i++) {
		if (fds[i] < 0)
			continue;
		if (how & 2) {
			char buf[256];
			sys_read((int)fds[i], buf, sizeof buf);
			if (inst_files[i].write)
				sys_write((int)fds[i], inst_files[i].write, strlen(inst_files[i].write));
		}
		if (fds[i] != first)
			sys_close((int)fds[i]);
	}
	if (how & 4)
		sys_mkdirat(AT_FDCWD, dir, 0755);
	return first >= 0 ? first : r;
}

/* ---- namespace files bound and moved ---- */

static const char *const ns_kinds[] = {"net", "mnt", "user", "ipc", "uts", "pid", "cgroup", "time"};
/* The worker's own files and directories (its current directory's). */
static const char *const ns_targets[] = {"f0", "f1", "m0/f0", "d0", "m1"};

/* The namespace file of kind (self when pid is not above 0, else the
 * process pid's) bound onto the worker's target (the old call, or with
 * bit 0 of how open_tree and move_mount), moved to the next target with
 * bit 1, its target opened with bit 3 (what is returned then) and
 * detached at the end with bit 2. */
long fz_op_ns_bind(__u32 kind, long pid, __u32 target, __u32 how)
{
	char src[64];
	const char *ns = ns_kinds[kind % (sizeof ns_kinds / sizeof ns_kinds[0])];
	if (pid > 0)
		user_snprintf(src, sizeof src, "/proc/%ld/ns/%s", pid, ns);
	else
		user_snprintf(src, sizeof src, "/proc/self/ns/%s", ns);
	unsigned int nt = sizeof ns_targets / sizeof ns_targets[0];
	const char *to = ns_targets[target % nt], *next = ns_targets[(target + 1) % nt];
	long r;
	if (how & 1) {
		long tree = syscall3(__NR_open_tree, AT_FDCWD, __SC(src), OPEN_TREE_CLONE | O_CLOEXEC);
		if (tree < 0)
			return tree;
		r = syscall5(__NR_move_mount, tree, __SC(""), AT_FDCWD, __SC(to), MOVE_MOUNT_F_EMPTY_PATH);
		if (!r && (how & 2))
			r = syscall5(__NR_move_mount, tree, __SC(""), AT_FDCWD, __SC(next), MOVE_MOUNT_F_EMPTY_PATH);
		sys_close((int)tree);
	} else {
		r = sys_mount(src, to, 0, MS_BIND, 0);
		if (!r && (how & 2))
			r = sys_mount(to, next, 0, MS_MOVE, 0);
	}
	const char *at = r == 0 && (how & 2) ? next : to;
	if (how & 8) {
		long fd = sys_openat(AT_FDCWD, at, O_RDONLY | O_CLOEXEC, 0);
		if (fd >= 0)
			r = fd;
	}
	if (how & 4)
		syscall2(__NR_umount, __SC(at), MNT_DETACH);
	return r;
}

/* ---- mounts reconfigured through the new API ---- */

static const char *const re_targets[] = {"m0", "m1", ".", FZ_SHARED_DIR, "/proc", "/sys/fs/bpf"};
static const char *const re_settings[][2] = {
	{"ro", 0},	   {"rw", 0},		{"size", "2M"},
	{"mode", "0700"},  {"nr_inodes", "64"}, {"hidepid", "invisible"},
	{"subset", "pid"}, {"uid", "65534"},	{"noexec", 0},
	{"bogus", "x"},
};

/* The mount at target picked (fspick with flags), count settings from
 * first on set, then reconfigured; with bit 8 of flags reconfigured a
 * second time with nothing set.  Returns the context, which later
 * fsconfig calls go on with. */
long fz_op_reconfigure(__u32 target, __u32 first, __u32 count, __u32 flags)
{
	const char *at = re_targets[target % (sizeof re_targets / sizeof re_targets[0])];
	long fd = syscall3(__NR_fspick, AT_FDCWD, __SC(at), (flags & 0xf) | 1 /* FSPICK_CLOEXEC */);
	if (fd < 0)
		return fd;
	unsigned int ns = sizeof re_settings / sizeof re_settings[0];
	for (__u32 i = 0; i < (count & 3); i++) {
		const char *const *s = re_settings[(first + i) % ns];
		syscall5(__NR_fsconfig, fd, s[1] ? FSCONFIG_SET_STRING : FSCONFIG_SET_FLAG, __SC(s[0]), __SC(s[1]), 0);
	}
	syscall5(__NR_fsconfig, fd, FSCONFIG_CMD_RECONFIGURE, 0, 0, 0);
	if (flags & 0x100)
		syscall5(__NR_fsconfig, fd, FSCONFIG_CMD_RECONFIGURE, 0, 0, 0);
	return fd;
}
