/* The network trace events as a program's traffic over "lo" raises them,
 * recorded in a tracing instance of its own: a connection's segments,
 * receive-buffer adjustments, a reset sent and received and the sockets'
 * end ("tcp"); lo's root qdisc made, emptied, destroyed and run
 * ("qdisc"); a datagram a full receive queue refuses ("udp"); and, waiting
 * for timers, a segment and a SYN-ACK sent again. */
#include <ovrin/errno.h>
#include <ovrin/in.h>
#include <ovrin/netlink.h>
#include <ovrin/pkt_sched.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/socket.h>
#include <ovrin/tcp.h>
#include <ovrin/time.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"
#include "trace_instance.h"

#define LO 1

static struct tev t;

static struct sockaddr_in lo_addr(unsigned short port)
{
	struct sockaddr_in a;
	memset(&a, 0, sizeof a);
	a.sin_family = AF_INET;
	a.sin_port = __builtin_bswap16(port);
	a.sin_addr.s_addr = __builtin_bswap32(0x7f000001);
	return a;
}

static void nap_ms(long ms)
{
	struct __kernel_timespec ts = {ms / 1000, (ms % 1000) * 1000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
}

/* A listener on 127.0.0.1:port (with opt set to val when opt is not 0). */
static long listener(unsigned short port, int opt, int val)
{
	long fd = sys_socket(AF_INET, SOCK_STREAM, 0);
	int one = 1;
	sys_setsockopt((int)fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	if (opt)
		sys_setsockopt((int)fd, IPPROTO_TCP, opt, &val, sizeof val);
	struct sockaddr_in a = lo_addr(port);
	if (sys_bind((int)fd, (struct sockaddr *)&a, sizeof a) || sys_listen((int)fd, 4))
		return -1;
	return fd;
}

static long connect_to(unsigned short port)
{
	long fd = sys_socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in a = lo_addr(port);
	return sys_connect((int)fd, (struct sockaddr *)&a, sizeof a) ? -1 : fd;
}

static unsigned short local_port(long fd)
{
	struct sockaddr_in a;
	int len = sizeof a;
	sys_getsockname((int)fd, (struct sockaddr *)&a, &len);
	return __builtin_bswap16(a.sin_port);
}

/* A qdisc request on lo's root, as "tc qdisc" sends it: the error of
 * its acknowledgement. */
static long tc_root(int type, int flags, const char *kind)
{
	long fd = sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	if (fd < 0)
		return fd;
	struct {
		struct nlmsghdr h;
		struct tcmsg t;
		char attrs[32];
	} r;
	memset(&r, 0, sizeof r);
	r.h.nlmsg_len = NLMSG_LENGTH(sizeof r.t);
	r.h.nlmsg_type = (unsigned short)type;
	r.h.nlmsg_flags = (unsigned short)(NLM_F_REQUEST | NLM_F_ACK | flags);
	r.t.tcm_ifindex = LO;
	r.t.tcm_parent = TC_H_ROOT;
	if (kind) {
		struct rtattr *a = (struct rtattr *)((char *)&r + NLMSG_ALIGN(r.h.nlmsg_len));
		a->rta_type = TCA_KIND;
		a->rta_len = (unsigned short)RTA_LENGTH(strlen(kind) + 1);
		memcpy(RTA_DATA(a), kind, strlen(kind) + 1);
		r.h.nlmsg_len = NLMSG_ALIGN(r.h.nlmsg_len) + RTA_ALIGN(a->rta_len);
	}
	struct sockaddr_nl kernel;
	memset(&kernel, 0, sizeof kernel);
	kernel.nl_family = AF_NETLINK;
	long err = sys_sendto((int)fd, &r, r.h.nlmsg_len, 0, (struct sockaddr *)&kernel, sizeof kernel);
	if (err >= 0) {
		char buf[512];
		long got = sys_recvfrom((int)fd, buf, sizeof buf, 0, 0, 0);
		struct nlmsghdr *h = (struct nlmsghdr *)buf;
		err = 1;
		if (got >= (long)NLMSG_LENGTH(sizeof(struct nlmsgerr)) && h->nlmsg_type == NLMSG_ERROR)
			err = ((struct nlmsgerr *)NLMSG_DATA(h))->error;
	}
	sys_close((int)fd);
	return err;
}

static int has(const char *event, const char *fmt, unsigned int a, unsigned int b)
{
	char want[96];
	user_snprintf(want, sizeof want, fmt, a, b);
	int found = tev_has(t.text, event, want);
	if (!found)
		utest_fail(__FILE__, __LINE__, event, "no line with \"%s\"", want);
	return found;
}

static int open_instance(const char *name, const char *const *events)
{
	UT_EXPECT(loopback_up());
	long r = tev_open(&t, name, events);
	UT_EXPECT_EQ(r, 0);
	return r == 0;
}

/* Data both ways, then the server closes with data unread: its reset
 * goes out (no packet asked for it) and the client takes it. */
UTEST(a_connection_over_lo_its_reset_and_its_end)
{
	static const char *const events[] = {"tcp", 0};
	if (!open_instance("net-conn", events))
		return;
	long l = listener(5801, 0, 0);
	long c = connect_to(5801);
	UT_ASSERT(l >= 0 && c >= 0);
	long s = sys_accept((int)l, 0, 0);
	UT_ASSERT(s >= 0);
	unsigned int cport = local_port(c);
	UT_EXPECT_EQ(sys_send((int)c, "hello", 5, 0), 5);
	char buf[16];
	UT_EXPECT_EQ(sys_recv((int)s, buf, sizeof buf, 0), 5);
	UT_EXPECT_EQ(sys_send((int)c, "unread", 6, 0), 6);
	nap_ms(20);
	sys_close((int)s);
	nap_ms(20);
	UT_EXPECT_EQ(sys_recv((int)c, buf, sizeof buf, 0), -ECONNRESET);
	sys_close((int)c);
	sys_close((int)l);
	tev_drain(&t);
	/* The server met "hello" in established-state input. */
	has("tcp_probe", "src=127.0.0.1:%u dest=127.0.0.1:%u mark=0x0 data_len=5 ", 5801, cport);
	has("tcp_rcv_space_adjust", "sport=%u dport=%u saddr=127.0.0.1 daddr=127.0.0.1 saddrv6=::ffff:127.0.0.1", 5801,
	    cport);
	has("tcp_send_reset", "family=AF_INET sport=%u dport=%u saddr=127.0.0.1 daddr=127.0.0.1 ", 5801, cport);
	has("tcp_receive_reset", "sport=%u dport=%u ", cport, 5801);
	has("tcp_destroy_sock", "sport=%u dport=%u ", cport, 5801);
	has("tcp_destroy_sock", "sport=%u dport=%u ", 5801, cport);
	UT_EXPECT(!tev_contains(t.text, "tcp_retransmit"));
	tev_close(&t);
}

/* Datagrams to a socket that reads none: once its receive buffer is
 * full, each further one is refused. */
UTEST(a_full_receive_queue_refuses_a_datagram)
{
	static const char *const events[] = {"udp", 0};
	if (!open_instance("net-udp", events))
		return;
	long rx = sys_socket(AF_INET, SOCK_DGRAM, 0);
	long tx = sys_socket(AF_INET, SOCK_DGRAM, 0);
	int small = 1;
	UT_EXPECT_EQ(sys_setsockopt((int)rx, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
	struct sockaddr_in a = lo_addr(5802);
	UT_ASSERT(sys_bind((int)rx, (struct sockaddr *)&a, sizeof a) == 0);
	static char payload[1000];
	for (int i = 0; i < 8; i++)
		sys_sendto((int)tx, payload, sizeof payload, 0, (struct sockaddr *)&a, sizeof a);
	sys_close((int)tx);
	sys_close((int)rx);
	tev_drain(&t);
	has("udp_fail_queue_rcv_skb", "rc=%d port=%u", (unsigned int)-ENOMEM, 5802);
	tev_close(&t);
}

/* lo's root qdisc replaced by a fifo (made, the old one emptied and
 * destroyed), run by traffic, and deleted back to the default. */
UTEST(qdiscs_made_run_and_replaced)
{
	static const char *const events[] = {"qdisc", 0};
	if (!open_instance("net-qdisc", events))
		return;
	UT_ASSERT(tc_root(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, "pfifo") == 0);
	long rx = sys_socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in a = lo_addr(5803);
	sys_bind((int)rx, (struct sockaddr *)&a, sizeof a);
	sys_sendto((int)rx, "q", 1, 0, (struct sockaddr *)&a, sizeof a);
	sys_close((int)rx);
	UT_EXPECT_EQ(tc_root(RTM_DELQDISC, 0, 0), 0);
	tev_drain(&t);
	UT_EXPECT(tev_has(t.text, "qdisc_create", "dev=lo kind=pfifo parent=ffff:ffff"));
	UT_EXPECT(tev_has(t.text, "qdisc_reset", "dev=lo kind=noqueue parent=ffff:ffff handle=0:0"));
	UT_EXPECT(tev_has(t.text, "qdisc_destroy", "dev=lo kind=noqueue parent=ffff:ffff handle=0:0"));
	UT_EXPECT(tev_has(t.text, "qdisc_dequeue", "dequeue ifindex=1 qdisc handle=0x80"));
	UT_EXPECT(tev_has(t.text, "qdisc_dequeue", " parent=0xFFFFFFFF txq_state=0x0 packets=1 skbaddr="));
	UT_EXPECT(tev_has(t.text, "qdisc_destroy", "dev=lo kind=pfifo parent=ffff:ffff handle=80"));
	/* The default comes back. */
	UT_EXPECT(tev_has(t.text, "qdisc_create", "dev=lo kind=noqueue parent=ffff:ffff"));
	tev_close(&t);
}

/* With lo's root a black hole, data sent is lost and the retransmission
 * timer sends it again; a listener deferring accept until data comes
 * sends its SYN-ACK again when the handshake's ACK carries none.  Both
 * wait for timers: process 1 only. */
UTEST(a_lost_segment_and_a_syn_ack_are_sent_again)
{
	if (sys_getpid() != 1)
		return;
	static const char *const events[] = {"tcp/tcp_retransmit_skb", "tcp/tcp_retransmit_synack", 0};
	if (!open_instance("net-rtx", events))
		return;
	long l = listener(5804, 0, 0);
	long c = connect_to(5804);
	UT_ASSERT(l >= 0 && c >= 0);
	long s = sys_accept((int)l, 0, 0);
	unsigned int cport = local_port(c);
	UT_ASSERT(tc_root(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, "blackhole") == 0);
	UT_EXPECT_EQ(sys_send((int)c, "lost", 4, 0), 4);
	nap_ms(700);
	UT_EXPECT_EQ(tc_root(RTM_DELQDISC, 0, 0), 0);
	char buf[8];
	UT_EXPECT_EQ(sys_recv((int)s, buf, sizeof buf, 0), 4);
	sys_close((int)s);
	sys_close((int)c);
	sys_close((int)l);

	long d = listener(5805, TCP_DEFER_ACCEPT, 1);
	long c2 = connect_to(5805);
	UT_ASSERT(d >= 0 && c2 >= 0);
	unsigned int c2port = local_port(c2);
	nap_ms(1500);
	sys_close((int)c2);
	sys_close((int)d);
	tev_drain(&t);
	has("tcp_retransmit_skb", "family=AF_INET sport=%u dport=%u ", cport, 5804);
	UT_EXPECT(tev_has(t.text, "tcp_retransmit_skb", "state=TCP_ESTABLISHED"));
	has("tcp_retransmit_synack", "family=AF_INET sport=%u dport=%u saddr=127.0.0.1 daddr=127.0.0.1 ", 5805, c2port);
	tev_close(&t);
}
