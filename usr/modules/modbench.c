/* What loading and removing a small module costs a real process: the
 * first program of its own initramfs (modbench.cpio, with
 * /lib/modules/mt_plain.ko), speaking ubench's protocol, so that
 * tests/bench/run-user-bench prints its figures:
 *
 *	ubench: phase NAME ITERATIONS UNIT   then "{ubench}" ... "{/ubench}"
 *
 * init_module loads ITERATIONS copies of the module, each under a name of
 * its own (written into the copy's module record); delete_module removes
 * them.  Reading the file and the removals of the first phase happen
 * outside the brackets.  A number after the program's name sets the
 * copies (at most 8; profiling runs compare two counts).
 *
 * Then the delivered modules (after a warm-up load and removal of each):
 * init_module of dummy and finit_module of heatprobe, one each; 1 and 101
 * packets of 100 bytes sent through dummy0 by the checker module mt_check
 * (the difference is the transmit of 100 packets, allocation included);
 * reads of the heatprobe zone's "temp" at offset 0 of an open file.
 *
 * Then network devices' life, as ip and unshare make it: 20 dummy devices
 * made by link requests (`ip link add NAME type dummy`), the 20 deleted
 * (`ip link del NAME`), and 10 network namespaces made and let go by
 * children (`unshare -n true`).  A device that goes waits for its last
 * holders, and a sleep costs no instructions: these phases also count
 * their virtual time, "ubench: count PHASE us N".  The program ends with
 * "ubench: done". */
#include <ovrin/if_link.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sched.h>
#include <ovrin/socket.h>
#include "modlib.h"

#define COPIES 8

static const char mark_start[] = "{ubench}\n";
static const char mark_end[] = "{/ubench}\n";

static void start(void)
{
	sys_write(1, mark_start, sizeof mark_start - 1);
}

static void stop(void)
{
	sys_write(1, mark_end, sizeof mark_end - 1);
}

static void phase(const char *name, long n, const char *unit)
{
	user_printf("ubench: phase %s %ld %s\n", name, n, unit);
}

static void fail(const char *what, long r)
{
	user_printf("ubench: error: %s: %ld\n", what, r);
	sys_exit_group(1);
}

static char copies[COPIES][64 * 1024];
static long len;
static int ncopies = COPIES;
static char names[COPIES][16];

static unsigned le32(const char *p)
{
	const unsigned char *u = (const unsigned char *)p;
	return u[0] | u[1] << 8 | u[2] << 16 | (unsigned)u[3] << 24;
}

/* The file offset of the module record (".gnu.linkonce.this_module"). */
static long record_offset(const char *image)
{
	unsigned shoff = le32(image + 32), shnum = le32(image + 48) & 0xffff, shstrndx = le32(image + 50) & 0xffff;
	const char *names_at = image + le32(image + shoff + 40 * shstrndx + 16);
	for (unsigned i = 1; i < shnum; i++) {
		const char *h = image + shoff + 40 * i;
		if (!strcmp(names_at + le32(h), ".gnu.linkonce.this_module"))
			return le32(h + 16);
	}
	return -1;
}

static void prepare(void)
{
	const char *image;
	len = mods_read_image(MOD_DIR "mt_plain.ko", &image);
	if (len <= 0 || len > (long)sizeof copies[0])
		fail("read mt_plain.ko", len);
	long rec = record_offset(image);
	if (rec < 0)
		fail("no module record", rec);
	for (int i = 0; i < COPIES; i++) {
		memcpy(copies[i], image, (unsigned long)len);
		user_snprintf(names[i], sizeof names[i], "mt_bench%d", i);
		memcpy(copies[i] + rec + 12, names[i], strlen(names[i]) + 1);
	}
}

static void load_all(void)
{
	for (int i = 0; i < ncopies; i++) {
		long r = mods_init_module(copies[i], (unsigned long)len, "");
		if (r)
			fail("init_module", r);
	}
}

static void remove_all(void)
{
	for (int i = 0; i < ncopies; i++) {
		long r = mods_delete_module(names[i], 0);
		if (r)
			fail("delete_module", r);
	}
}

static void check(long r, const char *what)
{
	if (r < 0)
		fail(what, r);
}

static long load_file(const char *name, int by_fd)
{
	if (!by_fd) {
		const char *image;
		char path[64];
		user_snprintf(path, sizeof path, MOD_DIR "%s.ko", name);
		long n = mods_read_image(path, &image);
		check(n, "read module");
		start();
		long r = mods_init_module(image, (unsigned long)n, "");
		stop();
		return r;
	}
	char path[64];
	user_snprintf(path, sizeof path, MOD_DIR "%s.ko", name);
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	check(fd, "open module");
	start();
	long r = mods_finit_module((int)fd, "", 0);
	stop();
	sys_close((int)fd);
	return r;
}

static long now_us(void)
{
	struct __kernel_timespec ts;
	sys_clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long)ts.tv_sec * 1000000 + (long)(ts.tv_nsec / 1000);
}

static char *put_attr(char *p, unsigned short type, const void *data, unsigned short len)
{
	struct nlattr *a = (struct nlattr *)p;
	a->nla_type = type;
	a->nla_len = (unsigned short)(NLA_HDRLEN + len);
	memcpy(p + NLA_HDRLEN, data, len);
	return p + NLA_ALIGN(a->nla_len);
}

/* A link request for the device name (RTM_NEWLINK: a dummy device), and
 * the kernel's answer to it: 0 or -errno. */
static long link_request(int nl, unsigned short type, const char *name)
{
	struct {
		struct nlmsghdr h;
		struct ifinfomsg ifi;
		char attrs[64];
	} req;
	memset(&req, 0, sizeof req);
	char *p = put_attr(req.attrs, IFLA_IFNAME, name, (unsigned short)(strlen(name) + 1));
	if (type == RTM_NEWLINK) {
		struct nlattr *info = (struct nlattr *)p;
		p = put_attr(p, IFLA_LINKINFO, "", 0);
		p = put_attr(p, IFLA_INFO_KIND, "dummy", 6);
		info->nla_len = (unsigned short)(p - (char *)info);
	}
	req.h.nlmsg_len = (unsigned)(p - (char *)&req);
	req.h.nlmsg_type = type;
	req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (type == RTM_NEWLINK ? NLM_F_CREATE | NLM_F_EXCL : 0);
	req.ifi.ifi_family = AF_UNSPEC;
	long r = sys_send(nl, &req, req.h.nlmsg_len, 0);
	if (r < 0)
		return r;
	struct {
		struct nlmsghdr h;
		struct nlmsgerr e;
		char rest[256];
	} ack;
	r = sys_recv(nl, &ack, sizeof ack, 0);
	if (r < 0)
		return r;
	return ack.h.nlmsg_type == NLMSG_ERROR ? ack.e.error : -EPROTO;
}

static void link_phases(void)
{
	enum { LINKS = 20, NAMESPACES = 10 };
	long nl = sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	check(nl, "netlink socket");
	char name[16];
	/* Warm up: one device made and deleted, one namespace. */
	check(link_request((int)nl, RTM_NEWLINK, "bd"), "link add");
	check(link_request((int)nl, RTM_DELLINK, "bd"), "link del");
	static const struct {
		const char *name;
		unsigned short type;
	} links[] = {
		{"link_add", RTM_NEWLINK},
		{"link_del", RTM_DELLINK},
	};
	for (unsigned k = 0; k < sizeof links / sizeof links[0]; k++) {
		phase(links[k].name, LINKS, "devices");
		long t = now_us();
		start();
		for (int i = 0; i < LINKS; i++) {
			user_snprintf(name, sizeof name, "bd%d", i);
			long r = link_request((int)nl, links[k].type, name);
			if (r)
				fail(links[k].name, r);
		}
		stop();
		user_printf("ubench: count %s us %ld\n", links[k].name, now_us() - t);
	}
	sys_close((int)nl);
	for (int warm = 1; warm >= 0; warm--) {
		if (!warm)
			phase("netns_unshare", NAMESPACES, "namespaces");
		long t = now_us();
		if (!warm)
			start();
		for (int i = 0; i < (warm ? 1 : NAMESPACES); i++) {
			long pid = sys_fork();
			if (pid == 0)
				sys_exit_group(sys_unshare(CLONE_NEWNET) ? 1 : 0);
			int status = 0;
			if (pid < 0 || sys_wait4((int)pid, &status, 0, 0) != pid || status)
				fail("unshare -n", pid < 0 ? pid : status);
		}
		if (!warm) {
			stop();
			user_printf("ubench: count netns_unshare us %ld\n", now_us() - t);
		}
	}
}

static void delivered(void)
{
	/* Warm up, then one measured load of each. */
	check(mods_load("dummy", ""), "load dummy");
	check(mods_delete_module("dummy", 0), "remove dummy");
	check(mods_fload("heatprobe", "", 0), "load heatprobe");
	check(mods_delete_module("heatprobe", 0), "remove heatprobe");
	phase("dummy_init_module", 1, "loads");
	check(load_file("dummy", 0), "init_module dummy");
	phase("heatprobe_finit_module", 1, "loads");
	check(load_file("heatprobe", 1), "finit_module heatprobe");

	check(mods_load("mt_check", ""), "load mt_check");
	check(mods_write("/sys/module/mt_check/parameters/cmd", "xmit dummy0 1 100"), "warm up xmit");
	static const struct {
		const char *name;
		const char *cmd;
		long packets;
	} xmits[] = {
		{"dummy_xmit_1", "xmit dummy0 1 100", 1},
		{"dummy_xmit_101", "xmit dummy0 101 100", 101},
	};
	for (unsigned i = 0; i < sizeof xmits / sizeof xmits[0]; i++) {
		phase(xmits[i].name, xmits[i].packets, "packets");
		start();
		long r = mods_write("/sys/module/mt_check/parameters/cmd", xmits[i].cmd);
		stop();
		check(r, "xmit");
	}

	long fd = sys_openat(AT_FDCWD, "/sys/class/thermal/thermal_zone0/temp", O_RDONLY, 0);
	check(fd, "open temp");
	char buf[32];
	check(sys_pread64((int)fd, buf, sizeof buf, 0), "warm up temp");
	enum { READS = 16 };
	phase("temp_read", READS, "reads");
	start();
	for (int i = 0; i < READS; i++)
		sys_pread64((int)fd, buf, sizeof buf, 0);
	stop();
	sys_close((int)fd);
	link_phases();
	check(mods_delete_module("mt_check", 0), "remove mt_check");
	check(mods_delete_module("dummy", 0), "remove dummy");
	check(mods_delete_module("heatprobe", 0), "remove heatprobe");
}

int main(int argc, char **argv)
{
	if (argc > 1 && argv[1][0] > '0' && argv[1][0] <= '0' + COPIES)
		ncopies = argv[1][0] - '0';
	mods_setup();
	prepare();
	/* Warm up: the loader's code and the allocations it makes. */
	load_all();
	remove_all();
	for (int i = 0; i < 3; i++) {
		phase("calibrate", 1, "brackets");
		start();
		stop();
	}
	phase("init_module", ncopies, "loads");
	start();
	load_all();
	stop();
	phase("delete_module", ncopies, "removals");
	start();
	remove_all();
	stop();
	delivered();
	user_printf("ubench: done\n");
	return 0;
}
