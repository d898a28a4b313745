// A request's data as a driver's scatter-gather list (bios joined where
// their memory runs on, vectors cut at segment boundaries and at the
// largest segment), and requests cloned for a stacking driver.
#include "mq_fixture.h"

#include <ovrin/err.h>
#include <ovrin/scatterlist.h>

using namespace mqtest;

namespace {

// A vector in a run of 16 physically contiguous pages.
struct vec {
	unsigned page, offset, len;
};

struct entry {
	unsigned page, offset, len;
};

constexpr unsigned kNoLimit = 0;

// A request built by hand from bios of the given vectors (a zero-length
// vector closes a bio), in a fresh list of 16 entries.
struct sg_case {
	struct request_queue *q;
	struct page *pages;
	struct request rq = {};
	struct scatterlist sgl[16];

	sg_case(struct request_queue *queue, struct page *run, unsigned op, const vec *v, unsigned n)
	    : q(queue), pages(run)
	{
		rq.q = q;
		rq.cmd_flags = op;
		rq.nr_phys_segments = 16;
		struct bio *bio = nullptr;
		for (unsigned i = 0; i <= n; i++) {
			if (i == n || !v[i].len) {
				bio = nullptr;
				continue;
			}
			if (!bio) {
				bio = bio_alloc(GFP_KERNEL, 4);
				bio->bi_opf = op;
				if (rq.bio)
					rq.biotail->bi_next = bio;
				else
					rq.bio = bio;
				rq.biotail = bio;
			}
			bio->bi_io_vec[bio->bi_vcnt++] = {pages + v[i].page, v[i].len, v[i].offset};
			bio->bi_iter.bi_size += v[i].len;
		}
		sg_init_table(sgl, 16);
	}
	~sg_case()
	{
		while (struct bio *bio = rq.bio) {
			rq.bio = bio->bi_next;
			bio_put(bio);
		}
	}
	sg_case(const sg_case &) = delete;
	sg_case &operator=(const sg_case &) = delete;
};

} // namespace

OVTEST(blk_map_sg, entries_follow_the_limits)
{
	struct page *run = alloc_pages(GFP_KERNEL, 4);
	ASSERT_TRUE(run != nullptr);
	struct row {
		const char *what;
		unsigned op;
		unsigned max_segment_size; // 0: the default 64 KiB
		unsigned long boundary;	   // 0: none
		unsigned long virt_boundary;
		vec v[5];
		entry want[5];
	};
	static constexpr row rows[] = {
		{"bios running on join", REQ_OP_READ, kNoLimit, 0, 0, {{0, 0, 4096}, {}, {1, 0, 4096}}, {{0, 0, 8192}}},
		{"the largest segment keeps them apart",
		 REQ_OP_READ,
		 4096,
		 0,
		 0,
		 {{0, 0, 4096}, {}, {1, 0, 4096}},
		 {{0, 0, 4096}, {1, 0, 4096}}},
		{"a segment boundary between them",
		 REQ_OP_READ,
		 kNoLimit,
		 4095,
		 0,
		 {{0, 0, 4096}, {}, {1, 0, 4096}},
		 {{0, 0, 4096}, {1, 0, 4096}}},
		{"a gap in memory",
		 REQ_OP_READ,
		 kNoLimit,
		 0,
		 0,
		 {{0, 0, 4096}, {}, {2, 0, 4096}},
		 {{0, 0, 4096}, {2, 0, 4096}}},
		// Only a bio's first vector may join what the bio before ended
		// with; the next vector of the same bio starts its own entry.
		{"vectors inside a bio stay apart",
		 REQ_OP_WRITE,
		 kNoLimit,
		 0,
		 0,
		 {{0, 0, 2048}, {0, 2048, 2048}},
		 {{0, 0, 2048}, {0, 2048, 2048}}},
		{"the join ends on the largest segment",
		 REQ_OP_READ,
		 6144,
		 0,
		 0,
		 {{0, 0, 2048}, {}, {0, 2048, 2048}, {}, {1, 0, 4096}},
		 {{0, 0, 4096}, {1, 0, 4096}}},
		{"a vector over pages, cut at the boundary",
		 REQ_OP_READ,
		 kNoLimit,
		 4095,
		 0,
		 {{0, 512, 8192}},
		 {{0, 512, 3584}, {1, 0, 4096}, {2, 0, 512}}},
		{"a vector over pages, no boundary", REQ_OP_READ, kNoLimit, 0, 0, {{0, 512, 8192}}, {{0, 512, 8192}}},
		{"a vector cut at the largest segment",
		 REQ_OP_READ,
		 8192,
		 0,
		 0,
		 {{0, 0, 16384}},
		 {{0, 0, 8192}, {2, 0, 8192}}},
		// A virtual boundary lifts the segment size limit.
		{"a virtual boundary", REQ_OP_READ, 8192, 0, 4095, {{0, 0, 16384}, {}, {4, 0, 4096}}, {{0, 0, 20480}}},
		{"write-same maps one page", REQ_OP_WRITE_SAME, kNoLimit, 0, 0, {{0, 4608, 8192}}, {{1, 512, 3584}}},
	};
	for (const row &r : rows) {
		struct memdisk *md = disk({.name = "msg", .capacity = 1024});
		ASSERT_TRUE(!IS_ERR(md));
		struct request_queue *q = md->disk->queue;
		if (r.max_segment_size)
			q->limits.max_segment_size = r.max_segment_size;
		if (r.boundary)
			q->limits.seg_boundary_mask = r.boundary;
		if (r.virt_boundary)
			blk_queue_virt_boundary(q, r.virt_boundary);
		unsigned nv = 0;
		while (nv < 5 && (r.v[nv].len || (nv + 1 < 5 && r.v[nv + 1].len)))
			nv++;
		unsigned nwant = 0;
		while (nwant < 5 && r.want[nwant].len)
			nwant++;
		{
			sg_case c(q, run, r.op, r.v, nv);
			int n = blk_rq_map_sg(q, &c.rq, c.sgl);
			if (n != int(nwant))
				ovtest_fail(t, __FILE__, __LINE__, r.what, "entry count differs");
			EXPECT_EQ(n, int(nwant));
			for (unsigned i = 0; i < nwant && i < unsigned(n); i++) {
				const bool same = sg_page(&c.sgl[i]) == run + r.want[i].page &&
						  c.sgl[i].offset == r.want[i].offset &&
						  c.sgl[i].length == r.want[i].len;
				if (!same)
					ovtest_fail(t, __FILE__, __LINE__, r.what, "an entry differs");
				// Only the last entry ends the list.
				EXPECT_EQ(sg_is_last(&c.sgl[i]), i + 1 == unsigned(n));
			}
		}
		memdisk_destroy(md);
	}
	__free_pages(run, 4);
}

// A second request goes on after the first one's last entry, through a
// chain link, and that entry stops being the end.
OVTEST(blk_map_sg, continues_after_the_last_entry)
{
	struct page *run = alloc_pages(GFP_KERNEL, 4);
	ASSERT_TRUE(run != nullptr);
	struct memdisk *md = disk({.name = "msc", .capacity = 1024});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	static constexpr vec first[] = {{0, 0, 4096}, {}, {2, 0, 4096}};
	static constexpr vec second[] = {{4, 0, 4096}, {}, {6, 0, 4096}};
	{
		sg_case a(q, run, REQ_OP_READ, first, 3);
		sg_case b(q, run, REQ_OP_READ, second, 3);
		// Two entries here, the third links to a second array.
		struct scatterlist head[3], tail[4];
		sg_init_table(head, 3);
		sg_init_table(tail, 4);
		sg_chain(head, 3, tail);
		struct scatterlist *last = nullptr;
		EXPECT_EQ(__blk_rq_map_sg(q, &a.rq, head, &last), 2);
		EXPECT_TRUE(last == &head[1]);
		EXPECT_TRUE(sg_is_last(&head[1]));
		EXPECT_EQ(__blk_rq_map_sg(q, &b.rq, head, &last), 2);
		EXPECT_TRUE(last == &tail[1]);
		EXPECT_FALSE(sg_is_last(&head[1]));
		EXPECT_TRUE(sg_page(&tail[0]) == run + 4);
		EXPECT_TRUE(sg_page(&tail[1]) == run + 6);
		EXPECT_TRUE(sg_is_last(&tail[1]));
		EXPECT_EQ(sg_nents(head), 4);
	}
	memdisk_destroy(md);
	__free_pages(run, 4);
}

// A special payload is the request's one entry whatever its bios hold.
OVTEST(blk_map_sg, special_payload_is_one_entry)
{
	struct page *run = alloc_pages(GFP_KERNEL, 4);
	ASSERT_TRUE(run != nullptr);
	struct memdisk *md = disk({.name = "msp", .capacity = 1024});
	ASSERT_TRUE(!IS_ERR(md));
	static constexpr vec data[] = {{0, 0, 4096}, {}, {2, 0, 4096}};
	{
		sg_case c(md->disk->queue, run, REQ_OP_DISCARD, data, 3);
		c.rq.rq_flags |= RQF_SPECIAL_PAYLOAD;
		c.rq.special_vec = {run + 5, 24, 100};
		EXPECT_EQ(blk_rq_map_sg(md->disk->queue, &c.rq, c.sgl), 1);
		EXPECT_TRUE(sg_page(&c.sgl[0]) == run + 5);
		EXPECT_EQ(c.sgl[0].offset, 100u);
		EXPECT_EQ(c.sgl[0].length, 24u);
		EXPECT_TRUE(sg_is_last(&c.sgl[0]));
		c.rq.rq_flags &= ~RQF_SPECIAL_PAYLOAD;
		c.rq.special_vec = {};
	}
	memdisk_destroy(md);
	__free_pages(run, 4);
}

namespace {

struct ctr_state {
	unsigned calls;
	unsigned fail_at; // 0: never
	struct bio *seen[4];
};

int count_ctr(struct bio *clone, struct bio *src, void *data)
{
	auto *s = static_cast<ctr_state *>(data);
	s->seen[s->calls++ & 3] = src;
	if (s->fail_at && s->calls == s->fail_at)
		return -EIO;
	clone->bi_private = src;
	return 0;
}

} // namespace

// A clone carries a clone of every bio of its source, in order, and the
// source's position, size, segments and priority; a refused bio puts
// every clone made so far and leaves the clone empty.
OVTEST(blk_rq_clone, clones_every_bio_or_none)
{
	struct page *run = alloc_pages(GFP_KERNEL, 4);
	ASSERT_TRUE(run != nullptr);
	struct memdisk *md = disk({.name = "mcl", .capacity = 1024});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	static constexpr vec data[] = {{0, 0, 4096}, {}, {2, 0, 2048}, {}, {4, 0, 1024}};
	{
		sg_case src(q, run, REQ_OP_WRITE, data, 5);
		src.rq.__sector = 40;
		src.rq.__data_len = 7168;
		src.rq.nr_phys_segments = 3;
		src.rq.ioprio = 1 << 13;
		struct row {
			const char *what;
			unsigned fail_at;
			int ret;
		};
		static constexpr row rows[] = {
			{"all three", 0, 0},
			{"the first refused", 1, -ENOMEM},
			{"the third refused", 3, -ENOMEM},
		};
		for (const row &r : rows) {
			struct request clone = {};
			clone.q = q;
			ctr_state s = {.calls = 0, .fail_at = r.fail_at, .seen = {}};
			const int ret = blk_rq_prep_clone(&clone, &src.rq, nullptr, GFP_KERNEL, count_ctr, &s);
			if (ret != r.ret)
				ovtest_fail(t, __FILE__, __LINE__, r.what, "result differs");
			if (ret) {
				EXPECT_TRUE(clone.bio == nullptr);
				EXPECT_EQ(s.calls, r.fail_at);
				continue;
			}
			EXPECT_EQ(s.calls, 3u);
			struct bio *b = clone.bio, *from = src.rq.bio;
			for (; b && from; b = b->bi_next, from = from->bi_next) {
				EXPECT_TRUE(b != from);
				EXPECT_TRUE(b->bi_private == from);
				EXPECT_EQ(b->bi_iter.bi_size, from->bi_iter.bi_size);
				EXPECT_TRUE(b->bi_io_vec == from->bi_io_vec);
			}
			EXPECT_TRUE(b == nullptr && from == nullptr);
			EXPECT_TRUE(clone.biotail != nullptr && clone.biotail->bi_next == nullptr);
			EXPECT_EQ(blk_rq_pos(&clone), sector_t(40));
			EXPECT_EQ(blk_rq_bytes(&clone), 7168u);
			EXPECT_EQ(clone.nr_phys_segments, 3);
			EXPECT_EQ(clone.ioprio, 1 << 13);
			// The clone maps to the same memory as its source.
			struct scatterlist a[4], b2[4];
			sg_init_table(a, 4);
			sg_init_table(b2, 4);
			EXPECT_EQ(blk_rq_map_sg(q, &clone, a), blk_rq_map_sg(q, &src.rq, b2));
			EXPECT_EQ(a[2].length, 1024u);
			blk_rq_unprep_clone(&clone);
			EXPECT_TRUE(clone.bio == nullptr);
		}
	}
	memdisk_destroy(md);
	__free_pages(run, 4);
}
