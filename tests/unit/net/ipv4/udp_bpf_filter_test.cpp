// A socket filter loaded through bpf() and attached to a UDP socket: it
// reads a byte of an array value at an index it has bounds-checked and
// keeps that many bytes of each datagram; its unsafe twins are refused at
// load with the verifier's reason.
#include "udp_fixture.h"
#include "../../kernel/bpf/bpf_fixture.h"
#include "../../kernel/bpf/bpf_maps.h"

#include <ovrin/filter.h>
#include <uapi/ovrin/bpf_ctx.h>

using namespace udptest;

namespace {

// The program a user loads, with the verifier's log.
struct loaded {
	char log[1024] = {};
	long fd;
	loaded(const struct bpf_insn *insns, u32 n)
	{
		static const char license[] = "GPL";
		union bpf_attr attr = {};
		attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
		attr.insn_cnt = n;
		attr.insns = reinterpret_cast<unsigned long>(insns);
		attr.license = reinterpret_cast<unsigned long>(license);
		attr.log_level = 1;
		attr.log_size = sizeof(log);
		attr.log_buf = reinterpret_cast<unsigned long>(log);
		fd = bpftest::bpf(BPF_PROG_LOAD, &attr);
	}
	~loaded()
	{
		if (fd >= 0)
			close_fd(unsigned(fd));
	}
	loaded(const loaded &) = delete;
	loaded &operator=(const loaded &) = delete;
};

// r0 = value[skb->len] when skb->len <= limit, else 0 (drop).
void filter(struct bpf_insn *p, int map, s32 limit, bool checked)
{
	struct bpf_insn insns[] = {
		BPF_LDX_MEM(BPF_W, 2, 1, offsetof(struct __sk_buff, len)),
		BPF_MOV64_IMM(0, 0),
		checked ? BPF_JMP_IMM(BPF_JGT, 2, limit, 4) : BPF_JMP_A(0),
		BPF_LD_IMM64_RAW(1, BPF_PSEUDO_MAP_VALUE, u32(map)),
		BPF_ALU64_REG(BPF_ADD, 1, 2),
		BPF_LDX_MEM(BPF_B, 0, 1, 0),
		BPF_EXIT_INSN(),
	};
	memcpy(p, insns, sizeof(insns));
}

} // namespace

OVTEST(udp_bpf_filter, an_array_value_behind_a_bounds_check_trims_datagrams)
{
	net_fixture f;
	resolve_peer(f.sim, addr(10, 0, 0, 2));
	usock s(f.net());
	ASSERT_EQ(s.bind(0, 5000), 0);
	bpftest::map_fd keep(BPF_MAP_TYPE_ARRAY, 16, 1);
	ASSERT_TRUE(keep.fd >= 0);
	// Index: the datagram's length with its 8-byte header.
	u8 value[16] = {};
	value[12] = 10;
	value[15] = 8;
	ASSERT_EQ(keep.update(0, value), 0);

	struct bpf_insn prog[8];
	bpftest::unprivileged u;
	filter(prog, keep.fd, 15, true);
	loaded good(prog, 8);
	ASSERT_TRUE(good.fd >= 0);
	ASSERT_EQ(s.setopt(SOL_SOCKET, SO_ATTACH_BPF, int(good.fd)), 0);

	// 4 bytes: keep 10 of 12, so 2 of the payload; 7 bytes: keep the
	// header alone; 8 bytes: past the array, dropped.
	static const struct {
		unsigned int payload;
		int got;
	} cases[] = {{4, 2}, {7, 0}, {8, -EAGAIN}};
	for (const auto &c : cases) {
		dgram d;
		d.payload = c.payload;
		deliver(f.sim, d);
		u8 buf[64] = {};
		EXPECT_EQ(s.recv(buf, sizeof buf), c.got);
		if (c.got > 0)
			EXPECT_TRUE(payload_is(buf, unsigned(c.got), d.seed));
	}
	EXPECT_EQ(s.recv(nullptr, 0), -EAGAIN);

	// The unsafe twins.
	static const struct {
		s32 limit;
		bool checked;
		const char *msg;
	} twins[] = {
		{16, true, "R1 max value is outside of the allowed memory range\n"},
		{0, false, "R1 unbounded memory access, make sure to bounds check any such access\n"},
	};
	for (const auto &tw : twins) {
		filter(prog, keep.fd, tw.limit, tw.checked);
		loaded bad(prog, 8);
		EXPECT_EQ(bad.fd, -EACCES);
		EXPECT_TRUE(strstr(bad.log, tw.msg) != nullptr);
	}
}
