// Socket-message helpers on fixture messages: a ring of page fragments
// (wrapping past its last slot), each byte of the message numbered so
// that a reshaped ring can be read back and compared with what should be
// left; making a range linear, inserting room and removing bytes, with
// the refusals and the full ring that forces a copy; the context fields
// a program reads and a program calling the helpers.
#include "ovtest.h"
#include "bpf_prog_fixture.h"
#include "../ipv4/tcp_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/skmsg.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <uapi/ovrin/bpf_ctx.h>

namespace {

u64 u(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

// Byte n of a fixture message.
u8 nth(u32 n)
{
	return u8(n * 7 + 1);
}

constexpr u32 MAX_LEN = 17 * 12;
// A full ring of 12-byte slots.
constexpr u32 FULL_RING[MAX_MSG_FRAGS] = {12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12};

// A message of slots with the given lengths, the first at ring index
// first, each its own page holding its bytes at offset 16 (so that a
// window is never simply the page's start); shared marks slots whose
// page must not be written.
struct fixture_msg {
	struct ovtest *t;
	struct sk_msg msg = {};
	struct page *pages[MAX_MSG_FRAGS] = {};
	u32 npages = 0;

	template <unsigned N>
	fixture_msg(struct ovtest *test, const u32 (&lens)[N], u32 first = 15, unsigned long shared = 0) : t(test)
	{
		msg.sg.start = msg.sg.end = first;
		u32 n = 0;
		for (u32 len : lens) {
			struct page *page = alloc_page(GFP_KERNEL);
			// The fixture's own reference, kept to the end: a page the
			// helpers let go is left with that one.
			get_page(page);
			u8 *p = static_cast<u8 *>(page_address(page)) + 16;
			for (u32 j = 0; j < len; j++)
				p[j] = nth(n + j);
			n += len;
			sg_set_page(&msg.sg.data[msg.sg.end], page, len, 16);
			if (shared & (1UL << npages))
				msg.sg.copy |= 1UL << msg.sg.end;
			msg.sg.end = sk_msg_iter_next(msg.sg.end);
			pages[npages++] = page;
		}
		msg.sg.size = n;
		msg.sg.curr = sk_msg_iter_prev(msg.sg.end);
		msg.sg.copybreak = msg.sg.data[msg.sg.curr].length;
	}
	// Each page holds one reference per slot on it (and the fixture's):
	// nothing leaked, nothing let go twice.
	~fixture_msg()
	{
		for (u32 i = msg.sg.start; i != msg.sg.end; i = sk_msg_iter_next(i)) {
			struct page *page = sg_page(&msg.sg.data[i]);
			int refs = 0;
			for (u32 j = msg.sg.start; j != msg.sg.end; j = sk_msg_iter_next(j))
				refs += sg_page(&msg.sg.data[j]) == page;
			bool ours = false;
			for (u32 k = 0; k < npages; k++)
				ours |= pages[k] == page;
			EXPECT_EQ(page_count(page), refs + ours);
		}
		for (u32 k = 0; k < npages; k++) {
			int refs = 0;
			for (u32 j = msg.sg.start; j != msg.sg.end; j = sk_msg_iter_next(j))
				refs += sg_page(&msg.sg.data[j]) == pages[k];
			if (!refs)
				EXPECT_EQ(page_count(pages[k]), 1);
		}
		for (u32 i = msg.sg.start; i != msg.sg.end; i = sk_msg_iter_next(i))
			put_page(sg_page(&msg.sg.data[i]));
		for (u32 k = 0; k < npages; k++)
			put_page(pages[k]);
	}
	u64 ctx() { return u(&msg); }

	// The message's bytes, read slot by slot; the number of slots.
	u32 read(u8 *out) const
	{
		u32 n = 0, slots = 0;
		for (u32 i = msg.sg.start; i != msg.sg.end; i = sk_msg_iter_next(i), slots++) {
			const struct scatterlist *sge = &msg.sg.data[i];
			memcpy(out + n, static_cast<u8 *>(page_address(sg_page(sge))) + sge->offset, sge->length);
			n += sge->length;
		}
		EXPECT_EQ(n, msg.sg.size);
		return slots;
	}
	// Slot lengths, comma-separated, for comparing with a case's.
	void lengths(char *out, unsigned cap) const
	{
		unsigned n = 0;
		out[0] = 0;
		for (u32 i = msg.sg.start; i != msg.sg.end; i = sk_msg_iter_next(i))
			n += unsigned(snprintf(out + n, cap - n, n ? ",%u" : "%u", msg.sg.data[i].length));
	}
	// The sender appends after the last slot; the window is the first
	// slot's unless its page is shared.
	void expect_consistent() const
	{
		if (!msg.sg.size) {
			EXPECT_EQ(msg.sg.curr, msg.sg.start);
			return;
		}
		EXPECT_EQ(msg.sg.curr, sk_msg_iter_prev(msg.sg.end));
		EXPECT_EQ(msg.sg.copybreak, msg.sg.data[msg.sg.curr].length);
		EXPECT_LE(sk_msg_elem_used(&msg), u32(MAX_MSG_FRAGS));
	}
};

// The expected message: the fixture's bytes with [cut, cut + cut_len)
// removed and gap zero bytes inserted at gap_at.
u32 expected(u8 *out, u32 size, u32 cut, u32 cut_len, u32 gap_at, u32 gap)
{
	u32 n = 0;
	for (u32 i = 0; i <= size; i++) {
		if (i == gap_at)
			for (u32 j = 0; j < gap; j++)
				out[n++] = 0;
		if (i < size && (i < cut || i >= cut + cut_len))
			out[n++] = nth(i);
	}
	return n;
}

} // namespace

OVTEST(bpf_msg, pull)
{
	const struct {
		const char *what;
		u32 start, end;
		u64 flags;
		unsigned long shared;
		s64 result;
		const char *after;
		bool copied; // the first slot's page replaced
	} cases[] = {
		{"empty range", 3, 3, 0, 0, -EINVAL, "4,6,10", false},
		{"end before start", 3, 2, 0, 0, -EINVAL, "4,6,10", false},
		{"a flag", 1, 3, 1, 0, -EINVAL, "4,6,10", false},
		{"inside one slot", 1, 3, 0, 0, 0, "4,6,10", false},
		{"a whole slot", 4, 10, 0, 0, 0, "4,6,10", false},
		{"across two slots", 2, 8, 0, 0, 0, "10,10", true},
		{"the whole message", 3, 20, 0, 0, 0, "20", true},
		{"past the end", 5, 21, 0, 0, -EINVAL, "4,6,10", false},
		{"start past the end", 20, 21, 0, 0, -EINVAL, "4,6,10", false},
		{"inside a shared slot", 1, 3, 0, 1, 0, "4,6,10", true},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		fixture_msg f(t, {4, 6, 10}, 15, c.shared);
		struct page *first = sg_page(&f.msg.sg.data[15]);
		EXPECT_EQ(s64(bpf_msg_pull_data(f.ctx(), c.start, c.end, c.flags, 0)), c.result);
		char lens[64];
		f.lengths(lens, sizeof lens);
		EXPECT_STREQ(lens, c.after);
		u8 got[MAX_LEN], want[MAX_LEN];
		f.read(got);
		EXPECT_EQ(memcmp(got, want, expected(want, 20, 0, 0, 0, 0)), 0);
		EXPECT_EQ(sg_page(&f.msg.sg.data[15]) != first, c.copied);
		if (c.result == 0) {
			// The window holds exactly the range, in a page the program
			// may write.
			const u8 *d = static_cast<const u8 *>(f.msg.data);
			ASSERT_EQ(static_cast<const u8 *>(f.msg.data_end) - d, int(c.end - c.start));
			for (u32 i = 0; i < c.end - c.start; i++)
				EXPECT_EQ(d[i], nth(c.start + i));
			EXPECT_FALSE(f.msg.sg.copy & (1UL << 15));
			f.expect_consistent();
		}
	}
	t->context = nullptr;
}

OVTEST(bpf_msg, pop)
{
	const struct {
		const char *what;
		u32 start, len;
		u64 flags;
		s64 result;
		const char *after;
	} cases[] = {
		{"the last byte", 19, 1, 0, 0, "4,6,9"},
		{"one byte past the end", 19, 2, 0, -EINVAL, "4,6,10"},
		{"start at the end", 20, 1, 0, -EINVAL, "4,6,10"},
		{"nothing", 0, 0, 0, 0, "4,6,10"},
		{"a flag", 0, 1, 2, -EINVAL, "4,6,10"},
		{"inside one slot", 1, 2, 0, 0, "1,1,6,10"},
		{"a slot's tail", 2, 2, 0, 0, "2,6,10"},
		{"a whole slot", 4, 6, 0, 0, "4,10"},
		{"the front of a slot", 4, 2, 0, 0, "4,4,10"},
		{"across slots", 2, 5, 0, 0, "2,3,10"},
		{"over a whole slot", 3, 12, 0, 0, "3,5"},
		{"everything", 0, 20, 0, 0, ""},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		fixture_msg f(t, {4, 6, 10});
		EXPECT_EQ(s64(bpf_msg_pop_data(f.ctx(), c.start, c.len, c.flags, 0)), c.result);
		char lens[64];
		f.lengths(lens, sizeof lens);
		EXPECT_STREQ(lens, c.after);
		u8 got[MAX_LEN], want[MAX_LEN];
		u32 n = expected(want, 20, c.start, c.result ? 0 : c.len, 0, 0);
		f.read(got);
		EXPECT_EQ(f.msg.sg.size, n);
		EXPECT_EQ(memcmp(got, want, n), 0);
		f.expect_consistent();
	}
	t->context = nullptr;

	// A range inside a slot of a full ring: front and back are copied
	// into one block, no slot is added.
	fixture_msg f(t, FULL_RING, 3);
	EXPECT_EQ(s64(bpf_msg_pop_data(f.ctx(), 14, 5, 0, 0)), 0);
	u8 got[MAX_LEN], want[MAX_LEN];
	u32 n = expected(want, 17 * 12, 14, 5, 0, 0);
	EXPECT_EQ(f.read(got), 17u);
	EXPECT_EQ(f.msg.sg.data[4].length, 7u);
	EXPECT_EQ(memcmp(got, want, n), 0);
	f.expect_consistent();
}

OVTEST(bpf_msg, push)
{
	const struct {
		const char *what;
		u32 start, len;
		u64 flags;
		s64 result;
		const char *after;
	} cases[] = {
		{"nothing", 2, 0, 0, 0, "4,6,10"},
		{"a flag", 2, 3, 1, -EINVAL, "4,6,10"},
		{"past the end", 21, 3, 0, -EINVAL, "4,6,10"},
		{"more than a message holds", 2, 0xfffffff0, 0, -ENOMEM, "4,6,10"},
		{"at the start", 0, 3, 0, 0, "3,4,6,10"},
		{"between slots", 4, 3, 0, 0, "4,3,6,10"},
		{"inside a slot", 2, 3, 0, 0, "2,3,2,6,10"},
		{"at the end", 20, 3, 0, 0, "4,6,10,3"},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		fixture_msg f(t, {4, 6, 10}, 16);
		EXPECT_EQ(s64(bpf_msg_push_data(f.ctx(), c.start, c.len, c.flags, 0)), c.result);
		char lens[64];
		f.lengths(lens, sizeof lens);
		EXPECT_STREQ(lens, c.after);
		u8 got[MAX_LEN], want[MAX_LEN];
		u32 n = expected(want, 20, 0, 0, c.start, c.result ? 0 : c.len);
		f.read(got);
		EXPECT_EQ(memcmp(got, want, n), 0);
		f.expect_consistent();
	}
	t->context = nullptr;

	// Rings with one slot or none to spare: a push inside a slot (or into
	// a full ring) copies that slot with the room in it.
	const struct {
		const char *what;
		int slots;
		u32 start;
		int slots_after;
		u32 first_len; // of the slot that took the room
		u32 at;	       // its ring index
	} tight[] = {
		{"one free, inside a slot", 16, 14, 16, 15, 4},
		{"one free, between slots", 16, 12, 17, 3, 4},
		{"full, between slots", 17, 12, 17, 15, 4},
		{"full, at the end", 17, 17 * 12, 17, 15, 1},
	};
	for (const auto &c : tight) {
		t->context = c.what;
		fixture_msg f(t, FULL_RING, 3);
		if (c.slots == 16)
			EXPECT_EQ(s64(bpf_msg_pop_data(f.ctx(), 16 * 12, 12, 0, 0)), 0);
		u32 size = u32(c.slots) * 12;
		ASSERT_EQ(f.msg.sg.size, size);
		EXPECT_EQ(s64(bpf_msg_push_data(f.ctx(), c.start, 3, 0, 0)), 0);
		u8 got[MAX_LEN + 3], want[MAX_LEN + 3];
		u32 n = expected(want, size, 0, 0, c.start, 3);
		EXPECT_EQ(f.read(got), u32(c.slots_after));
		EXPECT_EQ(memcmp(got, want, n), 0);
		EXPECT_EQ(f.msg.sg.data[c.at].length, c.first_len);
		f.expect_consistent();
	}
	t->context = nullptr;
}

// A message program sees the window, size and socket fields through its
// context, and a helper call's reshaping in what it reads next.
OVTEST(bpf_msg, program)
{
	using namespace ipv4test;
	using namespace tcptest;
	tcp_fixture tf;
	tsock conn(tf.net());
	ASSERT_EQ(conn.establish(), 0);
	fixture_msg f(t, {4, 6, 10});
	f.msg.sk = conn.sk();
	const int sk_fwd = conn.sk()->sk_forward_alloc;

	// r0 = byte 1 of the window after pulling [5, 9), or 0xff when the
	// window is shorter than 4 bytes; + size << 8.
	const struct bpf_insn insns[] = {
		BPF_MOV64_REG(BPF_REG_6, BPF_REG_1),
		BPF_MOV64_IMM(BPF_REG_2, 5),
		BPF_MOV64_IMM(BPF_REG_3, 9),
		BPF_MOV64_IMM(BPF_REG_4, 0),
		BPF_CALL_HELPER(63),
		BPF_LDX_MEM(BPF_DW, BPF_REG_2, BPF_REG_6, offsetof(struct sk_msg_md, data)),
		BPF_LDX_MEM(BPF_DW, BPF_REG_3, BPF_REG_6, offsetof(struct sk_msg_md, data_end)),
		BPF_MOV64_IMM(BPF_REG_0, 0xff),
		BPF_MOV64_REG(BPF_REG_4, BPF_REG_2),
		BPF_ALU64_IMM(BPF_ADD, BPF_REG_4, 4),
		BPF_JMP_REG(BPF_JGT, BPF_REG_4, BPF_REG_3, 1),
		BPF_LDX_MEM(BPF_B, BPF_REG_0, BPF_REG_2, 1),
		BPF_LDX_MEM(BPF_W, BPF_REG_5, BPF_REG_6, offsetof(struct sk_msg_md, size)),
		BPF_ALU64_IMM(BPF_LSH, BPF_REG_5, 8),
		BPF_ALU64_REG(BPF_OR, BPF_REG_0, BPF_REG_5),
		BPF_EXIT_INSN(),
	};
	bpfnet::loaded l(BPF_PROG_TYPE_SK_MSG, insns);
	ASSERT_TRUE(l.prog);
	EXPECT_EQ(l.run(&f.msg), u32(nth(6)) | 20u << 8);

	const struct {
		int off, size;
		u32 value;
	} fields[] = {
		{offsetof(struct sk_msg_md, family), 4, AF_INET},
		{offsetof(struct sk_msg_md, local_ip4), 4, LOCAL},
		{offsetof(struct sk_msg_md, remote_ip4), 4, PEER},
		{offsetof(struct sk_msg_md, local_port), 4, conn.sk()->__sk_common.skc_num},
		{offsetof(struct sk_msg_md, remote_port), 4, u32(conn.sk()->__sk_common.skc_dport) << 16},
		{offsetof(struct sk_msg_md, remote_ip6) + 8, 4, 0},
		{offsetof(struct sk_msg_md, size), 4, 20},
	};
	for (const auto &c : fields) {
		const struct bpf_insn read[] = {BPF_LDX_MEM(BPF_W, BPF_REG_0, BPF_REG_1, short(c.off)),
						BPF_EXIT_INSN()};
		bpfnet::loaded r(BPF_PROG_TYPE_SK_MSG, read);
		ASSERT_TRUE(r.prog);
		EXPECT_EQ(r.run(&f.msg), c.value);
	}

	// The verdict's extent, and bytes added or removed charged to the
	// socket's send memory.
	EXPECT_EQ(bpfnet::call_once(BPF_PROG_TYPE_SK_MSG, &f.msg, 61, 1000), 0);
	EXPECT_EQ(bpfnet::call_once(BPF_PROG_TYPE_SK_MSG, &f.msg, 62, 300), 0);
	EXPECT_EQ(f.msg.apply_bytes, 1000u);
	EXPECT_EQ(f.msg.cork_bytes, 300u);
	EXPECT_EQ(bpfnet::call_once(BPF_PROG_TYPE_SK_MSG, &f.msg, 90, 2, 8), 0);
	EXPECT_EQ(f.msg.sg.size, 28u);
	if (sk_has_account(conn.sk()))
		EXPECT_EQ(conn.sk()->sk_forward_alloc, sk_fwd - 8);
	EXPECT_EQ(bpfnet::call_once(BPF_PROG_TYPE_SK_MSG, &f.msg, 91, 0, 3), 0);
	EXPECT_EQ(f.msg.sg.size, 25u);
	if (sk_has_account(conn.sk()))
		EXPECT_EQ(conn.sk()->sk_forward_alloc, sk_fwd - 5);
	conn.sk()->sk_forward_alloc = sk_fwd;
	EXPECT_EQ(bpfnet::call_once(BPF_PROG_TYPE_SK_MSG, &f.msg, 91, 25, 1), -EINVAL);

	// Only administrators load message programs.
	bpftest::unprivileged user;
	EXPECT_EQ(bpfnet::call_once(BPF_PROG_TYPE_SK_MSG, &f.msg, 61, 1), -EPERM);
}
