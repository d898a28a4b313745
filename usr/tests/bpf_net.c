/* Networking programs run by bpf()'s test-run command: packet sizes,
 * what each type sees of the packet and hands back, the context in and
 * out, repeats, cut output, XDP frames, flow-dissector and socket-lookup
 * contexts. */
#include "bpf_fixture.h"
#include <ovrin/bpf_ctx.h>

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
		{&filter, 13, -EINVAL},
		{&filter, 14, 0},
		{&filter, 3806, 0},
		{&filter, 3807, -EINVAL},
		{&xdp, 0, 0},
		{&xdp, 3584, 0},
		{&xdp, 3585, -EMSGSIZE},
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
		insn(BPF_STX | BPF_MEM | BPF_W, 6, 0, (__s16)__builtin_offsetof(struct bpf_sock_ops, reply), 0),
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
