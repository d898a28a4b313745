/* Packet sockets (AF_PACKET) on the loopback device as capture tools use
 * them: the family loaded by its alias, raw frames and datagrams sent and
 * received with their link-layer address, a classic filter that keeps a
 * snapshot, the ancillary record, the statistics, promiscuous
 * membership, and the version 2 receive ring; and the refusals: no
 * CAP_NET_RAW (as nobody, and as root of a user namespace that does not
 * own the network namespace), bad rings, bad filters, missing devices. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/filter.h>
#include <ovrin/if_ether.h>
#include <ovrin/if_packet.h>
#include <ovrin/mman.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/socket.h>
#include <ovrin/uio.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"

#define PACKET_KO "/lib/modules/af_packet.ko"
/* An ethertype for local experiments: nothing else on the board takes it. */
#define TEST_PROTO 0x88b5
#define LO_INDEX 1

static unsigned short be16(unsigned short v)
{
	return (unsigned short)((v >> 8) | (v << 8));
}

static int logged(const char *alias)
{
	static char log[32768];
	char line[96];
	if (utest_read_file("/modprobe.log", log, sizeof log) <= 0)
		return 0;
	user_snprintf(line, sizeof line, "/sbin/modprobe -q -- %s |", alias);
	const __kernel_size_t n = strlen(line);
	for (const char *s = log; *s; s++)
		if (!strncmp(s, line, n))
			return 1;
	return 0;
}

/* The family, loaded from the image's module when nobody has yet (the
 * test boots' modprobe only records what it is asked for). */
static void load_family(void)
{
	long fd = sys_socket(AF_PACKET, SOCK_RAW, 0);
	if (fd >= 0) {
		sys_close((int)fd);
		return;
	}
	long ko = sys_openat(AT_FDCWD, PACKET_KO, O_RDONLY, 0);
	if (ko >= 0) {
		syscall3(__NR_finit_module, ko, (long)"", 0);
		sys_close((int)ko);
	}
}

/* A socket of type on lo for proto (host order; 0: bound to nothing). */
static long lo_socket(int type, unsigned short proto)
{
	load_family();
	if (!loopback_up())
		return -ENETDOWN;
	long fd = sys_socket(AF_PACKET, type, be16(proto));
	if (fd < 0 || !proto)
		return fd;
	struct sockaddr_ll a;
	memset(&a, 0, sizeof a);
	a.sll_family = AF_PACKET;
	a.sll_protocol = be16(proto);
	a.sll_ifindex = LO_INDEX;
	if (sys_bind((int)fd, (struct sockaddr *)&a, sizeof a)) {
		sys_close((int)fd);
		return -1;
	}
	return fd;
}

/* An Ethernet frame of len bytes to lo's all-zero address, its payload
 * bytes counting up from seed. */
static void make_frame(unsigned char *f, int len, unsigned char seed)
{
	memset(f, 0, 12);
	f[6] = 0x02;
	f[12] = TEST_PROTO >> 8;
	f[13] = TEST_PROTO & 0xff;
	for (int i = 14; i < len; i++)
		f[i] = (unsigned char)(seed + i);
}

static long send_frame(long fd, int len, unsigned char seed)
{
	unsigned char f[1514];
	make_frame(f, len, seed);
	return sys_sendto((int)fd, f, (__kernel_size_t)len, 0, 0, 0);
}

UTEST(family_is_loaded_by_its_alias)
{
	long fd = sys_socket(AF_PACKET, SOCK_RAW, 0);
	if (fd == -EAFNOSUPPORT) {
		UT_EXPECT(logged("net-pf-17"));
		load_family();
		fd = sys_socket(AF_PACKET, SOCK_RAW, 0);
	}
	UT_EXPECT(fd >= 0);
	sys_close((int)fd);
	/* A family nobody serves is still refused, after its alias was asked. */
	UT_EXPECT_EQ(sys_socket(AF_MAX - 1, SOCK_DGRAM, 0), -EAFNOSUPPORT);
}

/* CAP_NET_RAW is needed in the user namespace that owns the network
 * namespace: nobody has none, a new user namespace's root has it only
 * over a network namespace of its own. */
static void unprivileged_socket(int who, void *arg)
{
	(void)arg;
	UT_EXPECT_EQ(sys_socket(AF_PACKET, SOCK_RAW, be16(ETH_P_ALL)), -EPERM);
	UT_EXPECT_EQ(sys_socket(AF_PACKET, SOCK_DGRAM, 0), -EPERM);
	if (who != UTEST_USERNS_ROOT)
		return;
	UT_ASSERT(sys_unshare(CLONE_NEWNET) == 0);
	long fd = sys_socket(AF_PACKET, SOCK_RAW, be16(ETH_P_ALL));
	UT_ASSERT(fd >= 0);
	struct sockaddr_ll a;
	memset(&a, 0, sizeof a);
	a.sll_family = AF_PACKET;
	a.sll_ifindex = LO_INDEX;
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&a, sizeof a), 0);
	sys_close((int)fd);
}

UTEST(only_cap_net_raw_over_the_namespace_opens_one)
{
	load_family();
	utest_unprivileged(UTEST_UNPRIVILEGED, unprivileged_socket, 0);
}

/* A ring request, and what PACKET_RX_RING answers for it (version 2,
 * 4-byte reserve). */
static const struct {
	const char *what;
	struct tpacket_req req;
	long err;
} rings[] = {
	{"block not whole pages", {4000, 2, 2048, 4}, -EINVAL},
	{"block of no bytes", {0, 2, 2048, 4}, -EINVAL},
	{"frame unaligned", {4096, 2, 2040, 4}, -EINVAL},
	{"frame below the header", {4096, 2, 48, 170}, -EINVAL},
	{"frame over the block", {4096, 1, 8192, 0}, -EINVAL},
	{"frame count not the blocks'", {4096, 2, 2048, 5}, -EINVAL},
	{"frames but no blocks", {0, 0, 2048, 4}, -EINVAL},
	{"a gigabyte", {1u << 20, 1024, 2048, 512u * 1024}, -EINVAL},
	{"block count overflowing", {1u << 20, 1u << 12, 1u << 20, 1u << 12}, -EINVAL},
	{"a good ring", {4096, 2, 2048, 4}, 0},
	{"none again", {0, 0, 0, 0}, 0},
};

static const struct sock_filter bad_jump[] = {
	{0x28, 0, 0, 12},	  /* ldh [12] */
	{0x15, 9, 0, TEST_PROTO}, /* jeq, true branch past the end */
	{0x06, 0, 0, 0},	  /* ret #0 */
};

UTEST(bad_arguments_are_refused)
{
	long fd = lo_socket(SOCK_RAW, TEST_PROTO);
	UT_ASSERT(fd >= 0);
	int v = TPACKET_V2;
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_PACKET, PACKET_VERSION, &v, sizeof v), 0);
	v = 4;
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_PACKET, PACKET_RESERVE, &v, sizeof v), 0);
	for (unsigned i = 0; i < sizeof rings / sizeof rings[0]; i++) {
		long r = sys_setsockopt((int)fd, SOL_PACKET, PACKET_RX_RING, &rings[i].req, sizeof rings[i].req);
		if (r != rings[i].err)
			utest_fail(__FILE__, __LINE__, rings[i].what, "%ld, not %ld", r, rings[i].err);
	}
	/* A short request, and a ring of a version not served (libpcap
	 * asks for version 3's header length, and falls back to 2). */
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_PACKET, PACKET_RX_RING, &rings[0].req, 8), -EINVAL);
	v = TPACKET_V3;
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_PACKET, PACKET_VERSION, &v, sizeof v), -EINVAL);
	int len = sizeof v;
	UT_EXPECT_EQ(sys_getsockopt((int)fd, SOL_PACKET, PACKET_HDRLEN, &v, &len), -EINVAL);
	v = TPACKET_V2;
	len = sizeof v;
	UT_EXPECT_EQ(sys_getsockopt((int)fd, SOL_PACKET, PACKET_HDRLEN, &v, &len), 0);
	UT_EXPECT_EQ(v, (int)sizeof(struct tpacket2_hdr));
	/* Nothing to map without a ring. */
	UT_EXPECT_EQ(sys_mmap2(0, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, (int)fd, 0), -EINVAL);

	struct sock_fprog prog = {3, (struct sock_filter *)bad_jump};
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog), -EINVAL);

	struct sockaddr_ll a;
	memset(&a, 0, sizeof a);
	a.sll_family = AF_PACKET;
	a.sll_ifindex = 9999;
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&a, sizeof a), -ENODEV);
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&a, 8), -EINVAL);
	struct packet_mreq mr;
	memset(&mr, 0, sizeof mr);
	mr.mr_ifindex = 9999;
	mr.mr_type = PACKET_MR_PROMISC;
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr), -ENODEV);
	mr.mr_ifindex = LO_INDEX;
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_PACKET, PACKET_DROP_MEMBERSHIP, &mr, sizeof mr), -EADDRNOTAVAIL);
	mr.mr_type = 7;
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr), -EINVAL);
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_PACKET, 99, &v, sizeof v), -ENOPROTOOPT);
	sys_close((int)fd);
	UT_EXPECT_EQ(sys_socket(AF_PACKET, SOCK_STREAM, 0), -ESOCKTNOSUPPORT);
	/* Sending needs a device: from the binding or the address. */
	fd = lo_socket(SOCK_RAW, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(send_frame(fd, 60, 0), -ENXIO);
	sys_close((int)fd);
}

/* Whether a frame is there to read within ms milliseconds.  A looped
 * frame comes in from the receive softirq, which a busy system leaves to
 * ksoftirqd: it is not always there when the send returns. */
static int readable(long fd, int ms)
{
	struct pollfd p = {(int)fd, POLLIN, 0};
	return syscall3(__NR_poll, (long)&p, 1, ms) == 1 && (p.revents & POLLIN);
}

static int arrives(long fd)
{
	return readable(fd, 1000);
}

UTEST(raw_frames_come_back_with_their_address)
{
	long tx = lo_socket(SOCK_RAW, TEST_PROTO);
	long rx = lo_socket(SOCK_RAW, TEST_PROTO);
	long all = lo_socket(SOCK_RAW, ETH_P_ALL);
	UT_ASSERT(tx >= 0 && rx >= 0 && all >= 0);
	UT_EXPECT_EQ(send_frame(tx, 100, 7), 100);
	unsigned char want[100], got[200];
	make_frame(want, 100, 7);
	struct sockaddr_ll from;
	int fromlen = sizeof from;
	memset(&from, 0, sizeof from);
	UT_EXPECT(arrives(rx));
	UT_EXPECT_EQ(sys_recvfrom((int)rx, got, sizeof got, MSG_DONTWAIT, (struct sockaddr *)&from, &fromlen), 100);
	UT_EXPECT(!memcmp(got, want, 100));
	UT_EXPECT_EQ(fromlen, (int)sizeof from);
	UT_EXPECT_EQ(from.sll_family, AF_PACKET);
	UT_EXPECT_EQ(from.sll_protocol, be16(TEST_PROTO));
	UT_EXPECT_EQ(from.sll_ifindex, LO_INDEX);
	UT_EXPECT_EQ(from.sll_hatype, 772); /* ARPHRD_LOOPBACK */
	UT_EXPECT_EQ(from.sll_pkttype, PACKET_HOST);
	UT_EXPECT_EQ(from.sll_halen, 6);
	UT_EXPECT_EQ(from.sll_addr[0], 0x02);
	/* The tap of every protocol sees it leave and come in. */
	fromlen = sizeof from;
	UT_EXPECT_EQ(sys_recvfrom((int)all, got, sizeof got, MSG_DONTWAIT, (struct sockaddr *)&from, &fromlen), 100);
	UT_EXPECT_EQ(from.sll_pkttype, PACKET_OUTGOING);
	fromlen = sizeof from;
	UT_EXPECT(arrives(all));
	UT_EXPECT_EQ(sys_recvfrom((int)all, got, sizeof got, MSG_DONTWAIT, (struct sockaddr *)&from, &fromlen), 100);
	UT_EXPECT_EQ(from.sll_pkttype, PACKET_HOST);
	UT_EXPECT(!memcmp(got, want, 100));
	/* A frame shorter than the link-layer header, or over the MTU. */
	UT_EXPECT_EQ(send_frame(tx, 10, 0), -EINVAL);
	static unsigned char big[70000];
	UT_EXPECT_EQ(sys_sendto((int)tx, big, sizeof big, 0, 0, 0), -EMSGSIZE);
	sys_close((int)tx);
	sys_close((int)rx);
	sys_close((int)all);
}

UTEST(datagrams_carry_the_payload_alone)
{
	long rx = lo_socket(SOCK_DGRAM, TEST_PROTO);
	long tx = lo_socket(SOCK_DGRAM, TEST_PROTO);
	UT_ASSERT(rx >= 0 && tx >= 0);
	struct sockaddr_ll to;
	memset(&to, 0, sizeof to);
	to.sll_family = AF_PACKET;
	to.sll_protocol = be16(TEST_PROTO);
	to.sll_ifindex = LO_INDEX;
	to.sll_halen = 6;
	const char msg[] = "payload of a datagram";
	UT_EXPECT_EQ(sys_sendto((int)tx, msg, sizeof msg, 0, (struct sockaddr *)&to, sizeof to), (long)sizeof msg);
	char got[64];
	struct sockaddr_ll from;
	int fromlen = sizeof from;
	UT_EXPECT(arrives(rx));
	UT_EXPECT_EQ(sys_recvfrom((int)rx, got, sizeof got, MSG_DONTWAIT, (struct sockaddr *)&from, &fromlen),
		     (long)sizeof msg);
	UT_EXPECT(!memcmp(got, msg, sizeof msg));
	UT_EXPECT_EQ(from.sll_protocol, be16(TEST_PROTO));
	/* A short read is cut and says so; MSG_TRUNC answers the whole. */
	UT_EXPECT_EQ(sys_sendto((int)tx, msg, sizeof msg, 0, (struct sockaddr *)&to, sizeof to), (long)sizeof msg);
	UT_EXPECT(arrives(rx));
	UT_EXPECT_EQ(sys_recvfrom((int)rx, got, 4, MSG_DONTWAIT | MSG_TRUNC, 0, 0), (long)sizeof msg);
	UT_EXPECT_EQ(sys_recvfrom((int)rx, got, 4, MSG_DONTWAIT, 0, 0), -EAGAIN);
	sys_close((int)rx);
	sys_close((int)tx);
}

/* A datagram's destination is the address the caller gave, whole: one
 * shorter than the device's (here none at all, the address cut off
 * before sll_addr) is refused, and nothing the caller did not give
 * reaches the wire.  A first send leaves a pattern where the kernel
 * copies the caller's address, so that bytes taken from past the given
 * ones show as the pattern in the frame that leaves. */
UTEST(datagram_destination_shorter_than_the_device_address_is_refused)
{
	long rx = lo_socket(SOCK_RAW, TEST_PROTO);
	long tx = lo_socket(SOCK_DGRAM, TEST_PROTO);
	UT_ASSERT(rx >= 0 && tx >= 0);
	unsigned char space[128];
	memset(space, 0xa5, sizeof space);
	struct sockaddr_ll *to = (struct sockaddr_ll *)space;
	to->sll_family = AF_PACKET;
	to->sll_protocol = be16(TEST_PROTO);
	to->sll_ifindex = LO_INDEX;
	to->sll_halen = 6;
	const char msg[] = "payload";
	UT_EXPECT_EQ(sys_sendto((int)tx, msg, sizeof msg, 0, (struct sockaddr *)space, sizeof space), (long)sizeof msg);
	unsigned char got[64];
	UT_EXPECT(arrives(rx));
	UT_EXPECT_EQ(sys_recvfrom((int)rx, got, sizeof got, MSG_DONTWAIT, 0, 0), (long)(14 + sizeof msg));
	static const struct {
		unsigned char halen;
		int namelen;
	} cut[] = {
		{0, 12}, /* no address at all */
		{1, 13}, /* less than the device's six bytes */
		{5, 17},
	};
	for (unsigned int i = 0; i < sizeof cut / sizeof cut[0]; i++) {
		to->sll_halen = cut[i].halen;
		long n = sys_sendto((int)tx, msg, sizeof msg, 0, (struct sockaddr *)space, cut[i].namelen);
		UT_EXPECT_EQ(n, -EINVAL);
		if (n > 0 && sys_recvfrom((int)rx, got, sizeof got, MSG_DONTWAIT, 0, 0) > 0)
			utest_fail(__FILE__, __LINE__, "destination", "halen %u sent to %02x:%02x:%02x:%02x:%02x:%02x",
				   cut[i].halen, got[0], got[1], got[2], got[3], got[4], got[5]);
	}
	sys_close((int)rx);
	sys_close((int)tx);
}

/* Keeps 20 bytes of frames of the test protocol, nothing of others. */
static const struct sock_filter snap20[] = {
	{0x28, 0, 0, 12},	  /* ldh [12] */
	{0x15, 0, 1, TEST_PROTO}, /* jeq #TEST_PROTO */
	{0x06, 0, 0, 20},	  /* ret #20 */
	{0x06, 0, 0, 0},	  /* ret #0 */
};

UTEST(filter_snapshot_auxdata_and_statistics)
{
	long tx = lo_socket(SOCK_RAW, TEST_PROTO);
	long rx = lo_socket(SOCK_RAW, ETH_P_ALL);
	UT_ASSERT(tx >= 0 && rx >= 0);
	struct sock_fprog prog = {4, (struct sock_filter *)snap20};
	UT_ASSERT(sys_setsockopt((int)rx, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0);
	int on = 1;
	UT_ASSERT(sys_setsockopt((int)rx, SOL_PACKET, PACKET_AUXDATA, &on, sizeof on) == 0);
	struct tpacket_stats st;
	int len = sizeof st;
	UT_EXPECT_EQ(sys_getsockopt((int)rx, SOL_PACKET, PACKET_STATISTICS, &st, &len), 0);
	UT_EXPECT_EQ(send_frame(tx, 200, 1), 200);
	unsigned char got[256];
	union {
		struct cmsghdr h;
		char space[CMSG_SPACE(sizeof(struct tpacket_auxdata)) + 64];
	} ctl;
	struct iovec iov = {got, sizeof got};
	struct msghdr m;
	memset(&m, 0, sizeof m);
	m.msg_iov = &iov;
	m.msg_iovlen = 1;
	m.msg_control = &ctl;
	m.msg_controllen = sizeof ctl;
	UT_ASSERT(sys_recvmsg((int)rx, &m, MSG_DONTWAIT) == 20);
	struct cmsghdr *c = CMSG_FIRSTHDR(&m);
	while (c && !(c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA))
		c = CMSG_NXTHDR(&m, c);
	UT_ASSERT(c);
	struct tpacket_auxdata aux;
	memcpy(&aux, CMSG_DATA(c), sizeof aux);
	UT_EXPECT_EQ(aux.tp_len, 200u);
	UT_EXPECT_EQ(aux.tp_snaplen, 20u);
	UT_EXPECT(aux.tp_status & TP_STATUS_USER);
	UT_EXPECT_EQ(aux.tp_net, 14);
	/* The outgoing copy came first; both passed the filter. */
	UT_EXPECT(arrives(rx));
	UT_EXPECT_EQ(sys_recvfrom((int)rx, got, sizeof got, MSG_DONTWAIT, 0, 0), 20);
	UT_EXPECT_EQ(sys_recvfrom((int)rx, got, sizeof got, MSG_DONTWAIT, 0, 0), -EAGAIN);
	len = sizeof st;
	UT_EXPECT_EQ(sys_getsockopt((int)rx, SOL_PACKET, PACKET_STATISTICS, &st, &len), 0);
	UT_EXPECT_EQ(len, (int)sizeof st);
	UT_EXPECT_EQ(st.tp_packets, 2u);
	UT_EXPECT_EQ(st.tp_drops, 0u);
	/* A read starts the counts again. */
	UT_EXPECT_EQ(sys_getsockopt((int)rx, SOL_PACKET, PACKET_STATISTICS, &st, &len), 0);
	UT_EXPECT_EQ(st.tp_packets, 0u);
	sys_close((int)tx);
	sys_close((int)rx);
}

/* lo's flags with the counted ones (an interface ioctl shows only the
 * administrator's), from sysfs, mounted when it is not there yet. */
static unsigned long lo_flags(void)
{
	char text[32];
	utest_warn_count();
	if (utest_read_file("/sys/class/net/lo/flags", text, sizeof text) <= 2)
		return 0;
	unsigned long v = 0;
	for (const char *s = text + 2; *s && *s != '\n'; s++)
		v = v * 16 + (unsigned long)(*s <= '9' ? *s - '0' : *s - 'a' + 10);
	return v;
}

UTEST(promiscuous_membership_is_counted_and_let_go)
{
	long fd = lo_socket(SOCK_RAW, ETH_P_ALL);
	UT_ASSERT(fd >= 0);
	UT_ASSERT(lo_flags() & IFF_UP);
	UT_ASSERT(!(lo_flags() & IFF_PROMISC));
	struct packet_mreq mr;
	memset(&mr, 0, sizeof mr);
	mr.mr_ifindex = LO_INDEX;
	mr.mr_type = PACKET_MR_PROMISC;
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr), 0);
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr), 0);
	UT_EXPECT(lo_flags() & IFF_PROMISC);
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_PACKET, PACKET_DROP_MEMBERSHIP, &mr, sizeof mr), 0);
	UT_EXPECT(lo_flags() & IFF_PROMISC);
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_PACKET, PACKET_DROP_MEMBERSHIP, &mr, sizeof mr), 0);
	UT_EXPECT(!(lo_flags() & IFF_PROMISC));
	/* A socket closed with its membership lets the device go. */
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr), 0);
	mr.mr_type = PACKET_MR_ALLMULTI;
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr), 0);
	UT_EXPECT(lo_flags() & IFF_PROMISC);
	sys_close((int)fd);
	UT_EXPECT(!(lo_flags() & (IFF_PROMISC | IFF_ALLMULTI)));
	/* A socket that asked twice lets go once: another's stays. */
	long keeper = lo_socket(SOCK_RAW, ETH_P_ALL);
	fd = lo_socket(SOCK_RAW, ETH_P_ALL);
	UT_ASSERT(keeper >= 0 && fd >= 0);
	mr.mr_type = PACKET_MR_PROMISC;
	UT_EXPECT_EQ(sys_setsockopt((int)keeper, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr), 0);
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr), 0);
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr), 0);
	sys_close((int)fd);
	UT_EXPECT(lo_flags() & IFF_PROMISC);
	sys_close((int)keeper);
	UT_EXPECT(!(lo_flags() & IFF_PROMISC));
}

UTEST(ring_frames_go_back_and_forth)
{
	long tx = lo_socket(SOCK_RAW, TEST_PROTO);
	long rx = lo_socket(SOCK_RAW, TEST_PROTO);
	UT_ASSERT(tx >= 0 && rx >= 0);
	int v = TPACKET_V2;
	UT_ASSERT(sys_setsockopt((int)rx, SOL_PACKET, PACKET_VERSION, &v, sizeof v) == 0);
	v = 4;
	UT_ASSERT(sys_setsockopt((int)rx, SOL_PACKET, PACKET_RESERVE, &v, sizeof v) == 0);
	struct tpacket_req req = {4096, 2, 2048, 4};
	UT_ASSERT(sys_setsockopt((int)rx, SOL_PACKET, PACKET_RX_RING, &req, sizeof req) == 0);
	UT_EXPECT_EQ(sys_mmap2(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, (int)rx, 0), -EINVAL);
	long map = sys_mmap2(0, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, (int)rx, 0);
	UT_ASSERT(map > 0 || map < -4096);
	unsigned char *ring = (unsigned char *)map;
	/* A mapped ring stays as it is. */
	UT_EXPECT_EQ(sys_setsockopt((int)rx, SOL_PACKET, PACKET_RX_RING, &req, sizeof req), -EBUSY);
	v = 0;
	UT_EXPECT_EQ(sys_setsockopt((int)rx, SOL_PACKET, PACKET_RESERVE, &v, sizeof v), -EBUSY);
	UT_EXPECT(!readable(rx, 0));
	for (int i = 0; i < 5; i++)
		UT_EXPECT_EQ(send_frame(tx, 1000 + i, (unsigned char)i), 1000 + i);
	UT_EXPECT(arrives(rx));
	unsigned char want[1100];
	for (int i = 0; i < 4; i++) {
		volatile struct tpacket2_hdr *h = (struct tpacket2_hdr *)(ring + i * 2048);
		UT_EXPECT(h->tp_status & TP_STATUS_USER);
		UT_EXPECT_EQ(h->tp_len, 1000u + i);
		/* 2048 less the header, the room before the link-layer header
		 * and the reserve leave 1966 bytes: everything fits. */
		UT_EXPECT_EQ(h->tp_snaplen, 1000u + i);
		UT_EXPECT_EQ(h->tp_mac, TPACKET_ALIGN(TPACKET2_HDRLEN + 14) + 4 - 14);
		UT_EXPECT_EQ(h->tp_net, h->tp_mac + 14);
		make_frame(want, 1000 + i, (unsigned char)i);
		UT_EXPECT(!memcmp((const void *)((const unsigned char *)h + h->tp_mac), want, 1000 + i));
		const struct sockaddr_ll *sll =
			(const struct sockaddr_ll *)((const unsigned char *)h +
						     TPACKET_ALIGN(sizeof(struct tpacket2_hdr)));
		UT_EXPECT_EQ(sll->sll_ifindex, LO_INDEX);
		UT_EXPECT_EQ(sll->sll_protocol, be16(TEST_PROTO));
	}
	/* The fifth found no free frame. */
	struct tpacket_stats st;
	int len = sizeof st;
	UT_EXPECT_EQ(sys_getsockopt((int)rx, SOL_PACKET, PACKET_STATISTICS, &st, &len), 0);
	UT_EXPECT_EQ(st.tp_packets, 5u);
	UT_EXPECT_EQ(st.tp_drops, 1u);
	/* Frames given back are filled again, in order. */
	((volatile struct tpacket2_hdr *)ring)->tp_status = TP_STATUS_KERNEL;
	UT_EXPECT_EQ(send_frame(tx, 64, 9), 64);
	UT_EXPECT_EQ(((volatile struct tpacket2_hdr *)ring)->tp_len, 64u);
	UT_EXPECT_EQ(send_frame(tx, 64, 9), 64);
	UT_EXPECT_EQ(sys_getsockopt((int)rx, SOL_PACKET, PACKET_STATISTICS, &st, &len), 0);
	UT_EXPECT_EQ(st.tp_drops, 1u);
	UT_EXPECT_EQ(sys_munmap((void *)map, 8192), 0);
	/* Unmapped, the ring can go. */
	struct tpacket_req none = {0, 0, 0, 0};
	UT_EXPECT_EQ(sys_setsockopt((int)rx, SOL_PACKET, PACKET_RX_RING, &none, sizeof none), 0);
	sys_close((int)tx);
	sys_close((int)rx);
}

UTEST(a_mapping_outlives_the_descriptor)
{
	long rx = lo_socket(SOCK_RAW, TEST_PROTO);
	long tx = lo_socket(SOCK_RAW, TEST_PROTO);
	UT_ASSERT(rx >= 0 && tx >= 0);
	int v = TPACKET_V2;
	UT_ASSERT(sys_setsockopt((int)rx, SOL_PACKET, PACKET_VERSION, &v, sizeof v) == 0);
	struct tpacket_req req = {4096, 1, 4096, 1};
	UT_ASSERT(sys_setsockopt((int)rx, SOL_PACKET, PACKET_RX_RING, &req, sizeof req) == 0);
	long map = sys_mmap2(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, (int)rx, 0);
	UT_ASSERT(map > 0 || map < -4096);
	sys_close((int)rx);
	UT_EXPECT_EQ(send_frame(tx, 80, 3), 80);
	volatile struct tpacket2_hdr *h = (struct tpacket2_hdr *)map;
	UT_EXPECT(h->tp_status & TP_STATUS_USER);
	UT_EXPECT_EQ(h->tp_len, 80u);
	UT_EXPECT_EQ(sys_munmap((void *)map, 4096), 0);
	sys_close((int)tx);
}

/* The family module's count of holders, from sysfs (-1: unreadable). */
static long packet_refcnt(void)
{
	char buf[16];
	if (utest_read_file("/sys/module/af_packet/refcnt", buf, sizeof buf) <= 0)
		return -1;
	long v = 0;
	for (const char *s = buf; *s >= '0' && *s <= '9'; s++)
		v = v * 10 + (*s - '0');
	return v;
}

/* A packet socket serves no accept(), but the call still makes the new
 * socket of its answer with the listener's operations: that socket must
 * hold their module as every other does, or its release lets go of a
 * hold nobody took, and the module can be unloaded under a socket still
 * open. */
UTEST(a_refused_accept_leaves_the_module_held)
{
	load_family();
	long before = packet_refcnt();
	UT_ASSERT(before >= 0);
	long warns = utest_warn_count();
	long fd = sys_socket(AF_PACKET, SOCK_RAW, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(packet_refcnt(), before + 1);
	struct sockaddr_ll peer;
	int len = sizeof peer;
	for (int i = 0; i < 3; i++) {
		UT_EXPECT_EQ(sys_accept((int)fd, 0, 0), -EOPNOTSUPP);
		UT_EXPECT_EQ(sys_accept4((int)fd, (struct sockaddr *)&peer, &len, SOCK_CLOEXEC), -EOPNOTSUPP);
	}
	UT_EXPECT_EQ(packet_refcnt(), before + 1);
	UT_EXPECT_EQ(syscall2(__NR_delete_module, (long)"af_packet", O_NONBLOCK), -EWOULDBLOCK);
	sys_close((int)fd);
	UT_EXPECT_EQ(packet_refcnt(), before);
	UT_EXPECT_EQ(utest_warn_count(), warns);
}
