// The block layer's notes and groups in a block trace on memdisk, read
// back from the trace's relay buffer: the scheduler switched to (or none),
// the throttle's slices, bios, timers and rounds with the group they are
// about, I/O records with the issuing group's id while "blk_cgroup" asks
// for ids, and a group's path from that id.
#include "blkcg_fixture.h"
#include "fifo_elevator.h"
#include "../../../block/blk-throttle.h"
#include "../drivers/base/dm_fixture.h"
#include "../fs/debugfs_fixture.h"
#include "../kernel/time/pass_time.h"

#include <ovrin/blktrace.h>
#include <ovrin/cgroup.h>
#include <ovrin/debugfs.h>
#include <ovrin/elevator.h>
#include <ovrin/relay.h>
#include <ovrin/trace.h>
#include <uapi/ovrin/blktrace_api.h>

using namespace blkcgtest;

namespace {

// A started relay trace on a memdisk's queue (all categories, or those of
// act_mask), and the notes and records its buffer holds.
struct relay_trace {
	struct request_queue *q;
	int error;

	explicit relay_trace(struct memdisk *md, u16 act_mask = 0) : q(md->disk->queue)
	{
		debugfstest::ensure_registered();
		if (IS_ERR_OR_NULL(blk_debugfs_root))
			blk_debugfs_root = debugfs_create_dir("block", nullptr);
		struct blk_user_trace_setup buts = {};
		buts.buf_size = 32 * 1024;
		buts.buf_nr = 2;
		buts.act_mask = act_mask;
		char name[] = "ovtnotes";
		error = blk_trace_setup(q, name, disk_devt(md->disk), nullptr, ovtest_user(&buts).cast<char>());
		if (!error)
			error = blk_trace_startstop(q, 1);
	}
	~relay_trace()
	{
		blk_trace_startstop(q, 0);
		blk_trace_remove(q);
	}
	relay_trace(const relay_trace &) = delete;

	// Calls f(record, its cgroup id or 0, payload, payload length) for
	// every record of the first sub-buffer.
	template <class F>
	void each(F f) const
	{
		struct rchan_buf *buf = *per_cpu_ptr(q->blk_trace->rchan->buf, 0);
		const char *at = static_cast<const char *>(buf->start);
		const char *end = at + buf->offset;
		while (at + sizeof(struct blk_io_trace) <= end) {
			// Packed as they come: a record may lie off its alignment.
			struct blk_io_trace t;
			memcpy(&t, at, sizeof t);
			const char *pdu = at + sizeof t;
			u64 cgid = 0;
			unsigned len = t.pdu_len;
			if (t.action & __BLK_TA_CGROUP) {
				memcpy(&cgid, pdu, sizeof cgid);
				pdu += sizeof cgid;
				len -= sizeof cgid;
			}
			f(&t, cgid, pdu, len);
			at += sizeof t + t.pdu_len;
		}
	}

	// How many message notes start with text, and the group of the last.
	int notes(const char *text, u64 *cgid = nullptr) const
	{
		int n = 0;
		each([&](const struct blk_io_trace *t, u64 id, const char *pdu, unsigned len) {
			if ((t->action & ~__BLK_TN_CGROUP) != BLK_TN_MESSAGE || len < strlen(text) ||
			    memcmp(pdu, text, strlen(text)))
				return;
			n++;
			if (cgid)
				*cgid = id;
		});
		return n;
	}
};

// The blk tracer's options for a case, put back after it.
struct blk_options {
	u32 saved = blk_tracer_flags.val;
	explicit blk_options(u32 set) { blk_tracer_flags.val = saved | set; }
	~blk_options() { blk_tracer_flags.val = saved; }
	blk_options(const blk_options &) = delete;
};

ssize_t switch_to(struct request_queue *q, const char *name)
{
	return elv_iosched_store(q, name, strlen(name));
}

} // namespace

OVTEST(blktrace_notes, a_scheduler_switch_is_noted)
{
	// The disk's queue is registered once the disk is in sysfs.
	dmtest::ready();
	fifo_elv::registered fifo("fifo");
	ASSERT_EQ(fifo.error, 0);
	struct memdisk *md = disk({.name = "ntelv", .capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	{
		relay_trace rt(md);
		ASSERT_EQ(rt.error, 0);
		EXPECT_EQ(switch_to(rt.q, "fifo"), 4);
		EXPECT_EQ(switch_to(rt.q, "none"), 4);
		EXPECT_EQ(rt.notes("elv switch: fifo"), 1);
		u64 cgid = 0;
		EXPECT_EQ(rt.notes("elv switch: none", &cgid), 1);
		// A note of no group: the root's.
		EXPECT_EQ(cgid, 1u);
	}
	{
		// A trace that takes no notes gets none.
		relay_trace rt(md, BLK_TC_READ | BLK_TC_WRITE);
		ASSERT_EQ(rt.error, 0);
		EXPECT_EQ(switch_to(rt.q, "fifo"), 4);
		EXPECT_EQ(rt.notes("elv switch"), 0);
		EXPECT_EQ(switch_to(rt.q, "none"), 4);
	}
	memdisk_destroy(md);
}

OVTEST(blktrace_notes, io_records_carry_the_issuing_group_with_blk_cgroup)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.b != nullptr);
	struct memdisk *md = disk({.name = "ntcg", .capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	struct page *page = alloc_page(GFP_KERNEL);
	const u64 id = g3.b->kn->id;
	static const bool both[] = {false, true};
	for (bool ids : both) {
		t->context = ids ? "blk_cgroup" : "no ids";
		blk_options o(ids ? TRACE_BLK_OPT_CGROUP : 0);
		relay_trace rt(md);
		ASSERT_EQ(rt.error, 0);
		struct bio *bio = make_bio(md, REQ_OP_READ, 0, &page, 1);
		bio_associate_blkg_from_css(bio, &io_of(g3.b)->css);
		EXPECT_EQ(submit_bio_wait(bio), 0);
		bio_put(bio);
		int io = 0, with_id = 0;
		rt.each([&](const struct blk_io_trace *r, u64 cgid, const char *, unsigned) {
			if (r->action & BLK_TC_ACT(BLK_TC_NOTIFY))
				return;
			if ((r->action & 0xffff & ~__BLK_TA_CGROUP) == __BLK_TA_QUEUE ||
			    (r->action & 0xffff & ~__BLK_TA_CGROUP) == __BLK_TA_COMPLETE) {
				io++;
				with_id += cgid == id;
			}
		});
		EXPECT_GE(io, 2);
		EXPECT_EQ(with_id, ids ? io : 0);
	}
	__free_page(page);
	memdisk_destroy(md);
}

// The stream packs records as they come: those after a note of odd
// length lie off their alignment and must still be whole.
OVTEST(blktrace_notes, records_after_an_odd_length_note_are_whole)
{
	struct memdisk *md = disk({.name = "ntodd", .capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	struct page *page = alloc_page(GFP_KERNEL);
	{
		relay_trace rt(md);
		ASSERT_EQ(rt.error, 0);
		__trace_note_message(rt.q->blk_trace, nullptr, "odd");
		struct bio *bio = make_bio(md, REQ_OP_WRITE, 24, &page, 1);
		EXPECT_EQ(submit_bio_wait(bio), 0);
		bio_put(bio);
		__trace_note_message(rt.q->blk_trace, nullptr, "after");
		int records = 0, whole = 0, at_24 = 0;
		rt.each([&](const struct blk_io_trace *r, u64, const char *, unsigned) {
			records++;
			whole += r->magic == (BLK_IO_TRACE_MAGIC | BLK_IO_TRACE_VERSION) &&
				 r->device == disk_devt(md->disk);
			at_24 += !(r->action & BLK_TC_ACT(BLK_TC_NOTIFY)) && r->sector == 24 && r->bytes == 4096;
		});
		EXPECT_GE(records, 5);
		EXPECT_EQ(whole, records);
		EXPECT_GE(at_24, 2);
		EXPECT_EQ(rt.notes("after"), 1);
	}
	__free_page(page);
	memdisk_destroy(md);
}

OVTEST(blktrace_notes, a_groups_path_from_its_kernfs_id)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.b != nullptr);
	char path[64] = "untouched";
	cgroup_path_from_kernfs_id(g3.b->kn->id, path, sizeof path);
	EXPECT_STREQ(path, "/blka/blkb");
	cgroup_path_from_kernfs_id(cgrp_dfl_root.cgrp.kn->id, path, sizeof path);
	EXPECT_STREQ(path, "/");
	// Cut to fit.
	char small[6];
	cgroup_path_from_kernfs_id(g3.b->kn->id, small, sizeof small);
	EXPECT_STREQ(small, "/blka");
	// An id no node has leaves the buffer as it was.
	strscpy(path, "untouched", sizeof path);
	cgroup_path_from_kernfs_id(u64(1) << 40, path, sizeof path);
	EXPECT_STREQ(path, "untouched");
}

// The throttle's notes carry the group they are about; the top service
// queue's carry none (the root's id).
OVTEST(blktrace_notes, the_throttles_notes_name_their_group)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	struct memdisk *md = disk({.name = "ntthr", .capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	{
		// The trace goes before its disk.
		blk_options o(TRACE_BLK_OPT_CGROUP);
		relay_trace rt(md);
		ASSERT_EQ(rt.error, 0);
		cg_file max(g3.c, "io.max");
		char line[64];
		snprintf(line, sizeof line, "%u:%u riops=100", MAJOR(disk_devt(md->disk)), MINOR(disk_devt(md->disk)));
		ASSERT_EQ(max.write(line), ssize_t(strlen(line)));
		const u64 c = g3.c->kn->id;
		u64 cgid = 0;
		EXPECT_EQ(rt.notes("throtl limit change rbps=18446744073709551615 wbps=18446744073709551615 riops=100 "
				   "wiops=4294967295",
				   &cgid),
			  1);
		EXPECT_EQ(cgid, c);
		// Ten reads a slice: the eleventh and twelfth wait.
		struct page *page = alloc_page(GFP_KERNEL);
		struct blocktest::ended ends[12] = {};
		struct bio *kept[12];
		int nkept = 0;
		for (int i = 0; i < 12; i++) {
			struct bio *bio = make_bio(md, REQ_OP_READ, 0, &page, 1, &ends[i]);
			bio_associate_blkg_from_css(bio, &io_of(g3.c)->css);
			if (blk_throtl_bio(bio))
				kept[nkept++] = bio;
			else
				bio_put(bio);
		}
		ASSERT_EQ(nkept, 2);
		EXPECT_EQ(rt.notes("throtl [R] new slice start=", &cgid), 1);
		EXPECT_EQ(cgid, c);
		EXPECT_EQ(rt.notes("throtl [R] bio. bdisp=40960 sz=4096 bps=18446744073709551615 iodisp=10 iops=100 "
				   "queued=0/0",
				   &cgid),
			  1);
		EXPECT_EQ(rt.notes("throtl [R] bio. bdisp=40960 sz=4096 bps=18446744073709551615 iodisp=10 iops=100 "
				   "queued=1/0"),
			  1);
		EXPECT_EQ(cgid, c);
		EXPECT_GE(rt.notes("throtl schedule timer. delay="), 1);
		for (int i = 0; i < 400 && (rt.q->td->nr_queued[0] || rt.q->td->nr_queued[1]); i++)
			time_test::pass_jiffies(25);
		flush_workqueue(kthrotld_workqueue);
		EXPECT_GE(rt.notes("throtl dispatch nr_queued="), 1);
		EXPECT_GE(rt.notes("throtl bios disp="), 1);
		// The two held ended once they went.
		EXPECT_EQ(ends[10].calls + ends[11].calls, 2);
		for (int i = 0; i < nkept; i++)
			bio_put(kept[i]);
		__free_page(page);
		snprintf(line, sizeof line, "%u:%u riops=max", MAJOR(disk_devt(md->disk)), MINOR(disk_devt(md->disk)));
		max.write(line);
	}
	memdisk_destroy(md);
}
