// Socket-operations helpers: the callbacks a program asks for on a real
// TCP socket, and TCP header options searched, reserved and written on a
// fixture segment (its options after a 20-byte header, the ones written
// so far ending at skb_data_end) and read from the SYN being answered.
#include "ovtest.h"
#include "bpf_prog_fixture.h"
#include "../ipv4/tcp_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/request_sock.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/bpf_ctx.h>

namespace {

u64 u(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

// A segment in callback op whose options so far are opts; 40 bytes of
// option room in all.
struct segment {
	struct sk_buff *skb;
	struct sk_buff *syn;
	struct bpf_sock_ops_kern ops = {};

	segment(u8 op, const u8 *opts, u32 n)
	{
		skb = alloc_skb(128, GFP_KERNEL);
		u8 *th = static_cast<u8 *>(skb_put(skb, 60));
		memset(th, 0, 60);
		if (n)
			memcpy(th + 20, opts, n);
		ops.op = op;
		ops.skb = skb;
		ops.skb_data_end = th + 20 + n;
		ops.remaining_opt_len = u8(40 - n);
		// The SYN being answered: a maximum segment size and a timestamp
		// option.
		syn = alloc_skb(128, GFP_KERNEL);
		u8 *sth = static_cast<u8 *>(skb_put(syn, 36));
		memset(sth, 0, 36);
		reinterpret_cast<struct tcphdr *>(sth)->doff = 9;
		const u8 syn_opts[] = {2, 4, 0x05, 0xb4, 1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 0};
		memcpy(sth + 20, syn_opts, sizeof syn_opts);
	}
	~segment()
	{
		kfree_skb(skb);
		kfree_skb(syn);
	}
	const u8 *written() const { return skb->data + 20; }
};

// The answer of one helper call by a socket-operations program (which
// must itself return 0 or 1: the answer goes through the reply field); a
// refused load gives its error.
s32 sock_ops_call(struct bpf_sock_ops_kern *ops, int helper, s32 a, s32 b = 0)
{
	const struct bpf_insn insns[] = {
		BPF_MOV64_REG(BPF_REG_6, BPF_REG_1),
		BPF_MOV64_IMM(BPF_REG_2, a),
		BPF_MOV64_IMM(BPF_REG_3, b),
		BPF_CALL_HELPER(helper),
		BPF_STX_MEM(BPF_W, BPF_REG_6, BPF_REG_0, offsetof(struct bpf_sock_ops, reply)),
		BPF_MOV64_IMM(BPF_REG_0, 1),
		BPF_EXIT_INSN(),
	};
	bpfnet::loaded l(BPF_PROG_TYPE_SOCK_OPS, insns);
	if (!l.prog)
		return s32(l.fd);
	l.run(ops);
	return s32(ops->reply);
}

// no-op, no-op, experimental 254 with magic eb9f, 253 with magic 0102,
// 254 with magic 1234, kind 30, end of list, kind 40 behind it.
const u8 OPTS[] = {1, 1, 254, 6, 0xeb, 0x9f, 0xaa, 0xbb, 253, 4, 1, 2, 254, 4, 0x12, 0x34, 30, 3, 0x77, 0, 40, 2};

} // namespace

OVTEST(bpf_sock_ops, callback_flags)
{
	using namespace tcptest;
	tcp_fixture f;
	tsock s(f.net());
	struct bpf_sock_ops_kern ops = {};
	ops.sk = s.sk();
	ops.is_fullsock = 1;
	// What this system lacks of a request comes back; the rest is set.
	EXPECT_EQ(sock_ops_call(&ops, 59, 0xff), 128);
	EXPECT_EQ(s.tp()->bpf_sock_ops_cb_flags, 127);
	EXPECT_EQ(sock_ops_call(&ops, 59, BPF_SOCK_OPS_STATE_CB_FLAG), 0);
	EXPECT_EQ(s.tp()->bpf_sock_ops_cb_flags, BPF_SOCK_OPS_STATE_CB_FLAG);
	EXPECT_EQ(sock_ops_call(&ops, 59, -1), -128);
	EXPECT_EQ(s.tp()->bpf_sock_ops_cb_flags, 127);

	// A request socket is no full socket: nothing changes.
	bpftest::unprivileged user;
	struct sock_common mini = {};
	mini.skc_state = TCP_NEW_SYN_RECV;
	ops.sk = reinterpret_cast<struct sock *>(&mini);
	EXPECT_EQ(s64(bpf_sock_ops_cb_flags_set(u(&ops), 0, 0, 0, 0)), -EINVAL);
	EXPECT_EQ(s.tp()->bpf_sock_ops_cb_flags, 127);
}

OVTEST(bpf_sock_ops, load_option)
{
	const struct {
		const char *what;
		u8 op;
		u8 search[12];
		u32 len;
		u64 flags;
		s64 result;
		u8 found[12]; // the buffer after the call (result bytes)
	} cases[] = {
		{"magic 1234", 0, {254, 4, 0x12, 0x34}, 8, 0, 4, {254, 4, 0x12, 0x34}},
		{"magic eb9f", 0, {254, 4, 0xeb, 0x9f}, 8, 0, 6, {254, 6, 0xeb, 0x9f, 0xaa, 0xbb}},
		{"4-byte magic eb9faabb",
		 0,
		 {254, 6, 0xeb, 0x9f, 0xaa, 0xbb},
		 8,
		 0,
		 6,
		 {254, 6, 0xeb, 0x9f, 0xaa, 0xbb}},
		{"the other experimental kind", 0, {253, 4, 1, 2}, 4, 0, 4, {253, 4, 1, 2}},
		{"a magic longer than the option's", 0, {253, 6, 1, 2, 3, 4}, 8, 0, -ENOMSG, {}},
		{"search length 5", 0, {254, 5, 0x12, 0x34}, 8, 0, -EINVAL, {}},
		{"kind 30", 0, {30, 0}, 4, 0, 3, {30, 3, 0x77}},
		{"kind 30 cut", 0, {30, 0}, 2, 0, -ENOSPC, {30, 3}},
		{"kind 30 with a length", 0, {30, 3}, 4, 0, -EINVAL, {}},
		{"behind the end of the list", 0, {40, 0}, 4, 0, -ENOMSG, {}},
		{"absent", 0, {41, 0}, 4, 0, -ENOMSG, {}},
		{"end-of-list kind", 0, {0, 0}, 4, 0, -EINVAL, {}},
		{"no-op kind", 0, {1, 0}, 4, 0, -EINVAL, {}},
		{"one byte", 0, {30, 0}, 1, 0, -EINVAL, {}},
		{"an unknown flag", 0, {30, 0}, 4, 2, -EINVAL, {}},
		{"while sizing the header", BPF_SOCK_OPS_HDR_OPT_LEN_CB, {30, 0}, 4, 0, -EPERM, {}},
		{"the SYN's, while sizing",
		 BPF_SOCK_OPS_HDR_OPT_LEN_CB,
		 {8, 0},
		 12,
		 BPF_LOAD_HDR_OPT_TCP_SYN,
		 10,
		 {8, 10, 0, 0, 0, 1, 0, 0, 0, 0}},
		{"the SYN's maximum segment size",
		 BPF_SOCK_OPS_WRITE_HDR_OPT_CB,
		 {2, 0},
		 4,
		 BPF_LOAD_HDR_OPT_TCP_SYN,
		 4,
		 {2, 4, 0x05, 0xb4}},
	};
	bpftest::unprivileged user;
	for (const auto &c : cases) {
		t->context = c.what;
		segment seg(c.op ? c.op : BPF_SOCK_OPS_PARSE_HDR_OPT_CB, OPTS, sizeof OPTS);
		seg.ops.syn_skb = seg.syn;
		u8 buf[12];
		memcpy(buf, c.search, sizeof buf);
		EXPECT_EQ(s64(bpf_sock_ops_load_hdr_opt(u(&seg.ops), u(buf), c.len, c.flags, 0)), c.result);
		u32 copied = c.result == -ENOSPC ? c.len : c.result > 0 ? u32(c.result) : 0;
		EXPECT_EQ(memcmp(buf, copied ? c.found : c.search, copied ? copied : c.len), 0);
	}
	t->context = nullptr;

	segment seg(BPF_SOCK_OPS_PARSE_HDR_OPT_CB, OPTS, sizeof OPTS);
	u8 buf[4] = {30, 0};
	// No SYN in hand and none saved.
	using namespace tcptest;
	tcp_fixture f;
	tsock s(f.net());
	seg.ops.sk = s.sk();
	EXPECT_EQ(s64(bpf_sock_ops_load_hdr_opt(u(&seg.ops), u(buf), 4, BPF_LOAD_HDR_OPT_TCP_SYN, 0)), -ENOENT);
	// A SYN-ACK sent again: the request socket's saved SYN (no link-layer
	// header kept).
	auto *saved = static_cast<struct saved_syn *>(kzalloc(sizeof(struct saved_syn) + 44, GFP_KERNEL));
	saved->network_hdrlen = 20;
	saved->tcp_hdrlen = 24;
	const u8 mss[] = {2, 4, 0x05, 0xb4};
	memcpy(saved->data + 40, mss, sizeof mss);
	struct request_sock req = {};
	req.__req_common.skc_state = TCP_NEW_SYN_RECV;
	req.saved_syn = saved;
	seg.ops.sk = reinterpret_cast<struct sock *>(&req);
	u8 found[4] = {2, 0};
	EXPECT_EQ(s64(bpf_sock_ops_load_hdr_opt(u(&seg.ops), u(found), 4, BPF_LOAD_HDR_OPT_TCP_SYN, 0)), 4);
	EXPECT_EQ(memcmp(found, mss, 4), 0);
	const u8 *start;
	EXPECT_EQ(bpf_sock_ops_get_syn(&seg.ops, TCP_BPF_SYN_MAC, &start), -ENOENT);
	EXPECT_EQ(bpf_sock_ops_get_syn(&seg.ops, TCP_BPF_SYN_IP, &start), 44);
	EXPECT_EQ(start, saved->data);
	kfree(saved);
	seg.ops.sk = s.sk();
	// A callback without a segment.
	seg.ops.skb = nullptr;
	EXPECT_EQ(s64(bpf_sock_ops_load_hdr_opt(u(&seg.ops), u(buf), 4, 0, 0)), -EPERM);
	// A malformed option before the one sought.
	const u8 bad[] = {1, 30, 1, 40, 2};
	segment malformed(BPF_SOCK_OPS_PARSE_HDR_OPT_CB, bad, sizeof bad);
	buf[0] = 40;
	EXPECT_EQ(s64(bpf_sock_ops_load_hdr_opt(u(&malformed.ops), u(buf), 4, 0, 0)), -EFAULT);
}

OVTEST(bpf_sock_ops, store_and_reserve)
{
	const u8 FIRST[] = {254, 4, 0x12, 0x34};
	const struct {
		const char *what;
		u8 op;
		u8 opt[8];
		u32 len;
		u64 flags;
		s64 result;
	} cases[] = {
		{"a new kind", BPF_SOCK_OPS_WRITE_HDR_OPT_CB, {30, 3, 0x77}, 3, 0, 0},
		{"a kind written", BPF_SOCK_OPS_WRITE_HDR_OPT_CB, {254, 4, 0x12, 0x34}, 4, 0, -EEXIST},
		{"same magic, other data", BPF_SOCK_OPS_WRITE_HDR_OPT_CB, {254, 6, 0x12, 0x34, 9, 9}, 6, 0, -EEXIST},
		{"another magic", BPF_SOCK_OPS_WRITE_HDR_OPT_CB, {254, 4, 0x56, 0x78}, 4, 0, 0},
		{"experimental of length 3", BPF_SOCK_OPS_WRITE_HDR_OPT_CB, {254, 3, 0x56}, 3, 0, -EINVAL},
		{"while parsing", BPF_SOCK_OPS_PARSE_HDR_OPT_CB, {30, 3, 0x77}, 3, 0, -EPERM},
		{"while sizing", BPF_SOCK_OPS_HDR_OPT_LEN_CB, {30, 3, 0x77}, 3, 0, -EPERM},
		{"one byte", BPF_SOCK_OPS_WRITE_HDR_OPT_CB, {30, 3, 0x77}, 1, 0, -EINVAL},
		{"a flag", BPF_SOCK_OPS_WRITE_HDR_OPT_CB, {30, 3, 0x77}, 3, 1, -EINVAL},
		{"longer than given", BPF_SOCK_OPS_WRITE_HDR_OPT_CB, {30, 4, 0x77}, 3, 0, -EINVAL},
		{"length byte 1", BPF_SOCK_OPS_WRITE_HDR_OPT_CB, {30, 1}, 2, 0, -EINVAL},
		{"end-of-list kind", BPF_SOCK_OPS_WRITE_HDR_OPT_CB, {0, 2}, 2, 0, -EINVAL},
	};
	bpftest::unprivileged user;
	for (const auto &c : cases) {
		t->context = c.what;
		segment seg(c.op, FIRST, sizeof FIRST);
		EXPECT_EQ(s64(bpf_sock_ops_store_hdr_opt(u(&seg.ops), u(c.opt), c.len, c.flags, 0)), c.result);
		u32 stored = c.result ? 0 : c.opt[1];
		EXPECT_EQ(seg.ops.skb_data_end, seg.written() + 4 + stored);
		EXPECT_EQ(seg.ops.remaining_opt_len, 36 - stored);
		EXPECT_EQ(memcmp(seg.written() + 4, c.opt, stored), 0);
	}
	t->context = nullptr;

	// No room left, an end of list written, a malformed option written.
	const u8 opt[40] = {30, 37};
	segment nearly_full(BPF_SOCK_OPS_WRITE_HDR_OPT_CB, FIRST, sizeof FIRST);
	EXPECT_EQ(s64(bpf_sock_ops_store_hdr_opt(u(&nearly_full.ops), u(opt), 40, 0, 0)), -ENOSPC);
	const u8 ended[] = {254, 4, 0x12, 0x34, 0};
	const u8 other[] = {31, 2};
	segment eol(BPF_SOCK_OPS_WRITE_HDR_OPT_CB, ended, sizeof ended);
	EXPECT_EQ(s64(bpf_sock_ops_store_hdr_opt(u(&eol.ops), u(other), 2, 0, 0)), -ENOSPC);
	const u8 broken[] = {30, 1};
	segment malformed(BPF_SOCK_OPS_WRITE_HDR_OPT_CB, broken, sizeof broken);
	EXPECT_EQ(s64(bpf_sock_ops_store_hdr_opt(u(&malformed.ops), u(other), 2, 0, 0)), -EFAULT);

	// Reserving room while TCP sizes the header: at most what is left.
	const struct {
		const char *what;
		u8 op;
		u32 len;
		u64 flags;
		s64 result;
		u8 left;
	} reserve[] = {
		{"all 40 bytes", BPF_SOCK_OPS_HDR_OPT_LEN_CB, 40, 0, 0, 0},
		{"41 bytes", BPF_SOCK_OPS_HDR_OPT_LEN_CB, 41, 0, -ENOSPC, 40},
		{"one byte", BPF_SOCK_OPS_HDR_OPT_LEN_CB, 1, 0, -EINVAL, 40},
		{"a flag", BPF_SOCK_OPS_HDR_OPT_LEN_CB, 4, 1, -EINVAL, 40},
		{"while writing", BPF_SOCK_OPS_WRITE_HDR_OPT_CB, 4, 0, -EPERM, 40},
	};
	for (const auto &c : reserve) {
		t->context = c.what;
		segment seg(c.op, nullptr, 0);
		EXPECT_EQ(s64(bpf_sock_ops_reserve_hdr_opt(u(&seg.ops), c.len, c.flags, 0, 0)), c.result);
		EXPECT_EQ(seg.ops.remaining_opt_len, c.left);
	}
	t->context = nullptr;
}

// A program writes an option from its stack in the write callback.
OVTEST(bpf_sock_ops, program_writes_option)
{
	const struct bpf_insn insns[] = {
		BPF_ST_MEM(BPF_W, BPF_REG_10, -4, 0x0077031e), // 30, 3, 0x77 (little-endian)
		BPF_MOV64_REG(BPF_REG_2, BPF_REG_10),
		BPF_ALU64_IMM(BPF_ADD, BPF_REG_2, -4),
		BPF_MOV64_IMM(BPF_REG_3, 3),
		BPF_MOV64_IMM(BPF_REG_4, 0),
		BPF_MOV64_REG(BPF_REG_6, BPF_REG_1),
		BPF_CALL_HELPER(143),
		BPF_STX_MEM(BPF_W, BPF_REG_6, BPF_REG_0, offsetof(struct bpf_sock_ops, reply)),
		BPF_MOV64_IMM(BPF_REG_0, 1),
		BPF_EXIT_INSN(),
	};
	bpfnet::loaded l(BPF_PROG_TYPE_SOCK_OPS, insns);
	ASSERT_TRUE(l.prog);
	segment seg(BPF_SOCK_OPS_WRITE_HDR_OPT_CB, nullptr, 0);
	EXPECT_EQ(l.run(&seg.ops), 1u);
	EXPECT_EQ(seg.ops.reply, 0u);
	const u8 want[] = {30, 3, 0x77};
	EXPECT_EQ(memcmp(seg.written(), want, 3), 0);
	EXPECT_EQ(seg.ops.remaining_opt_len, 37);
	l.run(&seg.ops);
	EXPECT_EQ(s32(seg.ops.reply), -EEXIST);
	EXPECT_EQ(sock_ops_call(&seg.ops, 144, 4, 0), -EPERM);
}
