// Pass-through buffers as a request's bios, on a memdisk that takes SCSI
// commands: user buffers the device can reach are pinned as they are,
// others go through copies that a read brings back at unmap time (never
// from a worker, which has no user space); kernel buffers on the stack are
// always copied; what a request's limits refuse leaves nothing mapped.
#include "block_fixture.h"
#include "in_thread.h"
#include "../mm/user_mm.h"

#include <ovrin/blk-map.h>
#include <ovrin/blk-mq.h>
#include <ovrin/err.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/scsi_ioctl.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>

using namespace blocktest;

namespace {

constexpr unsigned long BASE = 0x10000000;
constexpr unsigned NPAGES = 4;

// A memdisk in pass-through mode and a user space with NPAGES faulted-in
// pages at BASE, whose pages a direct mapping pins.  The test image's
// user copies reach only its own memory (kbuf, handed over as user
// memory, which the user address limit takes), so copy mode is shown on
// that.
struct pt_fixture {
	struct memdisk *md;
	mmtest::user_mm um;
	mm_segment_t old_fs;
	int refs[NPAGES];
	static inline u8 kbuf[2 * 4096] __aligned(4096);

	explicit pt_fixture(struct memdisk_config cfg = {})
	{
		cfg.scsi_passthrough = true;
		cfg.name = "memdiskpt";
		md = disk(cfg);
		um.add(BASE, BASE + NPAGES * PAGE_SIZE, VM_READ | VM_WRITE);
		for (unsigned k = 0; k < NPAGES; k++) {
			um.fault(BASE + k * PAGE_SIZE, FAULT_WRITE);
			refs[k] = page_ref_count(um.page_at(BASE + k * PAGE_SIZE));
		}
		old_fs = get_fs();
	}
	~pt_fixture()
	{
		set_fs(old_fs);
		if (!IS_ERR(md))
			memdisk_destroy(md);
	}
	struct request_queue *q() const { return md->disk->queue; }
	// The byte behind a user address: the user space's page at BASE
	// on, else kbuf's.  Good for that page only: the next user page
	// is another page of memory.
	u8 *user_bytes(unsigned long addr) const
	{
		if (addr < BASE)
			return reinterpret_cast<u8 *>(addr);
		return static_cast<u8 *>(page_address(um.page_at(addr & PAGE_MASK))) + (addr & ~PAGE_MASK);
	}
	// Where a case's buffer lies: copies in kbuf, pinned pages in the
	// user space.
	unsigned long place(unsigned long offset, bool copied)
	{
		set_fs(USER_DS);
		return copied ? reinterpret_cast<unsigned long>(kbuf) + offset : BASE + offset;
	}
	// Pages whose reference count is not what it was before mapping.
	unsigned refs_changed() const
	{
		unsigned n = 0;
		for (unsigned k = 0; k < NPAGES; k++)
			n += page_ref_count(um.page_at(BASE + k * PAGE_SIZE)) != refs[k];
		return n;
	}
};

// Fills the bios' pages as a device reading into them would.
void device_fills(struct request *rq, u8 seed)
{
	struct bio *bio;
	u8 v = seed;
	for (bio = rq->bio; bio; bio = bio->bi_next) {
		struct bio_vec *bv;
		struct bvec_iter_all ia;
		bio_for_each_segment_all(bv, bio, ia) {
			u8 *p = static_cast<u8 *>(page_address(bv->bv_page)) + bv->bv_offset;
			for (unsigned i = 0; i < bv->bv_len; i++)
				p[i] = v++;
		}
	}
}

const struct map_case {
	const char *name;
	unsigned long offset;
	unsigned len;
	bool copied;
} map_cases[] = {
	{"a whole page", 0, 4096, false},
	{"sector-aligned start and length", 512, 1024, false},
	{"a length not a sector multiple", 512, 1000, true},
	{"a start off the sector", 3, 512, true},
	{"across pages, aligned", 3584, 1024, false},
};

struct bio *unmap_bio;

// Frees a few pages full of bytes that are not zero, so that the next
// allocations meet them again.
void litter_free_pages()
{
	struct page *pages[32];
	for (auto &p : pages) {
		p = alloc_page(GFP_KERNEL);
		if (p)
			memset(page_address(p), 0xa5, PAGE_SIZE);
	}
	for (auto *p : pages) {
		if (p)
			__free_page(p);
	}
}

int unmap_in_thread()
{
	return blk_rq_unmap_user(unmap_bio);
}

} // namespace

OVTEST(blk_map, user_buffers_pinned_or_copied_by_alignment)
{
	pt_fixture f;
	ASSERT_TRUE(!(IS_ERR(f.md)));
	for (const map_case &c : map_cases) {
		unsigned long addr = f.place(c.offset, c.copied);
		// Byte by byte: the user pages a buffer crosses need not be
		// neighbours in memory.
		for (unsigned i = 0; i < c.len; i++)
			*f.user_bytes(addr + i) = 0xee;
		struct request *rq = blk_get_request(f.q(), REQ_OP_SCSI_IN, 0);
		ASSERT_TRUE(!(IS_ERR(rq)));
		int mapped = blk_rq_map_user(f.q(), rq, nullptr, user_ptr<void>(addr), c.len, GFP_KERNEL);
		struct bio *bio = rq->bio;
		if (mapped || !bio) {
			ovtest_fail(t, __FILE__, __LINE__, c.name, "not mapped");
			blk_put_request(rq);
			continue;
		}
		// A copy carries its record; a direct mapping pins the pages.
		bool size_ok = blk_rq_bytes(rq) == c.len;
		bool mode_ok = (bio->bi_private != nullptr) == c.copied;
		bool pins_ok = (f.refs_changed() != 0) == !c.copied;
		device_fills(rq, 1);
		int unmapped = blk_rq_unmap_user(bio);
		// What the device read reaches the user either way.
		unsigned wrong = 0;
		for (unsigned i = 0; i < c.len; i++)
			wrong += *f.user_bytes(addr + i) != u8(1 + i);
		if (!size_ok || !mode_ok || !pins_ok || unmapped || wrong || f.refs_changed())
			ovtest_fail(t, __FILE__, __LINE__, c.name,
				    !size_ok   ? "size"
				    : !mode_ok ? "copy mode"
				    : !pins_ok ? "pins"
				    : unmapped ? "unmap"
				    : wrong    ? "data"
					       : "references left");
		rq->bio = nullptr;
		blk_put_request(rq);
	}
}

// Copy-mode pages a read leaves untouched come back as zeroes, not as
// what the allocator left in them (with pages not cleared as they are
// handed out, "init_on_alloc=0"); a write's copy holds the user's data.
OVTEST(blk_map, copies_start_zeroed_for_reads_and_filled_for_writes)
{
	pt_fixture f;
	ASSERT_TRUE(!(IS_ERR(f.md)));
	unsigned long addr = f.place(3, true);
	u8 *buf = f.user_bytes(addr);
	memset(buf, 0xee, 1000);
	litter_free_pages();
	struct request *rq = blk_get_request(f.q(), REQ_OP_SCSI_IN, 0);
	ASSERT_TRUE(!(IS_ERR(rq)));
	bool saved_init = init_on_alloc;
	init_on_alloc = false;
	int mapped = blk_rq_map_user(f.q(), rq, nullptr, user_ptr<void>(addr), 1000, GFP_KERNEL);
	init_on_alloc = saved_init;
	ASSERT_EQ(mapped, 0);
	struct bio *bio = rq->bio;
	EXPECT_EQ(blk_rq_unmap_user(bio), 0);
	unsigned nonzero = 0;
	for (unsigned i = 0; i < 1000; i++)
		nonzero += buf[i] != 0;
	EXPECT_EQ(nonzero, 0u);
	rq->bio = nullptr;
	blk_put_request(rq);

	for (unsigned i = 0; i < 1000; i++)
		buf[i] = u8(i * 7);
	rq = blk_get_request(f.q(), REQ_OP_SCSI_OUT, 0);
	ASSERT_TRUE(!(IS_ERR(rq)));
	ASSERT_EQ(blk_rq_map_user(f.q(), rq, nullptr, user_ptr<void>(addr), 1000, GFP_KERNEL), 0);
	bio = rq->bio;
	const u8 *copy = static_cast<const u8 *>(page_address(bio->bi_io_vec[0].bv_page)) + bio->bi_io_vec[0].bv_offset;
	unsigned wrong = 0;
	for (unsigned i = 0; i < 1000; i++)
		wrong += copy[i] != u8(i * 7);
	EXPECT_EQ(wrong, 0u);
	EXPECT_EQ(blk_rq_unmap_user(bio), 0);
	rq->bio = nullptr;
	blk_put_request(rq);
}

// A worker has no user space to copy a read back to: the unmap says so
// and still frees everything; the user's buffer stays as it was.
OVTEST(blk_map, unmapping_a_copied_read_in_a_worker_is_interrupted)
{
	struct memdisk *md = disk({.name = "memdiskpw", .scsi_passthrough = true});
	ASSERT_TRUE(!(IS_ERR(md)));
	u8 *buf = pt_fixture::kbuf + 3;
	memset(buf, 0xee, 512);
	mm_segment_t old_fs = get_fs();
	set_fs(USER_DS);
	struct request *rq = blk_get_request(md->disk->queue, REQ_OP_SCSI_IN, 0);
	int mapped = IS_ERR(rq) ? int(PTR_ERR(rq))
				: blk_rq_map_user(md->disk->queue, rq, nullptr,
						  ovtest_user<void>(static_cast<void *>(buf)), 512, GFP_KERNEL);
	set_fs(old_fs);
	EXPECT_EQ(mapped, 0);
	if (!mapped) {
		EXPECT_TRUE(rq->bio->bi_private != nullptr);
		device_fills(rq, 1);
		unmap_bio = rq->bio;
		EXPECT_EQ(in_thread(unmap_in_thread), -EINTR);
		EXPECT_EQ(buf[0], 0xee);
		EXPECT_EQ(buf[511], 0xee);
		rq->bio = nullptr;
	}
	if (!IS_ERR(rq))
		blk_put_request(rq);
	memdisk_destroy(md);
}

// Two vectors on a queue that takes one segment: the second bio is
// refused, and what the first pass mapped is unmapped again.
OVTEST(blk_map, a_bio_the_request_refuses_unmaps_everything)
{
	struct memdisk_config cfg = {.max_segments = 1};
	pt_fixture f(cfg);
	ASSERT_TRUE(!(IS_ERR(f.md)));
	f.place(0, false);
	struct iovec iov[2] = {{user_ptr<void>(BASE), 512}, {user_ptr<void>(BASE + 2 * PAGE_SIZE), 512}};
	struct iov_iter iter;
	iov_iter_init(&iter, READ, iov, 2, 1024);
	struct request *rq = blk_get_request(f.q(), REQ_OP_SCSI_IN, 0);
	ASSERT_TRUE(!(IS_ERR(rq)));
	EXPECT_EQ(blk_rq_map_user_iov(f.q(), rq, nullptr, &iter, GFP_KERNEL), -EINVAL);
	EXPECT_TRUE(rq->bio == nullptr);
	EXPECT_EQ(f.refs_changed(), 0u);
	// The caller's iterator is its own: the mapping worked on a copy.
	EXPECT_EQ(iov_iter_count(&iter), 1024u);
	blk_put_request(rq);
	// Only user vectors are taken.
	struct kvec kv = {f.user_bytes(BASE), 512};
	iov_iter_kvec(&iter, READ, &kv, 1, 512);
	rq = blk_get_request(f.q(), REQ_OP_SCSI_IN, 0);
	ASSERT_TRUE(!(IS_ERR(rq)));
	EXPECT_EQ(blk_rq_map_user_iov(f.q(), rq, nullptr, &iter, GFP_KERNEL), -EINVAL);
	EXPECT_TRUE(rq->bio == nullptr);
	blk_put_request(rq);
}

namespace {

struct memdisk *kern_md;
u8 *heap_buf;
int kern_status[4];
u8 inquiry_vendor[8];

// Runs in a thread of its own, whose stack the buffer below lies on.
int map_kern_cases()
{
	struct request_queue *q = kern_md->disk->queue;
	unsigned limit = q->limits.max_hw_sectors << 9;
	u8 stack_buf[512] __attribute__((aligned(512)));
	struct request *rq = blk_get_request(q, REQ_OP_SCSI_IN, 0);
	if (IS_ERR(rq))
		return int(PTR_ERR(rq));
	kern_status[0] = blk_rq_map_kern(q, rq, heap_buf, limit + 1, GFP_KERNEL);
	kern_status[1] = blk_rq_map_kern(q, rq, heap_buf, 0, GFP_KERNEL);
	kern_status[2] = rq->bio != nullptr;
	// An aligned heap buffer is used as it is.
	kern_status[3] = blk_rq_map_kern(q, rq, heap_buf, 512, GFP_KERNEL) == 0 &&
			 rq->bio->bi_io_vec[0].bv_page == virt_to_page(heap_buf);
	if (rq->bio) {
		bio_endio(rq->bio);
		rq->bio = nullptr;
	}
	blk_put_request(rq);
	// One on the stack is copied, even aligned, and the read comes back
	// into it when the request ends.
	rq = blk_get_request(q, REQ_OP_SCSI_IN, 0);
	if (IS_ERR(rq))
		return int(PTR_ERR(rq));
	memset(stack_buf, 0, sizeof stack_buf);
	int ret = blk_rq_map_kern(q, rq, stack_buf, sizeof stack_buf, GFP_KERNEL);
	if (!ret && rq->bio->bi_io_vec[0].bv_page == virt_to_page(stack_buf))
		ret = -EEXIST;
	if (!ret) {
		struct scsi_request *sreq = scsi_req(rq);
		sreq->cmd[0] = 0x12;
		sreq->cmd[4] = 36;
		sreq->cmd_len = 6;
		rq->timeout = 15000;
		blk_execute_rq(q, nullptr, rq, 0);
		memcpy(inquiry_vendor, stack_buf + 8, sizeof inquiry_vendor);
	}
	blk_put_request(rq);
	return ret;
}

} // namespace

OVTEST(blk_map, kernel_buffers_checked_and_stack_buffers_copied)
{
	struct memdisk_config cfg = {.name = "memdiskpk", .max_hw_sectors = 16, .scsi_passthrough = true};
	kern_md = disk(cfg);
	ASSERT_TRUE(!(IS_ERR(kern_md)));
	heap_buf = static_cast<u8 *>(kmalloc(16 * 512 + 512, GFP_KERNEL));
	ASSERT_TRUE(heap_buf);
	memset(inquiry_vendor, 0, sizeof inquiry_vendor);
	EXPECT_EQ(in_thread(map_kern_cases), 0);
	EXPECT_EQ(kern_status[0], -EINVAL);
	EXPECT_EQ(kern_status[1], -EINVAL);
	EXPECT_EQ(kern_status[2], 0);
	EXPECT_EQ(kern_status[3], 1);
	EXPECT_EQ(memcmp(inquiry_vendor, "OVRIN   ", 8), 0);
	kfree(heap_buf);
	memdisk_destroy(kern_md);
}
