// Copying packet bytes out for programs: the offset limits of the plain
// and the header-relative copies, gathering past the linear data, the
// linear-area end of relative copies, an unset link-layer header, and a
// zeroed destination on every failure; the same through a reuseport
// context; storing bytes with the flag check, the checksum kept at odd
// offsets and past the linear data, and the hash dropped; checksum
// differences, updates and levels; checksum replacement of network and
// transport headers.
#include "ovtest.h"
#include "skb_fixture.h"

#include <ovrin/checksum.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>

namespace {

u64 u(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

} // namespace

OVTEST(bpf_pkt, loading_bytes)
{
	skb_test::layered_packet pkt;
	struct sk_buff *skb = pkt.build();
	constexpr int L = skb_test::layered_packet::LINEAR;
	skb_reset_mac_header(skb);
	skb_set_network_header(skb, 14);
	u8 buf[9];
	const struct {
		const char *what;
		u64 offset;
		u32 len;
		u32 start; // 2: plain copy
		int result;
		int from; // offset in flat of the expected bytes
	} cases[] = {
		{"inside the linear data", 3, 4, 2, 0, 3},
		{"across the linear end", L - 2, 4, 2, 0, L - 2},
		{"in a fragment", 600, 8, 2, 0, 600},
		{"past the end", skb_test::layered_packet::TOTAL - 3, 4, 2, -EFAULT, -1},
		{"offset 2^31", 0x80000000u, 4, 2, -EFAULT, -1},
		{"relative to the link layer", 2, 4, BPF_HDR_START_MAC, 0, 2},
		{"relative to the network header", 1, 4, BPF_HDR_START_NET, 0, 15},
		{"relative, ending at the linear end", L - 14 - 4, 4, BPF_HDR_START_NET, 0, L - 4},
		{"relative, past the linear end", L - 14 - 3, 4, BPF_HDR_START_NET, -EFAULT, -1},
		{"relative offset 65536", 65536, 4, BPF_HDR_START_MAC, -EFAULT, -1},
		{"another start", 0, 4, 7, -EFAULT, -1},
	};
	for (const auto &c : cases) {
		memset(buf, 0xa5, sizeof buf);
		u64 r = c.start == 2 ? bpf_skb_load_bytes(u(skb), c.offset, u(buf), c.len, 0)
				     : bpf_skb_load_bytes_relative(u(skb), c.offset, u(buf), c.len, c.start);
		if (s64(r) != c.result)
			ovtest_printf("  %s\n", c.what);
		EXPECT_EQ(s64(r), s64(c.result));
		for (u32 i = 0; i < c.len; i++)
			EXPECT_EQ(buf[i], c.from < 0 ? 0 : pkt.flat[c.from + int(i)]);
		EXPECT_EQ(buf[c.len], 0xa5);
	}
	// No link-layer header: relative copies from it fail.
	skb->mac_header = SKB_HEADER_UNSET;
	EXPECT_EQ(s64(bpf_skb_load_bytes_relative(u(skb), 0, u(buf), 4, BPF_HDR_START_MAC)), -EFAULT);
	EXPECT_EQ(s64(bpf_skb_load_bytes_relative(u(skb), 0, u(buf), 4, BPF_HDR_START_NET)), 0);
	// The reuseport forms read the context's packet.
	struct sk_reuseport_kern ctx = {.skb = skb};
	EXPECT_EQ(s64(sk_reuseport_load_bytes(u(&ctx), 600, u(buf), 8, 0)), 0);
	EXPECT_EQ(memcmp(buf, pkt.flat + 600, 8), 0);
	EXPECT_EQ(s64(sk_reuseport_load_bytes_relative(u(&ctx), 65536, u(buf), 4, BPF_HDR_START_NET)), -EFAULT);
	kfree_skb(skb);
}

OVTEST(bpf_pkt, storing_bytes)
{
	skb_test::layered_packet pkt;
	struct sk_buff *skb = pkt.build();
	constexpr int L = skb_test::layered_packet::LINEAR;
	skb->ip_summed = CHECKSUM_COMPLETE;
	skb->csum = skb_checksum(skb, 0, int(skb->len), 0);
	skb->hash = 0x1234;
	skb->sw_hash = 1;
	skb->l4_hash = 1;
	const u8 bytes[5] = {1, 2, 3, 4, 5};
	EXPECT_EQ(s64(bpf_skb_store_bytes(u(skb), 3, u(bytes), 5, 4)), -EINVAL);
	EXPECT_EQ(s64(bpf_skb_store_bytes(u(skb), 0x80000000u, u(bytes), 5, 0)), -EFAULT);
	EXPECT_EQ(s64(bpf_skb_store_bytes(u(skb), skb->len - 2, u(bytes), 5, 0)), -EFAULT);
	EXPECT_EQ(skb->hash, 0x1234u);
	// At an odd offset and across the linear end (pulled in first): the
	// full checksum still matches the bytes.
	const u64 offsets[] = {3, L - 2, 600};
	for (u64 off : offsets) {
		EXPECT_EQ(s64(bpf_skb_store_bytes(u(skb), off, u(bytes), 5, BPF_F_RECOMPUTE_CSUM)), 0);
		u8 back[5];
		EXPECT_EQ(skb_copy_bits(skb, int(off), back, 5), 0);
		EXPECT_EQ(memcmp(back, bytes, 5), 0);
		EXPECT_EQ(csum_fold(skb->csum), csum_fold(skb_checksum(skb, 0, int(skb->len), 0)));
	}
	EXPECT_EQ(skb->hash, 0x1234u);
	EXPECT_EQ(s64(bpf_skb_store_bytes(u(skb), 0, u(bytes), 1, BPF_F_INVALIDATE_HASH)), 0);
	EXPECT_EQ(skb->hash, 0u);
	EXPECT_EQ(int(skb->sw_hash), 0);
	EXPECT_EQ(int(skb->l4_hash), 0);
	kfree_skb(skb);
}

OVTEST(bpf_pkt, checksum_arithmetic)
{
	// The difference equals the sum over the complemented old words and
	// the new ones laid out in a row.
	u32 from[3] = {0x11223344, 0xdeadbeef, 0x00ff00ff}, to[2] = {0xcafef00d, 0x12345678};
	u32 row[5] = {~from[0], ~from[1], ~from[2], to[0], to[1]};
	const struct {
		u32 from_size, to_size;
		s64 result; // 1: compare with the row's sum
	} cases[] = {
		{12, 8, 1}, {0, 0, 1}, {12, 0, 1}, {3, 0, -EINVAL}, {0, 6, -EINVAL}, {512, 4, -EINVAL},
	};
	for (const auto &c : cases) {
		s64 r = s64(bpf_csum_diff(u(from), c.from_size, u(to), c.to_size, 7));
		if (c.result < 0) {
			EXPECT_EQ(r, c.result);
			continue;
		}
		u32 seq[5];
		memcpy(seq, row, c.from_size);
		memcpy(reinterpret_cast<u8 *>(seq) + c.from_size, row + 3, c.to_size);
		__wsum want = csum_partial(seq, int(c.from_size + c.to_size), 7);
		EXPECT_EQ(csum_fold(__wsum(u32(r))), csum_fold(want));
	}
	EXPECT_EQ(bpf_csum_diff(0, 0, 0, 0, 0x1234), 0x1234u);

	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	u64 ctx = u(skb);
	skb->ip_summed = CHECKSUM_NONE;
	EXPECT_EQ(s64(bpf_csum_update(ctx, 5, 0, 0, 0)), -ENOTSUPP);
	skb->ip_summed = CHECKSUM_COMPLETE;
	skb->csum = __wsum(0xfffffffe);
	EXPECT_EQ(bpf_csum_update(ctx, 3, 0, 0, 0), 2u); // end-around carry

	// The verified level: a row per command from a given state.
	const struct {
		u8 summed, level;
		u64 cmd;
		s64 result;
		u8 summed_after, level_after;
	} levels[] = {
		{CHECKSUM_UNNECESSARY, 2, BPF_CSUM_LEVEL_QUERY, 2, CHECKSUM_UNNECESSARY, 2},
		{CHECKSUM_NONE, 0, BPF_CSUM_LEVEL_QUERY, -EACCES, CHECKSUM_NONE, 0},
		{CHECKSUM_UNNECESSARY, 3, BPF_CSUM_LEVEL_INC, 0, CHECKSUM_UNNECESSARY, 3},
		{CHECKSUM_UNNECESSARY, 1, BPF_CSUM_LEVEL_INC, 0, CHECKSUM_UNNECESSARY, 2},
		{CHECKSUM_NONE, 0, BPF_CSUM_LEVEL_INC, 0, CHECKSUM_UNNECESSARY, 0},
		{CHECKSUM_COMPLETE, 0, BPF_CSUM_LEVEL_INC, 0, CHECKSUM_COMPLETE, 0},
		{CHECKSUM_UNNECESSARY, 0, BPF_CSUM_LEVEL_DEC, 0, CHECKSUM_NONE, 0},
		{CHECKSUM_UNNECESSARY, 2, BPF_CSUM_LEVEL_DEC, 0, CHECKSUM_UNNECESSARY, 1},
		{CHECKSUM_UNNECESSARY, 2, BPF_CSUM_LEVEL_RESET, 0, CHECKSUM_NONE, 0},
		{CHECKSUM_UNNECESSARY, 2, 4, -EINVAL, CHECKSUM_UNNECESSARY, 2},
	};
	for (const auto &l : levels) {
		skb->ip_summed = l.summed & 3;
		skb->csum_level = l.level & 3;
		EXPECT_EQ(s64(bpf_csum_level(ctx, l.cmd, 0, 0, 0)), l.result);
		EXPECT_EQ(int(skb->ip_summed), int(l.summed_after));
		EXPECT_EQ(int(skb->csum_level), int(l.level_after));
	}
	kfree_skb(skb);
}

OVTEST(bpf_pkt, checksum_replacement)
{
	// An IPv4 header with its checksum at 10, then an 8-byte transport
	// header with a checksum at 26.
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	u8 *h = static_cast<u8 *>(skb_put(skb, 28));
	const u8 ip[20] = {0x45, 0, 0, 28, 0, 1, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
	memcpy(h, ip, 20);
	memset(h + 20, 0, 8);
	auto *sum = reinterpret_cast<__sum16 *>(h + 10);
	*sum = csum_fold(csum_partial(h, 20, 0));
	auto valid = [&] { return csum_fold(csum_partial(h, 20, 0)) == 0; };
	ASSERT_TRUE(valid());
	u64 ctx = u(skb);

	// TTL and protocol (a 16-bit field), then the source address (32
	// bits), then the destination by a precomputed difference.
	u16 old16, new16 = 0;
	memcpy(&old16, h + 8, 2);
	h[8] = 63;
	memcpy(&new16, h + 8, 2);
	EXPECT_EQ(s64(bpf_l3_csum_replace(ctx, 10, old16, new16, 2)), 0);
	EXPECT_TRUE(valid());
	u32 old32, new32;
	memcpy(&old32, h + 12, 4);
	h[15] = 9;
	memcpy(&new32, h + 12, 4);
	EXPECT_EQ(s64(bpf_l3_csum_replace(ctx, 10, old32, new32, 4)), 0);
	EXPECT_TRUE(valid());
	memcpy(&old32, h + 16, 4);
	h[19] = 77;
	memcpy(&new32, h + 16, 4);
	u64 diff = bpf_csum_diff(u(&old32), 4, u(&new32), 4, 0);
	EXPECT_EQ(s64(bpf_l3_csum_replace(ctx, 10, 0, diff, 0)), 0);
	EXPECT_TRUE(valid());

	const struct {
		bool l4;
		u64 offset, from, flags;
		s64 result;
	} bad[] = {
		{false, 10, 0, 16, -EINVAL},				   // a transport-only flag
		{false, 11, 0, 2, -EFAULT},				   // odd
		{false, 65536, 0, 2, -EFAULT}, {false, 10, 0, 3, -EINVAL}, // width 3
		{false, 10, 1, 0, -EINVAL},				   // width 0 with a field
		{true, 26, 0, 128, -EINVAL},   {true, 26, 0, 1, -EINVAL},
	};
	for (const auto &c : bad) {
		__sum16 before = *sum;
		s64 r = s64(c.l4 ? bpf_l4_csum_replace(ctx, c.offset, c.from, 0, c.flags)
				 : bpf_l3_csum_replace(ctx, c.offset, c.from, 0, c.flags));
		EXPECT_EQ(r, c.result);
		EXPECT_EQ(*sum, before);
	}

	// A datagram sent without checksum keeps its zero unless enforced;
	// a checksum of zero is never produced.
	auto *l4 = reinterpret_cast<__sum16 *>(h + 26);
	EXPECT_EQ(s64(bpf_l4_csum_replace(ctx, 26, 0, 0x1234, BPF_F_MARK_MANGLED_0)), 0);
	EXPECT_EQ(u16(*l4), 0);
	EXPECT_EQ(s64(bpf_l4_csum_replace(ctx, 26, 0, 0, BPF_F_MARK_MANGLED_0 | BPF_F_MARK_ENFORCE)), 0);
	EXPECT_EQ(u16(*l4), 0xffff);
	kfree_skb(skb);
}
