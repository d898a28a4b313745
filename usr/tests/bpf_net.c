/* Networking programs run by bpf()'s test-run command: packet sizes,
 * what each type sees of the packet and hands back, the context in and
 * out, repeats, cut output, XDP frames, flow-dissector and socket-lookup
 * contexts. */
#include "bpf_fixture.h"
#include <ovrin/bpf_ctx.h>
#include <ovrin/bpf_tunnel.h>
#include <ovrin/sched.h>
#include "route_fixture.h"
#include <user/format.h>
#include <ovrin/btf.h>

static struct bpf_insn insn(__u8 code, __u8 dst, __u8 src, __s16 off, __s32 imm)
{
	struct bpf_insn i = {.code = code, .dst_reg = dst, .src_reg = src, .off = off, .imm = imm};
	return i;
}

#define EXIT insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0)
#define MOV0(v) insn(BPF_ALU64 | BPF_MOV | BPF_K, 0, 0, 0, v)

static char log_buf[4096];

static long load_as(__u32 type, __u32 attach, const struct bpf_insn *p, int n)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = type;
	attr.expected_attach_type = attach;
	attr.insns = (unsigned long)p;
	attr.insn_cnt = (__u32)n;
	attr.license = (unsigned long)"GPL";
	attr.log_level = 1;
	attr.log_size = sizeof(log_buf);
	attr.log_buf = (unsigned long)log_buf;
	return bpf_cmd(BPF_PROG_LOAD, &attr);
}

static long load(__u32 type, const struct bpf_insn *p, int n)
{
	return load_as(type, 0, p, n);
}

/* r0 = the packet's first byte, as classic loads read it. */
static long first_byte(__u32 type)
{
	struct bpf_insn p[] = {
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 6, 1, 0, 0),
		insn(BPF_LD | BPF_ABS | BPF_B, 0, 0, 0, 0),
		EXIT,
	};
	return load(type, p, 3);
}

/* One test run; the attribute block comes back through attr. */
static long run(union bpf_attr *attr, long prog, const void *in, __u32 in_len, void *out, __u32 out_len)
{
	attr->test.prog_fd = (__u32)prog;
	attr->test.data_in = (unsigned long)in;
	attr->test.data_size_in = in_len;
	attr->test.data_out = (unsigned long)out;
	attr->test.data_size_out = out_len;
	return bpf_cmd(BPF_PROG_TEST_RUN, attr);
}

static long run_ctx(long prog, const void *in, __u32 in_len, void *ctx, __u32 ctx_len, __u32 *retval)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	if (ctx) {
		attr.test.ctx_in = attr.test.ctx_out = (unsigned long)ctx;
		attr.test.ctx_size_in = attr.test.ctx_size_out = ctx_len;
	}
	long r = run(&attr, prog, in, in_len, 0, 0);
	if (retval)
		*retval = attr.test.retval;
	return r;
}

static __u8 pkt[4096];

/* An Ethernet frame of len bytes carrying IPv4. */
static void frame(__u32 len)
{
	memset(pkt, 0, sizeof(pkt));
	for (__u32 i = 0; i < len && i < sizeof(pkt); i++)
		pkt[i] = (__u8)(i * 7 + 1);
	pkt[12] = 0x08;
	pkt[13] = 0x00;
	pkt[14] = 0x45;
}

/* Routes that run programs ("encap bpf"): the transmit program below
 * puts an IPv4 and UDP header from 10.9.0.1:1000 to 10.9.0.2:5555 in
 * front of each packet (lengths from the packet's, the header checksum
 * left to the helper), and passes it on. */
static long lwt_push_prog(void)
{
	struct bpf_insn p[] = {
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 6, 1, 0, 0),
		insn(BPF_LDX | BPF_MEM | BPF_W, 7, 1, 0, 0), /* len */
		insn(BPF_ST | BPF_MEM | BPF_DW, 10, 0, -32, 0),
		insn(BPF_ST | BPF_MEM | BPF_DW, 10, 0, -24, 0),
		insn(BPF_ST | BPF_MEM | BPF_DW, 10, 0, -16, 0),
		insn(BPF_ST | BPF_MEM | BPF_DW, 10, 0, -8, 0),
		insn(BPF_ST | BPF_MEM | BPF_W, 10, 0, -32, 0x45),
		insn(BPF_ST | BPF_MEM | BPF_W, 10, 0, -24, 0x1140),
		insn(BPF_ST | BPF_MEM | BPF_W, 10, 0, -20, (__s32)IP4(10, 9, 0, 1)),
		insn(BPF_ST | BPF_MEM | BPF_W, 10, 0, -16, (__s32)IP4(10, 9, 0, 2)),
		insn(BPF_ST | BPF_MEM | BPF_W, 10, 0, -12, (__s32)0xb315e803),
		/* IP total length, big-endian */
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 8, 7, 0, 0),
		insn(BPF_ALU64 | BPF_ADD | BPF_K, 8, 0, 0, 28),
		insn(BPF_STX | BPF_MEM | BPF_B, 10, 8, -29, 0),
		insn(BPF_ALU64 | BPF_RSH | BPF_K, 8, 0, 0, 8),
		insn(BPF_STX | BPF_MEM | BPF_B, 10, 8, -30, 0),
		/* UDP length */
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 8, 7, 0, 0),
		insn(BPF_ALU64 | BPF_ADD | BPF_K, 8, 0, 0, 8),
		insn(BPF_STX | BPF_MEM | BPF_B, 10, 8, -7, 0),
		insn(BPF_ALU64 | BPF_RSH | BPF_K, 8, 0, 0, 8),
		insn(BPF_STX | BPF_MEM | BPF_B, 10, 8, -8, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 1, 6, 0, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 2, 0, 0, BPF_LWT_ENCAP_IP),
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 3, 10, 0, 0),
		insn(BPF_ALU64 | BPF_ADD | BPF_K, 3, 0, 0, -32),
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 4, 0, 0, 28),
		insn(BPF_JMP | BPF_CALL, 0, 0, 0, 73),
		insn(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1, 0),
		MOV0(BPF_DROP),
		EXIT,
	};
	return load(BPF_PROG_TYPE_LWT_XMIT, p, (int)(sizeof(p) / sizeof(p[0])));
}

static long lwt_prog;

/* The headroom limit, and the right to add a route: nobody has none;
 * root of a new user namespace adds one in its own network namespace,
 * under the same limit. */
static void lwt_route_as(int who, void *arg)
{
	(void)arg;
	const long lo = 1;
	if (who == UTEST_NOBODY) {
		UT_EXPECT_EQ(bpf_route(RTM_NEWROUTE, IP4(10, 66, 0, 0), 0, lo, lwt_prog, "push", 16), -EPERM);
		return;
	}
	UT_ASSERT(sys_unshare(CLONE_NEWNET) == 0);
	link_up(1);
	UT_EXPECT_EQ(bpf_route(RTM_NEWROUTE, IP4(10, 66, 0, 0), 0, lo, lwt_prog, "push", 257), -ERANGE);
	UT_EXPECT_EQ(bpf_route(RTM_NEWROUTE, IP4(10, 66, 0, 0), 0, lo, lwt_prog, "push", 256), 0);
}

UTEST(lwt_routes)
{
	lwt_prog = lwt_push_prog();
	if (lwt_prog < 0)
		user_printf("%s\n", log_buf);
	UT_ASSERT(lwt_prog >= 0);
	UT_ASSERT(loopback_up());
	const long cases[][2] = {{257, -ERANGE}, {256, 0}, {-1, 0}};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		long r = bpf_route(RTM_NEWROUTE, IP4(10, 66, 0, 0), 0, 1, lwt_prog, "push", cases[i][0]);
		if (r != cases[i][1])
			utest_fail(__FILE__, __LINE__, "route", "headroom %ld: %ld", cases[i][0], r);
		if (!r)
			UT_EXPECT_EQ(bpf_route(RTM_DELROUTE, IP4(10, 66, 0, 0), 0, 1, -1, 0, -1), 0);
	}
	/* A descriptor that is no transmit program. */
	long filter = first_byte(BPF_PROG_TYPE_SOCKET_FILTER);
	UT_EXPECT_EQ(bpf_route(RTM_NEWROUTE, IP4(10, 66, 0, 0), 0, 1, filter, "f", -1), -EINVAL);
	sys_close((int)filter);
	utest_unprivileged(UTEST_UNPRIVILEGED, lwt_route_as, 0);
	sys_close((int)lwt_prog);
}

/* The peer's side of the cable: in a namespace of its own it waits to
 * be paired, takes 10.9.0.2 and reports (exit status) whether what
 * reached its UDP port 5555 is the inner packet to 10.77.0.5:7. */
static int lwt_peer(int ready, int paired)
{
	if (sys_unshare(CLONE_NEWNET))
		return 10;
	char c = 1;
	sys_write(ready, &c, 1);
	if (sys_read(paired, &c, 1) != 1)
		return 11;
	link_up(1);
	if (dev_address("netsim0", IP4(10, 9, 0, 2)) < 0)
		return 12;
	long s = sys_socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in me;
	memset(&me, 0, sizeof me);
	me.sin_family = AF_INET;
	me.sin_port = (__u16)(5555 >> 8 | (5555 & 0xff) << 8);
	if (s < 0 || sys_bind((int)s, (struct sockaddr *)&me, sizeof me))
		return 13;
	struct {
		long sec, usec;
	} tmo = {5, 0};
	sys_setsockopt((int)s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof tmo);
	sys_write(ready, &c, 1);
	__u8 got[128];
	long n = sys_recvfrom((int)s, got, sizeof got, 0, 0, 0);
	if (n != 28 + 3)
		return 14;
	__u32 dst;
	memcpy(&dst, got + 16, 4);
	if (got[0] != 0x45 || got[9] != IPPROTO_UDP || dst != IP4(10, 77, 0, 5) || memcmp(got + 28, "lwt", 3))
		return 15;
	return 0;
}

/* A route made over netlink whose transmit program pushes an outer
 * header: the packet reaches the other end of a netsim cable as a UDP
 * datagram carrying the original.  Only where netsim exists (the test
 * image). */
UTEST(lwt_route_pushes_a_header)
{
	sys_mkdirat(AT_FDCWD, "/dbg", 0755);
	long mounted = sys_mount("none", "/dbg", "debugfs", 0, 0);
	long pair = sys_openat(AT_FDCWD, "/dbg/netsim/pair", O_WRONLY, 0);
	if (pair < 0) {
		if (!mounted)
			syscall2(__NR_umount, (long)"/dbg", 0);
		return;
	}
	int ready[2], paired[2];
	UT_ASSERT(sys_pipe2(ready, 0) == 0 && sys_pipe2(paired, 0) == 0);
	long pid = sys_fork();
	if (!pid)
		sys_exit(lwt_peer(ready[1], paired[0]));
	char c;
	UT_ASSERT(sys_read(ready[0], &c, 1) == 1);
	char num[16];
	int len = 0;
	for (long v = pid; v; v /= 10)
		len++;
	for (long v = pid, i = len - 1; i >= 0; v /= 10, i--)
		num[i] = (char)('0' + v % 10);
	const long written = sys_write((int)pair, num, (unsigned)len);
	sys_close((int)pair);
	/* Later programs mount debugfs there themselves. */
	if (!mounted)
		syscall2(__NR_umount, (long)"/dbg", 0);
	UT_ASSERT(written == len);
	UT_ASSERT(sys_write(paired[1], &c, 1) == 1);
	long dev = dev_address("netsim0", IP4(10, 9, 0, 1));
	UT_ASSERT(dev > 0);
	long prog = lwt_push_prog();
	UT_ASSERT(prog >= 0);
	UT_EXPECT_EQ(bpf_route(RTM_NEWROUTE, IP4(10, 77, 0, 0), IP4(10, 9, 0, 2), dev, prog, "push", 28), 0);
	/* The peer listens. */
	UT_ASSERT(sys_read(ready[0], &c, 1) == 1);
	long s = sys_socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in to;
	memset(&to, 0, sizeof to);
	to.sin_family = AF_INET;
	to.sin_port = 7 << 8;
	to.sin_addr.s_addr = IP4(10, 77, 0, 5);
	UT_EXPECT_EQ(sys_sendto((int)s, "lwt", 3, 0, (struct sockaddr *)&to, sizeof to), 3);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
	UT_EXPECT_EQ(bpf_route(RTM_DELROUTE, IP4(10, 77, 0, 0), IP4(10, 9, 0, 2), dev, -1, 0, -1), 0);
	sys_close((int)s);
	sys_close((int)prog);
	user_printf("bpf_net: lwt route checked\n");
}

/* Sizes the packet types take, and XDP's. */
UTEST(sizes)
{
	long filter = first_byte(BPF_PROG_TYPE_SOCKET_FILTER);
	struct bpf_insn pass[] = {MOV0(XDP_PASS), EXIT};
	long xdp = load(BPF_PROG_TYPE_XDP, pass, 2);
	UT_ASSERT(filter >= 0 && xdp >= 0);
	frame(sizeof(pkt));
	const struct {
		long *prog;
		__u32 len;
		long err;
	} cases[] = {
		{&filter, 13, -EINVAL}, {&filter, 14, 0}, {&filter, 3806, 0},	   {&filter, 3807, -EINVAL},
		{&xdp, 0, 0},		{&xdp, 3584, 0},  {&xdp, 3585, -EMSGSIZE},
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		union bpf_attr attr;
		memset(&attr, 0, sizeof(attr));
		long r = run(&attr, *cases[i].prog, pkt, cases[i].len, 0, 0);
		if (r != cases[i].err)
			utest_fail(__FILE__, __LINE__, "size", "len %u: %ld", cases[i].len, r);
		if (!r && attr.test.data_size_out != cases[i].len)
			utest_fail(__FILE__, __LINE__, "size out", "len %u: %u", cases[i].len, attr.test.data_size_out);
	}
	sys_close((int)filter);
	sys_close((int)xdp);
}

/* A classifier reads from the Ethernet header, a socket filter from the
 * network header; both hand back a frame that starts with an Ethernet
 * header, the socket filter's zeroed. */
UTEST(what_each_type_sees)
{
	long cls = first_byte(BPF_PROG_TYPE_SCHED_CLS), filter = first_byte(BPF_PROG_TYPE_SOCKET_FILTER);
	UT_ASSERT(cls >= 0 && filter >= 0);
	frame(64);
	__u8 out[64];
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	UT_EXPECT_EQ(run(&attr, cls, pkt, 64, out, sizeof(out)), 0);
	UT_EXPECT_EQ(attr.test.retval, pkt[0]);
	UT_EXPECT_EQ(memcmp(out, pkt, 64), 0);

	memset(&attr, 0, sizeof(attr));
	memset(out, 0xff, sizeof(out));
	UT_EXPECT_EQ(run(&attr, filter, pkt, 64, out, sizeof(out)), 0);
	UT_EXPECT_EQ(attr.test.retval, 0x45);
	static const __u8 zero[14];
	UT_EXPECT_EQ(memcmp(out, zero, 14), 0);
	UT_EXPECT_EQ(memcmp(out + 14, pkt + 14, 50), 0);

	/* Room for 20 bytes: those 20 come back, with the full length. */
	memset(&attr, 0, sizeof(attr));
	memset(out, 0xff, sizeof(out));
	UT_EXPECT_EQ(run(&attr, cls, pkt, 64, out, 20), -ENOSPC);
	UT_EXPECT_EQ(attr.test.data_size_out, 64);
	UT_EXPECT_EQ(memcmp(out, pkt, 20), 0);
	UT_EXPECT_EQ(out[20], 0xff);
	sys_close((int)cls);
	sys_close((int)filter);
}

/* A classifier adds one to mark: what goes in is seen, what it writes
 * comes back; fields no caller may set are refused. */
UTEST(context_in_and_out)
{
	struct bpf_insn p[] = {
		insn(BPF_LDX | BPF_MEM | BPF_W, 2, 1, __builtin_offsetof(struct __sk_buff, mark), 0),
		insn(BPF_ALU64 | BPF_ADD | BPF_K, 2, 0, 0, 1),
		insn(BPF_STX | BPF_MEM | BPF_W, 1, 2, __builtin_offsetof(struct __sk_buff, mark), 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 0, 2, 0, 0),
		EXIT,
	};
	long cls = load(BPF_PROG_TYPE_SCHED_CLS, p, 5);
	UT_ASSERT(cls >= 0);
	frame(64);
	struct {
		struct __sk_buff skb;
		__u8 tail[16];
	} ctx;
	memset(&ctx, 0, sizeof(ctx));
	ctx.skb.mark = 41;
	ctx.skb.cb[2] = 7;
	__u32 ret = 0;
	UT_EXPECT_EQ(run_ctx(cls, pkt, 64, &ctx, sizeof(ctx.skb), &ret), 0);
	UT_EXPECT_EQ(ret, 42);
	UT_EXPECT_EQ(ctx.skb.mark, 42);
	UT_EXPECT_EQ(ctx.skb.cb[2], 7);
	UT_EXPECT_EQ(ctx.skb.wire_len, 64);
	UT_EXPECT_EQ(ctx.skb.ifindex, 1);

	/* 200 bytes whose tail is zero are fine; a byte beyond is not. */
	memset(&ctx, 0, sizeof(ctx));
	UT_EXPECT_EQ(run_ctx(cls, pkt, 64, &ctx, sizeof(ctx), 0), 0);
	memset(&ctx, 0, sizeof(ctx));
	ctx.tail[0] = 1;
	UT_EXPECT_EQ(run_ctx(cls, pkt, 64, &ctx, sizeof(ctx), 0), -E2BIG);

	static const struct {
		unsigned off;
		__u32 value;
		long err;
	} bad[] = {
		{__builtin_offsetof(struct __sk_buff, len), 64, -EINVAL},
		{__builtin_offsetof(struct __sk_buff, protocol), 8, -EINVAL},
		{__builtin_offsetof(struct __sk_buff, ingress_ifindex), 1, -EINVAL},
		{__builtin_offsetof(struct __sk_buff, wire_len), 63, -EINVAL},
		{__builtin_offsetof(struct __sk_buff, wire_len), 65537, -EINVAL},
		{__builtin_offsetof(struct __sk_buff, wire_len), 65536, 0},
		{__builtin_offsetof(struct __sk_buff, gso_segs), 65536, -EINVAL},
		{__builtin_offsetof(struct __sk_buff, ifindex), 9999, -ENODEV},
	};
	for (unsigned i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		memset(&ctx, 0, sizeof(ctx));
		memcpy((__u8 *)&ctx.skb + bad[i].off, &bad[i].value, 4);
		long r = run_ctx(cls, pkt, 64, &ctx, sizeof(ctx.skb), 0);
		if (r != bad[i].err)
			utest_fail(__FILE__, __LINE__, "context", "offset %u: %ld", bad[i].off, r);
	}
	sys_close((int)cls);
}

/* Repeats: 0 and 1 both run once, n runs n times (an array slot counts). */
UTEST(repeats)
{
	long map = create(BPF_MAP_TYPE_ARRAY, 4, 8, 1, 0);
	UT_ASSERT(map >= 0);
	struct bpf_insn p[] = {
		insn(BPF_ST | BPF_MEM | BPF_W, 10, 0, -4, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 2, 10, 0, 0),
		insn(BPF_ALU64 | BPF_ADD | BPF_K, 2, 0, 0, -4),
		insn(BPF_LD | BPF_DW | BPF_IMM, 1, BPF_PSEUDO_MAP_FD, 0, (__s32)map),
		insn(0, 0, 0, 0, 0),
		insn(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_map_lookup_elem),
		insn(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 1, 0, 0, 1),
		insn(BPF_STX | BPF_XADD | BPF_DW, 0, 1, 0, 0),
		MOV0(0),
		EXIT,
	};
	long prog = load(BPF_PROG_TYPE_SOCKET_FILTER, p, 11);
	UT_ASSERT(prog >= 0);
	frame(64);
	static const __u32 repeats[] = {0, 1, 5};
	__u64 expect = 0;
	for (unsigned i = 0; i < 3; i++) {
		union bpf_attr attr;
		memset(&attr, 0, sizeof(attr));
		attr.test.repeat = repeats[i];
		UT_EXPECT_EQ(run(&attr, prog, pkt, 64, 0, 0), 0);
		expect += repeats[i] ? repeats[i] : 1;
		__u32 key = 0;
		__u64 count = 0;
		UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, map, &key, &count, 0), 0);
		UT_EXPECT_EQ(count, expect);
	}
	sys_close((int)prog);
	sys_close((int)map);
}

/* XDP: no context, no device-map programs; the frame comes back as the
 * program left it. */
UTEST(xdp_frames)
{
	struct bpf_insn pass[] = {MOV0(XDP_PASS), EXIT};
	long xdp = load(BPF_PROG_TYPE_XDP, pass, 2);
	long devmap = load_as(BPF_PROG_TYPE_XDP, BPF_XDP_DEVMAP, pass, 2);
	UT_ASSERT(xdp >= 0 && devmap >= 0);
	frame(100);
	__u8 out[128];
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	UT_EXPECT_EQ(run(&attr, xdp, pkt, 100, out, sizeof(out)), 0);
	UT_EXPECT_EQ(attr.test.retval, XDP_PASS);
	UT_EXPECT_EQ(attr.test.data_size_out, 100);
	UT_EXPECT_EQ(memcmp(out, pkt, 100), 0);
	memset(&attr, 0, sizeof(attr));
	UT_EXPECT_EQ(run(&attr, devmap, pkt, 100, 0, 0), -EINVAL);
	struct xdp_md md;
	memset(&md, 0, sizeof(md));
	UT_EXPECT_EQ(run_ctx(xdp, pkt, 100, &md, sizeof(md), 0), -EINVAL);
	sys_close((int)xdp);
	sys_close((int)devmap);
}

/* Flow dissectors take only flags in their keys; socket lookups take no
 * data, a family they know and 16-bit ports. */
UTEST(dissector_and_lookup_contexts)
{
	struct bpf_insn ok[] = {MOV0(0), EXIT};
	long fd = load(BPF_PROG_TYPE_FLOW_DISSECTOR, ok, 2);
	struct bpf_insn pass[] = {MOV0(1), EXIT};
	long lookup = load_as(BPF_PROG_TYPE_SK_LOOKUP, BPF_SK_LOOKUP, pass, 2);
	UT_ASSERT(fd >= 0 && lookup >= 0);
	frame(64);
	struct bpf_flow_keys keys;
	memset(&keys, 0, sizeof(keys));
	__u32 ret = 7;
	UT_EXPECT_EQ(run_ctx(fd, pkt, 64, &keys, sizeof(keys), &ret), 0);
	UT_EXPECT_EQ(ret, 1);
	keys.nhoff = 14;
	UT_EXPECT_EQ(run_ctx(fd, pkt, 64, &keys, sizeof(keys), 0), -EINVAL);
	UT_EXPECT_EQ(run_ctx(fd, pkt, 13, 0, 0, 0), -EINVAL);

	struct bpf_sk_lookup sl;
	memset(&sl, 0, sizeof(sl));
	sl.family = AF_INET;
	sl.protocol = IPPROTO_TCP;
	sl.local_port = 80;
	sl.cookie = 0;
	UT_EXPECT_EQ(run_ctx(lookup, 0, 0, &sl, sizeof(sl), &ret), 0);
	UT_EXPECT_EQ(ret, 1);
	UT_EXPECT_EQ(sl.cookie, 0);
	UT_EXPECT_EQ(run_ctx(lookup, 0, 0, 0, 0, 0), -EINVAL);
	sl.family = AF_UNIX;
	UT_EXPECT_EQ(run_ctx(lookup, 0, 0, &sl, sizeof(sl), 0), -EAFNOSUPPORT);
	sl.family = AF_INET;
	sl.remote_port = 65536;
	UT_EXPECT_EQ(run_ctx(lookup, 0, 0, &sl, sizeof(sl), 0), -ERANGE);
	sl.remote_port = 0;
	UT_EXPECT_EQ(run_ctx(lookup, pkt, 64, &sl, sizeof(sl), 0), -EINVAL);
	sys_close((int)fd);
	sys_close((int)lookup);
}

/* Socket-operations and message programs calling their helpers load (the
 * verifier knows every prototype), but have no test run. */
UTEST(sock_ops_and_message_programs)
{
	struct bpf_insn reserve[] = {
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 6, 1, 0, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 2, 0, 0, 4),
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 3, 0, 0, 0),
		insn(BPF_JMP | BPF_CALL, 0, 0, 0, 144),
		insn(BPF_STX | BPF_MEM | BPF_W, 6, 0, (__s16) __builtin_offsetof(struct bpf_sock_ops, reply), 0),
		MOV0(1),
		EXIT,
	};
	struct bpf_insn pop[] = {
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 2, 0, 0, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 3, 0, 0, 1),
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 4, 0, 0, 0),
		insn(BPF_JMP | BPF_CALL, 0, 0, 0, 91),
		MOV0(1),
		EXIT,
	};
	long ops = load(BPF_PROG_TYPE_SOCK_OPS, reserve, 7);
	long msg = load(BPF_PROG_TYPE_SK_MSG, pop, 6);
	UT_ASSERT(ops >= 0 && msg >= 0);
	UT_EXPECT_EQ(run_ctx(ops, 0, 0, 0, 0, 0), -ENOTSUPP);
	UT_EXPECT_EQ(run_ctx(msg, 0, 0, 0, 0, 0), -ENOTSUPP);
	sys_close((int)ops);
	sys_close((int)msg);
}

static long shared_btf = -1;

static void storage_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(storage_map(shared_btf, 4, 4, 0, BPF_F_NO_PREALLOC), -EPERM);
}

/* Socket-storage maps: what they are made with, and who may make one. */
UTEST(socket_storage_maps)
{
	shared_btf = btf_int();
	UT_ASSERT(shared_btf >= 0);
	const struct {
		__u32 key, value, max, flags;
		long err;
	} cases[] = {
		{4, 4, 0, BPF_F_NO_PREALLOC, 0},
		{4, 4, 0, BPF_F_NO_PREALLOC | BPF_F_CLONE, 0},
		{4, 4, 1, BPF_F_NO_PREALLOC, -EINVAL},
		{8, 4, 0, BPF_F_NO_PREALLOC, -EINVAL},
		{4, 4, 0, 0, -EINVAL},
		{4, 65472, 0, BPF_F_NO_PREALLOC, -E2BIG},
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		long r = storage_map(shared_btf, cases[i].key, cases[i].value, cases[i].max, cases[i].flags);
		if ((r < 0 ? r : 0) != cases[i].err)
			utest_fail(__FILE__, __LINE__, "create", "case %u: %ld", i, r);
		if (r >= 0)
			sys_close((int)r);
	}
	UT_ASSERT(utest_mount_proc());
	UT_EXPECT_EQ(write_sysctl("0"), 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, storage_refused, 0);
	sys_close((int)shared_btf);
}

/* Values set through bpf() with a socket descriptor as the key, and the
 * ones a listener hands to the sockets it accepts (only maps made with
 * BPF_F_CLONE). */
UTEST(socket_storage_by_descriptor)
{
	UT_ASSERT(loopback_up());
	long btf = btf_int();
	long plain = storage_map(btf, 4, 4, 0, BPF_F_NO_PREALLOC);
	long cloned = storage_map(btf, 4, 4, 0, BPF_F_NO_PREALLOC | BPF_F_CLONE);
	UT_ASSERT(btf >= 0 && plain >= 0 && cloned >= 0);
	long lsn = sys_socket(AF_INET, SOCK_STREAM, 0);
	UT_ASSERT(lsn >= 0);
	int fd = (int)lsn, v = 0, bad = 9999, map_key = (int)plain;
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, plain, &fd, &v, 0), -ENOENT);
	v = 5;
	UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, plain, &fd, &v, BPF_EXIST), -ENOENT);
	UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, plain, &fd, &v, BPF_NOEXIST), 0);
	UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, plain, &fd, &v, BPF_NOEXIST), -EEXIST);
	v = 6;
	UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, cloned, &fd, &v, 0), 0);
	v = 0;
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, plain, &fd, &v, 0), 0);
	UT_EXPECT_EQ(v, 5);
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, plain, &bad, &v, 0), -EBADF);
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, plain, &map_key, &v, 0), -ENOTSOCK);
	int next;
	UT_EXPECT_EQ(elem(BPF_MAP_GET_NEXT_KEY, plain, &fd, &next, 0), -ENOTSUPP);

	struct sockaddr_in addr = loopback(4790);
	UT_ASSERT(sys_bind(fd, (struct sockaddr *)&addr, sizeof(addr)) == 0);
	UT_ASSERT(sys_listen(fd, 4) == 0);
	long c = sys_socket(AF_INET, SOCK_STREAM, 0);
	UT_ASSERT(c >= 0);
	UT_ASSERT(sys_connect((int)c, (struct sockaddr *)&addr, sizeof(addr)) == 0);
	long a = sys_accept4(fd, 0, 0, 0);
	UT_ASSERT(a >= 0);
	int afd = (int)a;
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, plain, &afd, &v, 0), -ENOENT);
	v = 0;
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, cloned, &afd, &v, 0), 0);
	UT_EXPECT_EQ(v, 6);

	UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, plain, &fd, 0, 0), 0);
	UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, plain, &fd, 0, 0), -ENOENT);
	sys_close(afd);
	sys_close((int)c);
	sys_close(fd);
	sys_close((int)plain);
	sys_close((int)cloned);
	sys_close((int)btf);
}

/* A classifier counts in its packet's socket's value, made on first use:
 * the runs of one test run share a socket, the next run has a new one;
 * a flag beyond "create" finds nothing. */
UTEST(socket_storage_from_programs)
{
	long btf = btf_int();
	long map = storage_map(btf, 4, 4, 0, BPF_F_NO_PREALLOC);
	UT_ASSERT(btf >= 0 && map >= 0);
	for (int flags = 1; flags <= 2; flags++) {
		struct bpf_insn p[] = {
			insn(BPF_LDX | BPF_MEM | BPF_DW, 2, 1, __builtin_offsetof(struct __sk_buff, sk), 0),
			insn(BPF_JMP | BPF_JEQ | BPF_K, 2, 0, 11, 0),
			insn(BPF_LD | BPF_DW | BPF_IMM, 1, BPF_PSEUDO_MAP_FD, 0, (__s32)map),
			insn(0, 0, 0, 0, 0),
			insn(BPF_ALU64 | BPF_MOV | BPF_K, 3, 0, 0, 0),
			insn(BPF_ALU64 | BPF_MOV | BPF_K, 4, 0, 0, flags),
			insn(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_sk_storage_get),
			insn(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 5, 0),
			insn(BPF_LDX | BPF_MEM | BPF_W, 1, 0, 0, 0),
			insn(BPF_ALU64 | BPF_ADD | BPF_K, 1, 0, 0, 1),
			insn(BPF_STX | BPF_MEM | BPF_W, 0, 1, 0, 0),
			insn(BPF_ALU64 | BPF_MOV | BPF_X, 0, 1, 0, 0),
			EXIT,
			MOV0(0),
			EXIT,
		};
		long prog = load(BPF_PROG_TYPE_SCHED_CLS, p, 15);
		if (prog < 0)
			utest_fail(__FILE__, __LINE__, "load", "%ld: %s", prog, log_buf);
		UT_ASSERT(prog >= 0);
		frame(64);
		for (int round = 0; round < 2; round++) {
			union bpf_attr attr;
			memset(&attr, 0, sizeof(attr));
			attr.test.repeat = 3;
			UT_EXPECT_EQ(run(&attr, prog, pkt, 64, 0, 0), 0);
			UT_EXPECT_EQ(attr.test.retval, flags == 1 ? 3 : 0);
		}
		sys_close((int)prog);
	}
	sys_close((int)map);
	sys_close((int)btf);
}

/* A classifier makes its socket's value, then deletes it twice: 0, then
 * -ENOENT; the result is the first minus the second (2). */
UTEST(socket_storage_deleted_by_programs)
{
	long btf = btf_int();
	long map = storage_map(btf, 4, 4, 0, BPF_F_NO_PREALLOC);
	UT_ASSERT(btf >= 0 && map >= 0);
	struct bpf_insn p[] = {
		insn(BPF_LDX | BPF_MEM | BPF_DW, 6, 1, __builtin_offsetof(struct __sk_buff, sk), 0),
		insn(BPF_JMP | BPF_JNE | BPF_K, 6, 0, 2, 0),
		MOV0(-1),
		EXIT,
		insn(BPF_LD | BPF_DW | BPF_IMM, 1, BPF_PSEUDO_MAP_FD, 0, (__s32)map),
		insn(0, 0, 0, 0, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 2, 6, 0, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 3, 0, 0, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 4, 0, 0, 1),
		insn(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_sk_storage_get),
		insn(BPF_JMP | BPF_JNE | BPF_K, 0, 0, 2, 0),
		MOV0(-3),
		EXIT,
		insn(BPF_LD | BPF_DW | BPF_IMM, 1, BPF_PSEUDO_MAP_FD, 0, (__s32)map),
		insn(0, 0, 0, 0, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 2, 6, 0, 0),
		insn(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_sk_storage_delete),
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 7, 0, 0, 0),
		insn(BPF_LD | BPF_DW | BPF_IMM, 1, BPF_PSEUDO_MAP_FD, 0, (__s32)map),
		insn(0, 0, 0, 0, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 2, 6, 0, 0),
		insn(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_sk_storage_delete),
		insn(BPF_ALU64 | BPF_SUB | BPF_X, 7, 0, 0, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 0, 7, 0, 0),
		EXIT,
	};
	long prog = load(BPF_PROG_TYPE_SCHED_CLS, p, (int)(sizeof(p) / sizeof(p[0])));
	if (prog < 0)
		utest_fail(__FILE__, __LINE__, "load", "%ld: %s", prog, log_buf);
	UT_ASSERT(prog >= 0);
	frame(64);
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	UT_EXPECT_EQ(run(&attr, prog, pkt, 64, 0, 0), 0);
	UT_EXPECT_EQ(attr.test.retval, 2);
	sys_close((int)prog);
	sys_close((int)map);
	sys_close((int)btf);
}

/* "bpf_net lwt-route" adds 10.66.0.0/24 on lo with the pushing transmit
 * program named "push" and leaves it for "ip route show" to list; with no
 * argument the cases run. */
int main(int argc, char **argv, char **envp)
{
	(void)envp;
	if (argc > 1 && !strcmp(argv[1], "lwt-route")) {
		long prog = lwt_push_prog();
		if (prog < 0 || !loopback_up())
			return 1;
		long r = bpf_route(RTM_NEWROUTE, IP4(10, 66, 0, 0), 0, 1, prog, "push", 64);
		if (r)
			user_printf("bpf_net: route: %ld\n", r);
		return r ? 1 : 0;
	}
	unlimited_memlock();
	return utest_run(argc > 0 ? argv[0] : 0);
}
