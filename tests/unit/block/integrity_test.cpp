// Data integrity on memdisk: which bios get a protection buffer from the
// disk's profile and how large, what the profile's functions are asked,
// how a failed generation or verification ends the bio, and the disk's
// "integrity" directory.
#include "mq_fixture.h"
#include "../drivers/base/dm_fixture.h"
#include "../../../mm/slab.h"
#include "../mm/slab_hooks.h"

#include <ovrin/blk-integrity.h>
#include <ovrin/err.h>
#include <ovrin/iocontext.h>
#include <ovrin/kernfs.h>
#include <ovrin/scatterlist.h>
#include <ovrin/sysfs.h>

using namespace mqtest;

namespace {

// A profile that counts what it is asked and answers as told.
struct profile_calls {
	int generate, verify, prepare, complete;
	unsigned generated_bytes;
	blk_status_t generate_status, verify_status;
};
profile_calls calls;

blk_status_t count_generate(struct blk_integrity_iter *iter)
{
	calls.generate++;
	calls.generated_bytes += iter->data_size;
	return calls.generate_status;
}

blk_status_t count_verify(struct blk_integrity_iter *)
{
	calls.verify++;
	return calls.verify_status;
}

void count_prepare(struct request *)
{
	calls.prepare++;
}
void count_complete(struct request *, unsigned int)
{
	calls.complete++;
}

constexpr struct blk_integrity_profile counting_profile = {
	count_generate, count_verify, count_prepare, count_complete, "counting",
};

// What the driver found on the requests it was given.
struct seen_payload {
	int requests;
	unsigned bytes; // 0: no payload
	unsigned vcnt;
	unsigned short flags;
	unsigned segments;
	bool zeroed;
};
seen_payload seen;

blk_status_t look_at_payload(struct memdisk *, struct request *rq, bool)
{
	seen.requests++;
	struct bio_integrity_payload *bip = bio_integrity(rq->bio);
	seen.bytes = bip ? bip->bip_iter.bi_size : 0;
	if (!bip)
		return BLK_STATUS_OK;
	seen.vcnt = bip->bip_vcnt;
	seen.flags = bip->bip_flags;
	seen.segments = rq->nr_integrity_segments;
	const u8 *p = static_cast<const u8 *>(page_address(bip->bip_vec[0].bv_page)) + bip->bip_vec[0].bv_offset;
	seen.zeroed = true;
	for (unsigned i = 0; i < seen.bytes; i++)
		seen.zeroed = seen.zeroed && !p[i];
	return BLK_STATUS_OK;
}

struct integrity_disk {
	struct memdisk *md;
	explicit integrity_disk(const struct blk_integrity *tmpl, unsigned lbs = 0, u8 fail_op = 0,
				blk_status_t fail_status = 0, const char *name = nullptr)
	{
		calls = {};
		seen = {};
		md = disk({.name = name,
			   .logical_block_size = lbs,
			   .integrity = tmpl,
			   .on_queue_rq = look_at_payload,
			   .fail_op = fail_op,
			   .fail_status = fail_status});
		// The submitter's I/O context is made at its first submission and
		// kept with the task: made here, so that the counts around an I/O
		// see only what the I/O itself takes.
		put_io_context(get_task_io_context(current, GFP_KERNEL, NUMA_NO_NODE));
	}
	~integrity_disk() { memdisk_destroy(md); }
	integrity_disk(const integrity_disk &) = delete;

	// A bio of sectors from one page, submitted; it has ended (and been
	// verified) when this returns.
	struct ending io(unsigned op, unsigned sectors)
	{
		struct ending e = {};
		one_page page;
		struct bio *bio = sector_bio(md, op, 0, sectors, page.page, &e);
		submit_bio(bio);
		settle();
		blk_flush_integrity();
		if (e.calls)
			bio_put(bio);
		return e;
	}

	// A file of the "integrity" directory, read or written through the
	// directory's own operations.
	struct attribute *file(const char *name)
	{
		struct kernfs_node *kn = sysfs_get_dirent(md->disk->integrity_kobj.sd, name);
		if (!kn)
			return nullptr;
		auto *attr = static_cast<struct attribute *>(const_cast<void *>(kn->priv));
		kernfs_put(kn);
		return attr;
	}
	const char *show(const char *name)
	{
		static char buf[PAGE_SIZE];
		struct attribute *attr = file(name);
		if (!attr)
			return "(missing)";
		struct kobject *kobj = &md->disk->integrity_kobj;
		ssize_t n = kobj->ktype->sysfs_ops->show(kobj, attr, buf);
		buf[n > 0 ? n : 0] = '\0';
		return buf;
	}
	ssize_t store(const char *name, const char *text)
	{
		struct kobject *kobj = &md->disk->integrity_kobj;
		return kobj->ktype->sysfs_ops->store(kobj, file(name), text, strlen(text));
	}
};

constexpr struct blk_integrity nop_8_per_512 = {nullptr, 0, 8, 9, 0};
constexpr struct blk_integrity counting_8_per_512 = {&counting_profile, 0, 8, 9, 0};
constexpr struct blk_integrity counting_8_per_4096 = {&counting_profile, 0, 8, 12, 0};

} // namespace

OVTEST(blk_integrity, nop_write_gets_a_zeroed_64_byte_buffer)
{
	integrity_disk d(&nop_8_per_512);
	const long objects = stub_slab_outstanding();
	struct ending e = d.io(REQ_OP_WRITE, 8);
	// The buffer and the payload record went back with the bio.
	EXPECT_EQ(stub_slab_outstanding(), objects);
	EXPECT_EQ(e.calls, 1);
	EXPECT_EQ(e.status, BLK_STATUS_OK);
	ASSERT_EQ(seen.requests, 1);
	EXPECT_EQ(seen.bytes, 64u);
	EXPECT_EQ(seen.vcnt, 1u);
	EXPECT_EQ(seen.segments, 1u);
	EXPECT_TRUE(seen.flags & BIP_BLOCK_INTEGRITY);
	EXPECT_TRUE(seen.zeroed);
	EXPECT_TRUE(blk_queue_flag(d.md->disk->queue, QUEUE_FLAG_STABLE_WRITES));
}

namespace {

struct payload_row {
	const char *what;
	const struct blk_integrity *tmpl;
	const char *file; // written before the bio, or null
	const char *text;
	unsigned op;
	unsigned bytes; // of protection data the driver saw; 0: none
	int generate, verify, prepare, complete;
};

constexpr payload_row payload_rows[] = {
	{"write", &counting_8_per_512, nullptr, nullptr, REQ_OP_WRITE, 64, 1, 0, 1, 0},
	{"read, verified after", &counting_8_per_512, nullptr, nullptr, REQ_OP_READ, 64, 0, 1, 0, 1},
	{"4096-byte intervals", &counting_8_per_4096, nullptr, nullptr, REQ_OP_WRITE, 8, 1, 0, 1, 0},
	{"read with read_verify 0", &counting_8_per_512, "read_verify", "0", REQ_OP_READ, 0, 0, 0, 0, 0},
	{"write with read_verify 0", &counting_8_per_512, "read_verify", "0", REQ_OP_WRITE, 64, 1, 0, 1, 0},
	{"write with write_generate 0", &counting_8_per_512, "write_generate", "0", REQ_OP_WRITE, 0, 0, 0, 0, 0},
	{"write_generate without digits reads 0", &counting_8_per_512, "write_generate", "x", REQ_OP_WRITE, 0, 0, 0, 0,
	 0},
};

} // namespace

OVTEST(blk_integrity, which_bios_get_a_payload)
{
	dmtest::ready();
	for (const payload_row &r : payload_rows) {
		integrity_disk d(r.tmpl);
		if (r.file)
			EXPECT_EQ(d.store(r.file, r.text), ssize_t(strlen(r.text)));
		struct ending e = d.io(r.op, 8);
		if (e.calls != 1 || e.status || seen.bytes != r.bytes || calls.generate != r.generate ||
		    calls.verify != r.verify || calls.prepare != r.prepare || calls.complete != r.complete)
			ovtest_fail(t, __FILE__, __LINE__, r.what, "payload or profile calls differ");
		if (r.generate)
			EXPECT_EQ(calls.generated_bytes, 4096u);
	}
}

namespace {

struct failure_row {
	const char *what;
	unsigned op;
	blk_status_t generate_status, verify_status;
	u8 fail_op;
	blk_status_t device_status;
	blk_status_t expected;
	unsigned driver_ops;
	int verify_calls;
	const char *logged; // or null
};

// Refuses the zeroed buffer a write's protection data goes in.
int refuse_protection_buffer(struct kmem_cache *, gfp_t gfp)
{
	return gfp == (GFP_NOIO | __GFP_ZERO);
}

constexpr failure_row failure_rows[] = {
	// The tuples could not be made: nothing reaches the disk.
	{"generation fails", REQ_OP_WRITE, BLK_STATUS_PROTECTION, 0, 0, 0, BLK_STATUS_PROTECTION, 0, 0, nullptr},
	{"verification fails", REQ_OP_READ, 0, BLK_STATUS_PROTECTION, 0, 0, BLK_STATUS_PROTECTION, 1, 1, nullptr},
	{"device fails a read", REQ_OP_READ, 0, 0, REQ_OP_READ, BLK_STATUS_IOERR, BLK_STATUS_IOERR, 1, 0, nullptr},
	{"no memory for the buffer", REQ_OP_WRITE, 0, 0, 0, 0, BLK_STATUS_RESOURCE, 0, 0,
	 "could not allocate integrity buffer"},
};

} // namespace

OVTEST(blk_integrity, profile_failures_end_the_bio_once)
{
	for (const failure_row &r : failure_rows) {
		integrity_disk d(&counting_8_per_512, 0, r.fail_op, r.device_status);
		calls.generate_status = r.generate_status;
		calls.verify_status = r.verify_status;
		ovtest_capture_start();
		const long objects = stub_slab_outstanding();
		if (r.logged)
			failslab_hook = refuse_protection_buffer;
		struct ending e = d.io(r.op, 8);
		failslab_hook = nullptr;
		ovtest_capture_stop();
		if (stub_slab_outstanding() != objects)
			ovtest_fail(t, __FILE__, __LINE__, r.what, "buffer or payload kept");
		if (r.logged && !ovtest_captured_contains(r.logged))
			ovtest_fail(t, __FILE__, __LINE__, r.what, "not logged");
		if (e.calls != 1 || e.status != r.expected || d.md->nr_ops != r.driver_ops ||
		    calls.verify != r.verify_calls)
			ovtest_fail(t, __FILE__, __LINE__, r.what, "ending, driver or verification differ");
	}
}

namespace {

struct file_row {
	const char *what;
	const struct blk_integrity *tmpl;
	unsigned lbs;
	const char *file;
	const char *shows;
};

constexpr struct blk_integrity nop_default_interval = {nullptr, BLK_INTEGRITY_DEVICE_CAPABLE, 8, 0, 2};

constexpr file_row file_rows[] = {
	{"no profile", nullptr, 0, "format", "none\n"},
	{"no profile", nullptr, 0, "protection_interval_bytes", "0\n"},
	{"built-in profile", &nop_default_interval, 4096, "format", "nop\n"},
	{"interval from the block size", &nop_default_interval, 4096, "protection_interval_bytes", "4096\n"},
	{"tag size", &nop_default_interval, 4096, "tag_size", "2\n"},
	{"verification on", &nop_default_interval, 4096, "read_verify", "1\n"},
	{"generation on", &nop_default_interval, 4096, "write_generate", "1\n"},
	{"device capable", &nop_default_interval, 4096, "device_is_integrity_capable", "1\n"},
	{"driver's profile", &counting_8_per_4096, 0, "format", "counting\n"},
};

} // namespace

OVTEST(blk_integrity, directory_shows_the_settings)
{
	dmtest::ready();
	for (const file_row &r : file_rows) {
		integrity_disk d(r.tmpl, r.lbs);
		if (strcmp(d.show(r.file), r.shows))
			ovtest_fail(t, __FILE__, __LINE__, r.what, d.show(r.file));
	}
	integrity_disk d(&nop_8_per_512);
	EXPECT_EQ(d.store("format", "x"), 0);
	EXPECT_EQ(d.store("read_verify", "0\n"), 2);
	EXPECT_STREQ(d.show("read_verify"), "0\n");
	EXPECT_EQ(d.store("read_verify", "7"), 1);
	EXPECT_STREQ(d.show("read_verify"), "1\n");
}

OVTEST(blk_integrity, compare_two_disks)
{
	integrity_disk none1(nullptr, 0, 0, 0, "none1"), none2(nullptr, 0, 0, 0, "none2"),
		nop(&nop_8_per_512, 0, 0, 0, "nop"), counting(&counting_8_per_512, 0, 0, 0, "counting"),
		wide(&counting_8_per_4096, 0, 0, 0, "wide");
	ovtest_capture_start();
	EXPECT_EQ(blk_integrity_compare(none1.md->disk, none2.md->disk), 0);
	EXPECT_EQ(blk_integrity_compare(none1.md->disk, nop.md->disk), -1);
	EXPECT_EQ(blk_integrity_compare(counting.md->disk, counting.md->disk), 0);
	ovtest_capture_stop();
	EXPECT_STREQ(ovtest_captured(), "");
	ovtest_capture_start();
	EXPECT_EQ(blk_integrity_compare(nop.md->disk, counting.md->disk), -1);
	EXPECT_EQ(blk_integrity_compare(counting.md->disk, wide.md->disk), -1);
	ovtest_capture_stop();
	EXPECT_TRUE(ovtest_captured_contains("blk_integrity_compare: nop/counting type nop != counting"));
	EXPECT_TRUE(ovtest_captured_contains("counting/wide protection interval 512 != 4096"));
}

namespace {

// A payload of up to two pieces: (page, offset, length) each.
struct piece {
	unsigned page; // 0 or 2 of three pages, or 1: right after page 0
	unsigned offset, len;
};

struct sg_row {
	const char *what;
	unsigned long virt_boundary;
	unsigned max_vecs;
	piece pieces[2];
	int added[2]; // what adding each piece answers
	int segments; // of the pieces added
	unsigned first_len;
	const char *logged; // or null
};

constexpr sg_row sg_rows[] = {
	{"two pieces side by side", 0, 2, {{0, 0, 32}, {0, 32, 32}}, {32, 32}, 1, 64, nullptr},
	{"across a page end into the next page", 0, 2, {{0, 4064, 32}, {1, 0, 32}}, {32, 32}, 1, 64, nullptr},
	{"pages apart", 0, 2, {{0, 0, 32}, {2, 0, 32}}, {32, 32}, 2, 32, nullptr},
	{"a gap at the virtual boundary", 4095, 2, {{0, 0, 32}, {0, 32, 32}}, {32, 0}, 1, 32, nullptr},
	{"no vector left", 0, 1, {{0, 0, 32}, {0, 32, 32}}, {32, 0}, 1, 32, "bio_integrity_add_page: bip_vec full"},
};

} // namespace

OVTEST(blk_integrity, payload_pages_and_scatter_lists)
{
	struct page *pages = alloc_pages(GFP_KERNEL, 2);
	ASSERT_TRUE(pages != nullptr);
	for (const sg_row &r : sg_rows) {
		struct memdisk *md = disk({.integrity = &nop_8_per_512, .virt_boundary = r.virt_boundary});
		struct bio *bio = bio_kmalloc(GFP_KERNEL, 0);
		bio->bi_disk = md->disk;
		struct bio_integrity_payload *bip = bio_integrity_alloc(bio, GFP_KERNEL, r.max_vecs);
		ASSERT_TRUE(!IS_ERR(bip));
		ovtest_capture_start();
		for (unsigned i = 0; i < 2; i++) {
			const piece &p = r.pieces[i];
			int added = bio_integrity_add_page(bio, pages + p.page, p.len, p.offset);
			if (added != r.added[i])
				ovtest_fail(t, __FILE__, __LINE__, r.what, "a piece was taken or refused wrongly");
			bip->bip_iter.bi_size += unsigned(added);
		}
		ovtest_capture_stop();
		if (r.logged && !ovtest_captured_contains(r.logged))
			ovtest_fail(t, __FILE__, __LINE__, r.what, "not logged");
		struct scatterlist sg[2];
		sg_init_table(sg, 2);
		EXPECT_EQ(blk_rq_count_integrity_sg(md->disk->queue, bio), r.segments);
		EXPECT_EQ(blk_rq_map_integrity_sg(md->disk->queue, bio, sg), r.segments);
		if (sg[0].length != r.first_len || !sg_is_last(&sg[r.segments - 1]))
			ovtest_fail(t, __FILE__, __LINE__, r.what, "scatter list differs");
		bio_put(bio);
		memdisk_destroy(md);
	}
	__free_pages(pages, 2);
}
