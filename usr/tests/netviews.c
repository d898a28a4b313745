/* The views of network devices as programs read them: /sys/class/net and
 * /proc/net in every network namespace.  Each case runs in a child that
 * has a network namespace of its own (and a mount namespace, where a
 * sysfs mounted on /nv_sys shows that namespace's devices), so the state
 * it starts from is a fresh "lo", down; the initial namespace's /sys is
 * what the caller mounted.  Writes need the namespace's administrator:
 * nobody and the root of a user namespace are refused the initial
 * namespace's devices, and that root may change those of a namespace its
 * user namespace owns.  Uevents go to the device's own namespace only. */
#include <ovrin/dirent.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/if.h>
#include <ovrin/in.h>
#include <ovrin/mount.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sched.h>
#include <ovrin/socket.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define NS_SYS "/nv_sys"
#define LO NS_SYS "/class/net/lo/"

static char text[8192];

/* Where needle first stands in hay, or 0. */
static const char *find(const char *hay, const char *needle)
{
	__kernel_size_t n = strlen(needle);
	for (; *hay; hay++)
		if (!strncmp(hay, needle, n))
			return hay;
	return 0;
}

/* The file's text into text: its length, or -errno of the open or of
 * the first read (a value a device cannot give is refused by the read). */
static long read_text(const char *path)
{
	text[0] = 0;
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (sys_failed(fd))
		return fd;
	long used = 0, n;
	while (used < (long)sizeof text - 1 &&
	       (n = sys_read((int)fd, text + used, sizeof text - 1 - (unsigned long)used)) != 0) {
		if (n < 0) {
			used = n;
			break;
		}
		used += n;
	}
	sys_close((int)fd);
	text[used > 0 ? used : 0] = 0;
	return used;
}

static long write_text(const char *path, const char *s)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, s, strlen(s));
	sys_close((int)fd);
	return r;
}

/* The initial namespace's sysfs, on /sys, and /proc (where a process
 * finds its namespace's /proc/self/net); NS_SYS made for the children. */
static int sys_mounted(void)
{
	sys_mkdirat(AT_FDCWD, NS_SYS, 0555);
	if (!utest_mount_proc())
		return 0;
	sys_mkdirat(AT_FDCWD, "/sys", 0555);
	long r = sys_mount("sysfs", "/sys", "sysfs", 0, 0);
	return !sys_failed(r) || r == -EBUSY;
}

/* A child's own network and mount namespaces with their sysfs on
 * NS_SYS: 0, or what failed. */
static const char *own_namespaces(void)
{
	if (sys_unshare(CLONE_NEWNET | CLONE_NEWNS))
		return "unshare";
	if (sys_mount("none", "/", 0, MS_REC | MS_PRIVATE, 0))
		return "a private root";
	sys_mkdirat(AT_FDCWD, NS_SYS, 0555);
	if (sys_mount("sysfs", NS_SYS, "sysfs", 0, 0))
		return "the namespace's sysfs";
	return 0;
}

/* Runs body in a child with namespaces of its own; the body's failures
 * are the case's (it exits 1 after one). */
static void in_new_netns(void (*body)(void))
{
	UT_ASSERT(sys_mounted());
	long pid = sys_fork();
	if (pid == 0) {
		const char *failed = own_namespaces();
		if (failed)
			utest_fail(__FILE__, __LINE__, "own_namespaces()", "%s", failed);
		else
			body();
		sys_exit_group(0);
	}
	int status = 0;
	UT_ASSERT(pid > 0);
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
}

/* A child's failures end it with status 1: utest_fail has printed why. */
static int child_failed;
#define C_EXPECT_EQ(a, b)                                                                         \
	do {                                                                                      \
		long long c_a_ = (long long)(a), c_b_ = (long long)(b);                           \
		if (c_a_ != c_b_) {                                                               \
			utest_fail(__FILE__, __LINE__, #a " == " #b, "%lld != %lld", c_a_, c_b_); \
			child_failed = 1;                                                         \
		}                                                                                 \
	} while (0)
#define C_EXPECT_STREQ(a, b)                                                                          \
	do {                                                                                          \
		const char *c_a_ = (a), *c_b_ = (b);                                                  \
		if (strcmp(c_a_, c_b_)) {                                                             \
			utest_fail(__FILE__, __LINE__, #a " == " #b, "\"%s\" != \"%s\"", c_a_, c_b_); \
			child_failed = 1;                                                             \
		}                                                                                     \
	} while (0)
#define C_EXPECT(cond) C_EXPECT_EQ(!!(cond), 1)
#define C_DONE() sys_exit_group(child_failed)

/* The names in a directory, each followed by a space, sorted as read. */
static void list_dir(const char *path, char *out, long size)
{
	out[0] = 0;
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, 0);
	if (sys_failed(fd))
		return;
	char buf[1024];
	long n;
	long used = 0;
	while ((n = sys_getdents64((int)fd, (struct dirent64 *)buf, sizeof buf)) > 0) {
		for (long off = 0; off < n;) {
			struct dirent64 *d = (struct dirent64 *)(buf + off);
			if (strcmp(d->d_name, ".") && strcmp(d->d_name, ".."))
				used += user_snprintf(out + used, (unsigned long)(size - used), "%s ", d->d_name);
			off += d->d_reclen;
		}
	}
	sys_close((int)fd);
}

/* ---- what lo shows ---- */

static const struct {
	const char *attr;
	const char *want; /* the text, or 0: refused with err */
	long err;
} fresh_lo[] = {
	{"mtu", "65536\n"},
	{"type", "772\n"},
	{"addr_len", "6\n"},
	{"address", "00:00:00:00:00:00\n"},
	{"broadcast", "00:00:00:00:00:00\n"},
	{"ifindex", "1\n"},
	{"iflink", "1\n"},
	{"flags", "0x8\n"},
	{"operstate", "down\n"},
	{"tx_queue_len", "0\n"},
	{"carrier_changes", "0\n"},
	{"dev_id", "0x0\n"},
	{"dev_port", "0\n"},
	{"link_mode", "0\n"},
	{"netdev_group", "0\n"},
	{"proto_down", "0\n"},
	{"name_assign_type", "2\n"},
	{"ifalias", ""},
	{"uevent", "INTERFACE=lo\nIFINDEX=1\n"},
	{"statistics/rx_packets", "0\n"},
	{"statistics/tx_bytes", "0\n"},
	{"statistics/rx_nohandler", "0\n"},
	{"queues/rx-0/rps_cpus", "0\n"},
	{"queues/tx-0/tx_timeout", "0\n"},
	/* Where a device is down, or its driver does not know them. */
	{"carrier", 0, -EINVAL},
	{"dormant", 0, -EINVAL},
	{"speed", 0, -EINVAL},
	{"duplex", 0, -EINVAL},
	{"queues/tx-1", 0, -ENOENT},
};

static void fresh_lo_body(void)
{
	char path[96];
	for (unsigned i = 0; i < sizeof fresh_lo / sizeof fresh_lo[0]; i++) {
		user_snprintf(path, sizeof path, LO "%s", fresh_lo[i].attr);
		long n = read_text(path);
		if (fresh_lo[i].want) {
			C_EXPECT_EQ(n, (long)strlen(fresh_lo[i].want));
			C_EXPECT_STREQ(text, n >= 0 ? fresh_lo[i].want : "");
		} else {
			C_EXPECT_EQ(n, fresh_lo[i].err);
		}
	}
	char names[256];
	list_dir(NS_SYS "/class/net", names, sizeof names);
	C_EXPECT_STREQ(names, "lo ");
	list_dir(LO "queues", names, sizeof names);
	C_EXPECT_EQ(strlen(names), 10);
	C_EXPECT(find(names, "rx-0 ") && find(names, "tx-0 "));
	C_DONE();
}

UTEST(a_fresh_namespace_lo_reads_as_distribution_kernels_print_it)
{
	in_new_netns(fresh_lo_body);
}

/* ---- writes by the namespace's administrator ---- */

static char long_alias[300];

static const struct {
	const char *attr;
	const char *value;
	long result; /* 0: the whole value taken */
	const char *after;
} writes[] = {
	{"mtu", "1280\n", 0, "1280\n"},
	{"mtu", "12x", -EINVAL, "1280\n"},
	{"mtu", "4294967296", -ERANGE, "1280\n"},
	{"ifalias", "backup link\n", 0, "backup link\n"},
	{"ifalias", long_alias, -EINVAL, "backup link\n"},
	{"ifalias", "\n", 0, ""},
	{"netdev_group", "7", 0, "7\n"},
	{"tx_queue_len", "16", 0, "16\n"},
	{"proto_down", "1", -EOPNOTSUPP, "0\n"},
	/* A carrier is only set on a device that is up. */
	{"carrier", "1", -EINVAL, 0},
	{"flags", "0x9", 0, "0x9\n"},
	{"operstate", "up", -EACCES, "up\n"},
	{"ifindex", "5", -EACCES, "1\n"},
};

static void writes_body(void)
{
	char path[96];
	for (unsigned i = 0; i < sizeof writes / sizeof writes[0]; i++) {
		user_snprintf(path, sizeof path, LO "%s", writes[i].attr);
		long want = writes[i].result ? writes[i].result : (long)strlen(writes[i].value);
		C_EXPECT_EQ(write_text(path, writes[i].value), want);
		if (writes[i].after) {
			read_text(path);
			C_EXPECT_STREQ(text, writes[i].after);
		}
	}
	/* Up now: its carrier is there. */
	read_text(LO "carrier");
	C_EXPECT_STREQ(text, "1\n");
	C_DONE();
}

UTEST(the_administrator_writes_the_devices_own_namespace_only)
{
	memset(long_alias, 'a', IFALIASZ);
	UT_ASSERT(sys_mounted());
	UT_ASSERT(read_text("/sys/class/net/lo/mtu") > 0);
	char before[32];
	strcpy(before, text);
	in_new_netns(writes_body);
	/* The initial namespace's lo, of the same name, is another device. */
	read_text("/sys/class/net/lo/mtu");
	UT_EXPECT_STREQ(text, before);
	read_text("/sys/class/net/lo/netdev_group");
	UT_EXPECT_STREQ(text, "0\n");
}

/* ---- refusals ---- */

static void refused_body(int who, void *arg)
{
	(void)arg;
	/* Anyone reads; only the namespace's administrator writes. */
	UT_EXPECT(read_text("/sys/class/net/lo/mtu") > 0);
	UT_EXPECT(read_text("/sys/class/net/lo/statistics/rx_bytes") > 0);
	static const char *const writable[] = {"mtu", "ifalias", "flags", "tx_queue_len", "netdev_group", "carrier"};
	for (unsigned i = 0; i < sizeof writable / sizeof writable[0]; i++) {
		char path[64];
		user_snprintf(path, sizeof path, "/sys/class/net/lo/%s", writable[i]);
		UT_EXPECT_EQ(sys_openat(AT_FDCWD, path, O_WRONLY, 0), -EACCES);
	}
	if (who != UTEST_USERNS_ROOT)
		return;
	/* Root of the user namespace that owns a network namespace: that
	 * namespace's devices are its own, files and all. */
	UT_ASSERT(own_namespaces() == 0);
	UT_EXPECT_EQ(write_text(LO "mtu", "1500"), 4);
	read_text(LO "mtu");
	UT_EXPECT_STREQ(text, "1500\n");
	UT_EXPECT_EQ(write_text(LO "ifalias", "mine"), 4);
	read_text(LO "ifalias");
	UT_EXPECT_STREQ(text, "mine\n");
}

UTEST(writes_are_refused_outside_the_devices_own_namespace)
{
	UT_ASSERT(sys_mounted());
	utest_unprivileged(UTEST_UNPRIVILEGED, refused_body, 0);
	read_text("/sys/class/net/lo/mtu");
	UT_EXPECT_STREQ(text, "65536\n");
}

/* ---- /proc/net ---- */

static const char dev_heading[] =
	"Inter-|   Receive                                                |  Transmit\n"
	" face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
	"drop fifo colls carrier compressed\n";

/* A field of lo's line of /proc/net/dev: 1 is received bytes. */
static unsigned long lo_dev_field(int field)
{
	const char *p = find(text, "    lo:");
	if (!p)
		return ~0ul;
	p += 7;
	unsigned long v = 0;
	for (int f = 1; f <= field; f++) {
		while (*p == ' ')
			p++;
		v = 0;
		while (*p >= '0' && *p <= '9')
			v = v * 10 + (unsigned long)(*p++ - '0');
	}
	return v;
}

/* One datagram of one byte from lo to a socket bound on lo (so that no
 * port-unreachable comes back): 29 bytes each way. */
static void send_datagram(void)
{
	long rx = sys_socket(AF_INET, SOCK_DGRAM, 0);
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in to;
	memset(&to, 0, sizeof to);
	to.sin_family = AF_INET;
	to.sin_port = 0x3930; /* 12345 */
	to.sin_addr.s_addr = 0x0100007f;
	C_EXPECT_EQ(sys_bind((int)rx, (struct sockaddr *)&to, sizeof to), 0);
	C_EXPECT_EQ(sys_sendto((int)fd, "x", 1, 0, (struct sockaddr *)&to, sizeof to), 1);
	sys_close((int)fd);
	sys_close((int)rx);
}

static void proc_net_body(void)
{
	C_EXPECT_EQ(write_text(LO "flags", "0x9"), 3);
	send_datagram();
	long n = read_text("/proc/self/net/dev");
	C_EXPECT_EQ(n, (long)strlen(dev_heading) + 123);
	C_EXPECT_EQ(strncmp(text, dev_heading, strlen(dev_heading)), 0);
	/* The namespace's lo alone, with the counters sysfs shows. */
	C_EXPECT_STREQ(text + strlen(dev_heading),
		       "    lo:      29       1    0    0    0     0          0         0       "
		       "29       1    0    0    0     0       0          0\n");
	unsigned long rx = lo_dev_field(2);
	read_text(LO "statistics/rx_packets");
	char want[24];
	user_snprintf(want, sizeof want, "%lu\n", rx);
	C_EXPECT_STREQ(text, want);

	read_text("/proc/self/net/ptype");
	C_EXPECT_EQ(strncmp(text, "Type Device      Function\n", 26), 0);
	C_EXPECT(find(text, "\n0800          ip_rcv\n") != 0);
	/* 13 words of 8 hex digits for the one processor. */
	n = read_text("/proc/self/net/softnet_stat");
	C_EXPECT_EQ(n, 13 * 9);
	C_EXPECT_EQ(text[8], ' ');
	C_EXPECT_EQ(text[n - 1], '\n');
	read_text("/proc/self/net/protocols");
	C_EXPECT_EQ(
		strncmp(text,
			"protocol  size sockets  memory press maxhdr  slab module     cl co di ac io in de sh ss gs se "
			"re sp bi br ha uh gp em\n",
			118),
		0);
	C_EXPECT(find(text, "\nUDP ") != 0);
	/* The rtnetlink socket of this process, in this namespace only. */
	long nl = sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	struct sockaddr_nl self;
	memset(&self, 0, sizeof self);
	self.nl_family = AF_NETLINK;
	C_EXPECT_EQ(sys_bind((int)nl, (struct sockaddr *)&self, sizeof self), 0);
	read_text("/proc/self/net/netlink");
	C_EXPECT_EQ(
		strncmp(text,
			"sk               Eth Pid        Groups   Rmem     Wmem     Dump  Locks    Drops    Inode\n",
			89),
		0);
	char row[64];
	user_snprintf(row, sizeof row, "\n00000000 0   %-10ld 00000000 0        0        0     ", sys_getpid());
	C_EXPECT(find(text, row) != 0);
	sys_close((int)nl);
	n = read_text("/proc/self/net/dev_mcast");
	C_EXPECT_EQ(n, 0);
	C_DONE();
}

UTEST(proc_net_shows_the_readers_namespace_as_tools_parse_it)
{
	in_new_netns(proc_net_body);
}

/* ---- uevents ---- */

static long uevent_socket(void)
{
	long fd = sys_socket(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT);
	struct sockaddr_nl a;
	memset(&a, 0, sizeof a);
	a.nl_family = AF_NETLINK;
	a.nl_groups = 1;
	if (fd >= 0 && sys_bind((int)fd, (struct sockaddr *)&a, sizeof a)) {
		sys_close((int)fd);
		return -1;
	}
	return fd;
}

/* lo renamed by a link request, as "ip link set lo name NAME" does. */
static long rename_lo(const char *name)
{
	long nl = sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	struct {
		struct nlmsghdr h;
		struct ifinfomsg ifi;
		struct nlattr a;
		char name[16];
	} req;
	memset(&req, 0, sizeof req);
	req.h.nlmsg_len = sizeof req;
	req.h.nlmsg_type = RTM_NEWLINK;
	req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
	req.ifi.ifi_family = AF_UNSPEC;
	req.ifi.ifi_index = 1;
	req.a.nla_type = IFLA_IFNAME;
	req.a.nla_len = (unsigned short)(sizeof req.a + sizeof req.name);
	strcpy(req.name, name);
	sys_send((int)nl, &req, sizeof req, 0);
	struct {
		struct nlmsghdr h;
		struct nlmsgerr e;
		char rest[128];
	} ack;
	long r = sys_recv((int)nl, &ack, sizeof ack, 0);
	sys_close((int)nl);
	return r < 0 ? r : ack.e.error;
}

/* Whether the event holds the variable line. */
static int has_var(const char *ev, long len, const char *line)
{
	for (long off = 0; off < len; off += (long)strlen(ev + off) + 1)
		if (!strcmp(ev + off, line))
			return 1;
	return 0;
}

static void uevent_body(void)
{
	long fd = uevent_socket();
	C_EXPECT_EQ(fd >= 0, 1);
	C_EXPECT_EQ(rename_lo("lo9"), 0);
	static char ev[2048];
	long n = sys_recv((int)fd, ev, sizeof ev - 1, MSG_DONTWAIT);
	C_EXPECT_EQ(n > 0, 1);
	if (n > 0) {
		ev[n] = 0;
		C_EXPECT_STREQ(ev, "move@/devices/virtual/net/lo9");
		C_EXPECT_EQ(has_var(ev, n, "INTERFACE=lo9"), 1);
		C_EXPECT_EQ(has_var(ev, n, "IFINDEX=1"), 1);
		C_EXPECT_EQ(has_var(ev, n, "DEVPATH_OLD=/devices/virtual/net/lo"), 1);
	}
	char names[64];
	list_dir(NS_SYS "/class/net", names, sizeof names);
	C_EXPECT_STREQ(names, "lo9 ");
	C_DONE();
}

UTEST(a_devices_uevents_go_to_its_own_namespace)
{
	UT_ASSERT(sys_mounted());
	long fd = uevent_socket();
	UT_ASSERT(fd >= 0);
	in_new_netns(uevent_body);
	/* The namespace goes after its last process, in the background. */
	struct __kernel_timespec pause = {0, 200 * 1000 * 1000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, 0);
	/* Neither the rename nor the removal of the namespace's lo when it
	 * went reached the initial namespace's listener. */
	static char ev[2048];
	long n;
	while ((n = sys_recv((int)fd, ev, sizeof ev - 1, MSG_DONTWAIT)) > 0) {
		ev[n] = 0;
		UT_EXPECT_EQ(has_var(ev, n, "INTERFACE=lo9"), 0);
	}
	UT_EXPECT_EQ(n, -EAGAIN);
	sys_close((int)fd);
	/* The initial namespace's lo kept its name. */
	UT_EXPECT(read_text("/sys/class/net/lo/ifindex") > 0);
}
