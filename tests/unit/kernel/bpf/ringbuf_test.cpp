// Ring-buffer records as producers see them, through the helpers a
// program calls: a record still being written holds back every producer
// once the ring has come round to it, committed and discarded ones are
// passed over, the headers say which is which, and what the query and
// output helpers answer.
#include "bpf_fixture.h"
#include "bpf_maps.h"

#include <ovrin/filter.h>
#include <ovrin/mm.h>
#include <ovrin/string.h>

namespace {

u64 addr(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

struct ring : bpftest::map_fd {
	explicit ring(u32 size) : map_fd(BPF_MAP_TYPE_RINGBUF, 0, size, 0, 0) {}
	u64 m() const { return addr(map()); }
	void *reserve(u64 size, u64 flags = 0) const
	{
		return reinterpret_cast<void *>(
			static_cast<unsigned long>(bpf_ringbuf_reserve(m(), size, flags, 0, 0)));
	}
	u64 query(u64 what) const { return bpf_ringbuf_query(m(), what, 0, 0, 0); }
};

struct bpf_ringbuf_hdr *hdr_of(void *rec)
{
	return static_cast<struct bpf_ringbuf_hdr *>(rec) - 1;
}

// The consumer's position, one page after the ring's start, which a
// record's header names.
unsigned long *consumer_of(void *rec)
{
	unsigned long page = reinterpret_cast<unsigned long>(hdr_of(rec)) & PAGE_MASK;
	return reinterpret_cast<unsigned long *>(page - (hdr_of(rec)->pg_off - 1) * PAGE_SIZE);
}

} // namespace

OVTEST(bpf_ringbuf, a_busy_record_holds_back_producers)
{
	ring r(4096);
	ASSERT_TRUE(r.fd >= 0);
	void *a = r.reserve(1000);
	void *b = r.reserve(1000);
	ASSERT_TRUE(a && b);
	EXPECT_EQ(hdr_of(a)->len, 1000u | BPF_RINGBUF_BUSY_BIT);
	EXPECT_EQ(hdr_of(a)->pg_off, 3u);
	bpf_ringbuf_submit(addr(b), 0, 0, 0, 0);
	EXPECT_EQ(hdr_of(b)->len, 1000u);
	// The consumer has gone as far as it may; only a is in the way.
	*consumer_of(a) = 2016;
	EXPECT_EQ(r.query(BPF_RB_CONS_POS), 2016u);
	void *c = r.reserve(2000);
	ASSERT_TRUE(c != nullptr);
	EXPECT_EQ(r.query(BPF_RB_PROD_POS), 4024u);
	EXPECT_TRUE(r.reserve(64) == nullptr);
	bpf_ringbuf_discard(addr(a), 0, 0, 0, 0);
	EXPECT_EQ(hdr_of(a)->len, 1000u | BPF_RINGBUF_DISCARD_BIT);
	// Now c, busy, is the oldest: 72 bytes fit behind it, then 2015
	// more, not 2016.
	void *d = r.reserve(64);
	ASSERT_TRUE(d != nullptr);
	EXPECT_EQ(reinterpret_cast<char *>(d) - reinterpret_cast<char *>(a), 4024);
	EXPECT_TRUE(r.reserve(2008) == nullptr);
	bpf_ringbuf_submit(addr(c), 0, 0, 0, 0);
	bpf_ringbuf_submit(addr(d), BPF_RB_NO_WAKEUP, 0, 0, 0);
	EXPECT_EQ(r.query(BPF_RB_AVAIL_DATA), 4096u - 2016);
}

OVTEST(bpf_ringbuf, queries_and_refusals)
{
	ring r(8192);
	ASSERT_TRUE(r.fd >= 0);
	static const struct {
		u64 what, value;
	} empty[] = {
		{BPF_RB_AVAIL_DATA, 0}, {BPF_RB_RING_SIZE, 8192}, {BPF_RB_CONS_POS, 0}, {BPF_RB_PROD_POS, 0}, {7, 0},
	};
	for (const auto &q : empty)
		EXPECT_EQ(r.query(q.what), q.value);
	EXPECT_TRUE(r.reserve(8, 1) == nullptr);
	EXPECT_TRUE(r.reserve(0x40000000) == nullptr);
	EXPECT_TRUE(r.reserve(8192) == nullptr);
	EXPECT_EQ(r.query(BPF_RB_PROD_POS), 0u);

	char data[100];
	for (unsigned i = 0; i < sizeof(data); i++)
		data[i] = char(i + 1);
	EXPECT_EQ(s64(bpf_ringbuf_output(r.m(), addr(data), sizeof(data), 4, 0)), -EINVAL);
	EXPECT_EQ(s64(bpf_ringbuf_output(r.m(), addr(data), sizeof(data), BPF_RB_FORCE_WAKEUP, 0)), 0);
	EXPECT_EQ(r.query(BPF_RB_PROD_POS), 112u);
	// The output landed after its header at the ring's start, committed.
	void *big = r.reserve(4000);
	ASSERT_TRUE(big != nullptr);
	auto *first = reinterpret_cast<char *>(hdr_of(big)) - 112;
	EXPECT_EQ(reinterpret_cast<struct bpf_ringbuf_hdr *>(first)->len, 100u);
	EXPECT_EQ(memcmp(first + 8, data, sizeof(data)), 0);
	// A header on the ring's second data page names that page.
	void *next = r.reserve(4000);
	ASSERT_TRUE(next != nullptr);
	EXPECT_EQ(hdr_of(next)->pg_off, 4u);
	// 8128 bytes taken of 8192, nothing consumed: no room for 100 more.
	EXPECT_EQ(s64(bpf_ringbuf_output(r.m(), addr(data), sizeof(data), 0, 0)), -EAGAIN);
	bpf_ringbuf_submit(addr(big), 0, 0, 0, 0);
	bpf_ringbuf_submit(addr(next), 0, 0, 0, 0);
}
