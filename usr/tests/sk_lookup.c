/* Socket-lookup programs linked to a network namespace, as the TCP
 * listener look-up and the UDP look-up run them on 127.0.0.1: a program
 * that drops refuses connections (ECONNREFUSED) and datagrams to any
 * socket but a UDP one connected to the sender, one that passes leaves
 * the tables to decide, and closing the link gives the port back.
 * Loading one needs CAP_BPF, even while ordinary users may use bpf(). */
#include "bpf_fixture.h"

#include <ovrin/sched.h>

#define TCP_PORT 4700
#define UDP_PORT 4701
#define CONNECTED_PORT 4702
#define SENDER_PORT 4703

/* A socket-lookup program's verdicts. */
#define SK_DROP 0
#define SK_PASS 1

/* "r0 = verdict; exit" as a socket-lookup program. */
static long lookup_prog(int verdict)
{
	struct bpf_insn p[2] = {
		{.code = BPF_ALU64 | BPF_MOV | BPF_K, .dst_reg = 0, .imm = verdict},
		{.code = BPF_JMP | BPF_EXIT},
	};
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = BPF_PROG_TYPE_SK_LOOKUP;
	attr.expected_attach_type = BPF_SK_LOOKUP;
	attr.insns = (unsigned long)p;
	attr.insn_cnt = 2;
	attr.license = (unsigned long)"GPL";
	return bpf_cmd(BPF_PROG_LOAD, &attr);
}

/* A link of prog to the caller's own namespace. */
static long link_here(long prog)
{
	long ns = sys_openat(AT_FDCWD, "/proc/self/ns/net", O_RDONLY, 0);
	if (ns < 0)
		return ns;
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.link_create.prog_fd = (__u32)prog;
	attr.link_create.target_fd = (__u32)ns;
	attr.link_create.attach_type = BPF_SK_LOOKUP;
	long link = bpf_cmd(BPF_LINK_CREATE, &attr);
	sys_close((int)ns);
	return link;
}

static long bound(int type, unsigned short port)
{
	long fd = sys_socket(AF_INET, type, 0);
	struct sockaddr_in at = loopback(port);
	if (fd < 0 || sys_bind((int)fd, (struct sockaddr *)&at, sizeof at))
		return -1;
	return fd;
}

/* A blocking connect to 127.0.0.1:port: 0 or -errno. */
static long tcp_connect(unsigned short port)
{
	long fd = sys_socket(AF_INET, SOCK_STREAM, 0);
	if (fd < 0)
		return fd;
	struct sockaddr_in at = loopback(port);
	long r = sys_connect((int)fd, (struct sockaddr *)&at, sizeof at);
	sys_close((int)fd);
	return r;
}

struct sockets {
	long listener, rx, connected, tx;
};

/* Whether connections and datagrams get through: three bits (TCP, UDP
 * to the unconnected socket, UDP to the one connected to the sender),
 * or -1 when a connect failed otherwise than by a refusal. */
static int what_gets_through(const struct sockets *s)
{
	long c = tcp_connect(TCP_PORT);
	if (c && c != -ECONNREFUSED)
		return -1;
	int plain = arrives((int)s->tx, (int)s->rx, UDP_PORT, 'u');
	int connected = arrives((int)s->tx, (int)s->connected, CONNECTED_PORT, 'c');
	if (plain < 0 || connected < 0)
		return -1;
	return (c == 0) | plain << 1 | connected << 2;
}

#define EVERYTHING 7
#define CONNECTED_ONLY 4

UTEST(a_dropping_program_refuses_what_the_tables_would_give)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(sys_unshare(CLONE_NEWNET) == 0);
	UT_ASSERT(loopback_up());
	struct sockets s = {bound(SOCK_STREAM, TCP_PORT), bound(SOCK_DGRAM, UDP_PORT),
			    bound(SOCK_DGRAM, CONNECTED_PORT), bound(SOCK_DGRAM, SENDER_PORT)};
	UT_ASSERT(s.listener >= 0 && s.rx >= 0 && s.connected >= 0 && s.tx >= 0);
	UT_ASSERT(sys_listen((int)s.listener, 8) == 0);
	struct sockaddr_in sender = loopback(SENDER_PORT);
	UT_ASSERT(sys_connect((int)s.connected, (struct sockaddr *)&sender, sizeof sender) == 0);
	UT_EXPECT_EQ(what_gets_through(&s), EVERYTHING);

	long pass = lookup_prog(SK_PASS), drop = lookup_prog(SK_DROP);
	UT_ASSERT(pass >= 0 && drop >= 0);
	long pass_link = link_here(pass);
	UT_ASSERT(pass_link >= 0);
	UT_EXPECT_EQ(what_gets_through(&s), EVERYTHING);

	/* One drop among passes is enough. */
	long drop_link = link_here(drop);
	UT_ASSERT(drop_link >= 0);
	UT_EXPECT_EQ(what_gets_through(&s), CONNECTED_ONLY);
	UT_EXPECT_EQ(tcp_connect(TCP_PORT), -ECONNREFUSED);

	sys_close((int)drop_link);
	UT_EXPECT_EQ(what_gets_through(&s), EVERYTHING);
	sys_close((int)pass_link);
	sys_close((int)pass);
	sys_close((int)drop);
	sys_close((int)s.listener);
	sys_close((int)s.rx);
	sys_close((int)s.connected);
	sys_close((int)s.tx);
}

static void load_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(lookup_prog(SK_DROP), -EPERM);
	UT_EXPECT_EQ(lookup_prog(SK_PASS), -EPERM);
}

UTEST(only_the_administrator_loads_one)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(write_sysctl("0") == 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, load_refused, 0);
	UT_EXPECT_EQ(write_sysctl("2"), 1);
}
