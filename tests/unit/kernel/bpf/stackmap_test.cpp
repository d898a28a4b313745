// Stack-trace maps: stacks stored under the ID their hash picks, a
// different stack on a taken ID refused unless it may replace the
// occupant, skipped frames, buckets running out, reads and deletes from
// user space; and the direct copy's refusals, which leave the buffer
// zeroed.
#include "bpf_maps.h"

#include <ovrin/bpf.h>
#include <ovrin/jhash.h>
#include <ovrin/perf_event.h>
#include <ovrin/string.h>

namespace {

// A chain of up to 8 frames.
struct chain {
	u64 nr;
	u64 ip[8];
	struct perf_callchain_entry *entry() { return reinterpret_cast<struct perf_callchain_entry *>(this); }
};

u32 id_of(const u64 *ips, u32 n, u32 n_buckets)
{
	return jhash2(reinterpret_cast<const u32 *>(ips), n * 2, 0) & (n_buckets - 1);
}

// A two-frame chain, starting at base or after, whose ID is want.
chain chain_for_id(u64 base, u32 want, u32 n_buckets)
{
	chain c = {2, {base, 0xc0001000}};
	while (id_of(c.ip, 2, n_buckets) != want)
		c.ip[0]++;
	return c;
}

struct stack_map {
	bpftest::map_fd fd;
	stack_map(u32 max_entries, u32 value_size = 64, u32 flags = 0)
	    : fd(BPF_MAP_TYPE_STACK_TRACE, value_size, max_entries, flags)
	{
	}
	long id(chain &c, u64 flags = 0) const { return __bpf_get_stackid(fd.map(), c.entry(), flags); }
	// The frames read back through bpf(), or -errno.
	long read(u32 id, u64 *out) const { return fd.lookup(id, out); }
};

const u32 zero = 0, one = 1, two = 2;

} // namespace

// Two stacks that want ID 0 of two.
OVTEST(bpf_stackmap, a_taken_id_with_and_without_reuse)
{
	stack_map m(2);
	ASSERT_TRUE(m.fd.fd >= 0);
	chain a = {3, {0xc0000010, 0xc0000020, 0xc0000030}};
	while (id_of(a.ip, 3, 2))
		a.ip[2] += 4;
	chain b = chain_for_id(0xc0000040, 0, 2);
	u64 out[8];
	EXPECT_EQ(m.read(0, out), -ENOENT);
	EXPECT_EQ(m.id(a), 0);
	EXPECT_EQ(m.id(a), 0);
	EXPECT_EQ(m.id(b), -EEXIST);
	// Comparing hashes only cannot tell two stacks of the same hash
	// apart; of different hashes it still refuses.
	EXPECT_EQ(m.id(b, BPF_F_FAST_STACK_CMP), -EEXIST);
	ASSERT_EQ(m.read(0, out), 0);
	EXPECT_EQ(out[0], 0xc0000010u);
	EXPECT_EQ(out[2], a.ip[2]);
	EXPECT_EQ(out[3], 0u);

	EXPECT_EQ(m.id(b, BPF_F_REUSE_STACKID), 0);
	memset(out, 0xff, sizeof(out));
	ASSERT_EQ(m.read(0, out), 0);
	EXPECT_EQ(out[0], b.ip[0]);
	EXPECT_EQ(out[1], b.ip[1]);
	EXPECT_EQ(out[2], 0u);
	// Reading twice gives the same stack; a delete empties the ID.
	ASSERT_EQ(m.read(0, out), 0);
	EXPECT_EQ(out[0], b.ip[0]);
	EXPECT_EQ(m.fd.simple(BPF_MAP_DELETE_ELEM, &zero), 0);
	EXPECT_EQ(m.read(0, out), -ENOENT);
	EXPECT_EQ(m.fd.simple(BPF_MAP_DELETE_ELEM, &zero), -ENOENT);
	EXPECT_EQ(m.fd.simple(BPF_MAP_DELETE_ELEM, &two), -E2BIG);
	// The freed bucket serves the next stack.
	EXPECT_EQ(m.id(a), 0);
}

// Frames after the skipped ones are stored; skipping all of them, or
// more, leaves nothing to store.
OVTEST(bpf_stackmap, skipped_frames)
{
	stack_map m(4);
	ASSERT_TRUE(m.fd.fd >= 0);
	chain c = {4, {1, 2, 3, 4}};
	EXPECT_EQ(m.id(c, 4), -EFAULT);
	EXPECT_EQ(m.id(c, 5), -EFAULT);
	long id = m.id(c, 2);
	ASSERT_TRUE(id >= 0);
	EXPECT_EQ(u32(id), id_of(&c.ip[2], 2, 4));
	u64 out[8];
	ASSERT_EQ(m.read(u32(id), out), 0);
	EXPECT_EQ(out[0], 3u);
	EXPECT_EQ(out[1], 4u);
	EXPECT_EQ(out[2], 0u);
	// A chain longer than a value holds keeps its first frames.
	stack_map small(1, 16);
	ASSERT_TRUE(small.fd.fd >= 0);
	EXPECT_EQ(small.id(c), 0);
	ASSERT_EQ(small.read(0, out), 0);
	EXPECT_EQ(out[1], 2u);
}

// Two buckets, both in use: replacing an occupant still needs a free
// bucket first, and the walk visits only taken IDs.
OVTEST(bpf_stackmap, buckets_run_out_and_the_walk)
{
	stack_map m(2);
	ASSERT_TRUE(m.fd.fd >= 0);
	chain at0 = chain_for_id(0xc0100000, 0, 2), at1 = chain_for_id(0xc0200000, 1, 2);
	chain other0 = chain_for_id(at0.ip[0] + 1, 0, 2);
	u32 next = 0;
	EXPECT_EQ(m.fd.next_key(nullptr, &next), -ENOENT);
	EXPECT_EQ(m.id(at1), 1);
	EXPECT_EQ(m.fd.next_key(nullptr, &next), 0);
	EXPECT_EQ(next, 1u);
	EXPECT_EQ(m.fd.next_key(&next, &next), -ENOENT);
	EXPECT_EQ(m.id(at0), 0);
	EXPECT_EQ(m.id(other0, BPF_F_REUSE_STACKID), -ENOMEM);
	u64 out[8];
	ASSERT_EQ(m.read(0, out), 0);
	EXPECT_EQ(out[0], at0.ip[0]);
	EXPECT_EQ(m.fd.simple(BPF_MAP_DELETE_ELEM, &one), 0);
	EXPECT_EQ(m.id(other0, BPF_F_REUSE_STACKID), 0);
	ASSERT_EQ(m.read(0, out), 0);
	EXPECT_EQ(out[0], other0.ip[0]);
	const u32 past = 7;
	EXPECT_EQ(m.fd.next_key(&past, &next), 0);
	EXPECT_EQ(next, 0u);
}

// Kernel frames have no build ID: each record carries the address.  The
// records are made in a free bucket before they can be compared, so the
// one bucket of a map of one is no room for a second look.
OVTEST(bpf_stackmap, kernel_frames_by_build_id)
{
	stack_map one_bucket(1, 64, BPF_F_STACK_BUILD_ID);
	chain c = {1, {0xc0008000}};
	EXPECT_EQ(one_bucket.id(c), 0);
	EXPECT_EQ(one_bucket.id(c), -ENOMEM);
	stack_map m(2, 64, BPF_F_STACK_BUILD_ID);
	ASSERT_TRUE(m.fd.fd >= 0);
	long id = m.id(c);
	ASSERT_TRUE(id >= 0);
	EXPECT_EQ(m.id(c), id);
	struct bpf_stack_build_id out[2];
	memset(out, 0xaa, sizeof(out));
	ASSERT_EQ(m.fd.lookup(u32(id), out), 0);
	EXPECT_EQ(out[0].status, BPF_STACK_BUILD_ID_IP);
	EXPECT_EQ(out[0].ip, 0xc0008000u);
	EXPECT_EQ(out[0].build_id[19], 0);
	EXPECT_EQ(out[1].status, BPF_STACK_BUILD_ID_EMPTY);
}

// The direct copy: what it refuses leaves the whole buffer zeroed; a
// chain shorter than the buffer is followed by zeros.
OVTEST(bpf_stackmap, direct_copy)
{
	chain c = {3, {7, 8, 9}};
	static const struct {
		u32 size;
		u64 flags;
		long want;
	} rows[] = {
		{32, BPF_F_USER_BUILD_ID, -EINVAL},
		{12, 0, -EINVAL},
		{32, 1ull << 12, -EINVAL},
		{32, 3, 0},
		{32, 4, -EFAULT},
		{32, 0, 24},
		{16, 0, 16},
		{32, 1, 16},
	};
	for (const auto &row : rows) {
		u64 buf[4];
		memset(buf, 0xee, sizeof(buf));
		u64 nr = c.nr;
		long r = __bpf_get_stack(nullptr, nullptr, c.entry(), buf, row.size, row.flags);
		EXPECT_EQ(r, row.want);
		EXPECT_EQ(c.nr, nr);
		u32 skip = u32(row.flags & BPF_F_SKIP_FIELD_MASK);
		for (u32 i = 0; i < row.size / 8; i++)
			// Whole frames only; a refused size of 12 is zeroed as asked.
			EXPECT_EQ(buf[i], r > 0 && i < u32(r) / 8 ? c.ip[i + skip] : 0u);
		if (row.size < sizeof(buf))
			EXPECT_EQ(reinterpret_cast<const u8 *>(buf)[row.size], 0xee);
	}
}
