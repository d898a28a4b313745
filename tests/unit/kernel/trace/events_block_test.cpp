// The block trace events' records as their print functions show them:
// one event of each class, a partition bio remapped to its disk, a
// request got without a bio, a pass-through request issued, and the
// device number split into major and minor.  A small disk, request and
// bio stand in for the real ones: the events read only their fields.
#include "../../fs/debugfs_fixture.h"
#include "ovtest.h"

#include <ovrin/bio.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/buffer_head.h>
#include <ovrin/kdev_t.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_block.h>
#include <ovrin/trace_events.h>
#include <ovrin/tracefs.h>

namespace {

// An instance with the "block" events on.
struct block_instance : debugfstest::mount {
	struct trace_array *tr = nullptr;
	struct dentry *dir = nullptr;
	bool on = false;

	static const char *ensure()
	{
		debugfstest::ensure_registered();
		if (!tracefs_initialized())
			tracefs_init();
		early_trace_init();
		return nullptr;
	}

	block_instance() : mount(ensure(), "tracefs")
	{
		tr = trace_array_get_by_name("blk-events");
		if (!tr)
			return;
		dir = tracefs_create_dir("blk-events", nullptr);
		tr->dir = dir;
		{
			ovrin::mutex_guard events(event_mutex);
			init_tracer_tracefs(tr, dir);
		}
		on = !trace_array_set_clr_event(tr, "block", nullptr, true);
	}

	~block_instance()
	{
		if (!tr)
			return;
		trace_array_set_clr_event(tr, "block", nullptr, false);
		tracefs_remove(dir);
		tr->dir = nullptr;
		trace_array_put(tr);
		trace_array_destroy(tr);
	}

	// The next record printed by its event's print function ("" when
	// there is none, "?" when the event is not the one expected).
	const char *print_next(struct trace_event_call *call)
	{
		static char text[256];
		text[0] = '\0';
		u64 ts;
		unsigned long lost;
		struct ring_buffer_event *ev = ring_buffer_consume(tr->array_buffer.buffer, 0, &ts, &lost);
		if (!ev)
			return text;
		auto *iter = static_cast<struct trace_iterator *>(kzalloc(sizeof(struct trace_iterator), GFP_KERNEL));
		iter->tr = tr;
		iter->ent = static_cast<struct trace_entry *>(ring_buffer_event_data(ev));
		trace_seq_init(&iter->seq);
		if (iter->ent->type != call->event.type) {
			strscpy(text, "?", sizeof text);
		} else {
			call->event.funcs->trace(iter, 0, &call->event);
			size_t n = iter->seq.seq.len < sizeof text ? iter->seq.seq.len : sizeof text - 1;
			memcpy(text, iter->seq.buffer, n);
			text[n] = '\0';
		}
		kfree(iter);
		return text;
	}
};

// A disk 8,0 with a partition 8,1, and a bio and a request on it.
struct fixture {
	struct gendisk *disk = static_cast<struct gendisk *>(kzalloc(sizeof(struct gendisk), GFP_KERNEL));
	struct request *rq = static_cast<struct request *>(kzalloc(sizeof(struct request), GFP_KERNEL));
	struct bio &bio = *static_cast<struct bio *>(kzalloc(sizeof(struct bio), GFP_KERNEL));
	struct bio &second = *static_cast<struct bio *>(kzalloc(sizeof(struct bio), GFP_KERNEL));

	fixture()
	{
		disk->major = 8;
		disk->first_minor = 0;
		disk->part0.__dev.devt = MKDEV(8, 0);
		bio.bi_disk = disk;
		bio.bi_opf = REQ_OP_READ;
		bio.bi_iter.bi_sector = 2148;
		bio.bi_iter.bi_size = 8 * 512;
		rq->rq_disk = disk;
		rq->cmd_flags = REQ_OP_WRITE | REQ_SYNC;
		rq->__sector = 96;
		rq->__data_len = 16 * 512;
		rq->bio = &bio;
		bio.bi_next = &second;
	}

	~fixture()
	{
		kfree(&second);
		kfree(&bio);
		kfree(rq);
		kfree(disk);
	}
};

// The text with "@" replaced by the task's name.
void with_comm(char *buf, size_t size, const char *text)
{
	const char *at = strchr(text, '@');
	if (!at) {
		strscpy(buf, text, size);
		return;
	}
	snprintf(buf, size, "%.*s%.16s%s", int(at - text), text, current->comm, at + 1);
}

} // namespace

OVTEST(block_events, each_class_prints_its_record)
{
	block_instance e;
	ASSERT_TRUE(e.on);
	fixture f;
	struct block_device bdev = {};
	bdev.bd_dev = MKDEV(8, 1);
	struct buffer_head bh = {};
	bh.b_bdev = &bdev;
	bh.b_blocknr = 77;
	bh.b_size = 4096;
	char want[256];

	const struct {
		struct trace_event_call *call;
		void (*emit)(struct fixture &f, struct buffer_head *bh);
		const char *text; // @: the task's name
	} cases[] = {
		{&event_block_dirty_buffer,
		 [](struct fixture &, struct buffer_head *b) { trace_block_dirty_buffer(b); },
		 "block_dirty_buffer: 8,1 sector=77 size=4096\n"},
		{&event_block_rq_requeue,
		 [](struct fixture &x, struct buffer_head *) { trace_block_rq_requeue(nullptr, x.rq); },
		 "block_rq_requeue: 8,0 WS () 96 + 16 [0]\n"},
		{&event_block_rq_complete,
		 [](struct fixture &x, struct buffer_head *) { trace_block_rq_complete(x.rq, -EIO, 4096); },
		 "block_rq_complete: 8,0 WS () 96 + 8 [-5]\n"},
		{&event_block_rq_insert,
		 [](struct fixture &x, struct buffer_head *) { trace_block_rq_insert(nullptr, x.rq); },
		 "block_rq_insert: 8,0 WS 8192 () 96 + 16 [@]\n"},
		{&event_block_bio_bounce,
		 [](struct fixture &x, struct buffer_head *) { trace_block_bio_bounce(nullptr, &x.bio); },
		 "block_bio_bounce: 8,0 R 2148 + 8 [@]\n"},
		{&event_block_bio_complete,
		 [](struct fixture &x, struct buffer_head *) {
			 x.bio.bi_status = BLK_STATUS_IOERR;
			 trace_block_bio_complete(nullptr, &x.bio);
			 x.bio.bi_status = BLK_STATUS_OK;
		 },
		 "block_bio_complete: 8,0 R 2148 + 8 [-5]\n"},
		{&event_block_bio_frontmerge,
		 [](struct fixture &x, struct buffer_head *) { trace_block_bio_frontmerge(nullptr, x.rq, &x.bio); },
		 "block_bio_frontmerge: 8,0 R 2148 + 8 [@]\n"},
		{&event_block_bio_queue,
		 [](struct fixture &x, struct buffer_head *) { trace_block_bio_queue(nullptr, &x.bio); },
		 "block_bio_queue: 8,0 R 2148 + 8 [@]\n"},
		// Without a bio: device 0, sector 0, no sectors, operation 0.
		{&event_block_getrq,
		 [](struct fixture &, struct buffer_head *) { trace_block_getrq(nullptr, nullptr, 1); },
		 "block_getrq: 0,0 R 0 + 0 [@]\n"},
		{&event_block_plug, [](struct fixture &, struct buffer_head *) { trace_block_plug(nullptr); },
		 "block_plug: [@]\n"},
		{&event_block_unplug,
		 [](struct fixture &, struct buffer_head *) { trace_block_unplug(nullptr, 3, true); },
		 "block_unplug: [@] 3\n"},
		{&event_block_split,
		 [](struct fixture &x, struct buffer_head *) { trace_block_split(nullptr, &x.bio, 2152); },
		 "block_split: 8,0 R 2148 / 2152 [@]\n"},
		// Sector 100 of partition 8,1, which starts at 2048.
		{&event_block_bio_remap,
		 [](struct fixture &x, struct buffer_head *) {
			 trace_block_bio_remap(nullptr, &x.bio, MKDEV(8, 1), 100);
		 },
		 "block_bio_remap: 8,0 R 2148 + 8 <- (8,1) 100\n"},
		{&event_block_rq_remap,
		 [](struct fixture &x, struct buffer_head *) {
			 trace_block_rq_remap(nullptr, x.rq, MKDEV(253, 1048575), 7);
		 },
		 "block_rq_remap: 8,0 WS 96 + 16 <- (253,1048575) 7 2\n"},
	};
	for (const auto &c : cases) {
		t->context = trace_event_name(c.call);
		c.emit(f, &bh);
		with_comm(want, sizeof want, c.text);
		EXPECT_STREQ(e.print_next(c.call), want);
		EXPECT_STREQ(e.print_next(c.call), "");
	}
}

// A pass-through request, and one with no sector set, trace sector 0;
// pass-through counts no sectors.
OVTEST(block_events, requests_without_a_sector)
{
	block_instance e;
	ASSERT_TRUE(e.on);
	fixture f;
	char want[128];
	f.rq->cmd_flags = REQ_OP_DRV_IN;
	trace_block_rq_issue(nullptr, f.rq);
	with_comm(want, sizeof want, "block_rq_issue: 8,0 N 8192 () 0 + 0 [@]\n");
	EXPECT_STREQ(e.print_next(&event_block_rq_issue), want);

	f.rq->cmd_flags = REQ_OP_READ | REQ_RAHEAD | REQ_META;
	f.rq->__sector = sector_t(-1);
	trace_block_rq_merge(nullptr, f.rq);
	with_comm(want, sizeof want, "block_rq_merge: 8,0 RAM 8192 () 0 + 16 [@]\n");
	EXPECT_STREQ(e.print_next(&event_block_rq_merge), want);
}

OVTEST(block_events, operation_letters)
{
	const struct {
		unsigned op;
		const char *rwbs;
	} cases[] = {
		{REQ_OP_READ, "R"},
		{REQ_OP_WRITE | REQ_PREFLUSH | REQ_FUA, "FWF"},
		{REQ_OP_WRITE_SAME, "W"},
		{REQ_OP_FLUSH | REQ_PREFLUSH, "FF"},
		{REQ_OP_DISCARD | REQ_SYNC, "DS"},
		{REQ_OP_SECURE_ERASE | REQ_SYNC | REQ_META, "DESM"},
		{REQ_OP_WRITE_ZEROES, "N"},
		{REQ_OP_DRV_OUT | REQ_PREFLUSH | REQ_FUA | REQ_RAHEAD | REQ_SYNC | REQ_META, "FNFASM"},
	};
	for (const auto &c : cases) {
		char rwbs[8];
		memset(rwbs, 'x', sizeof rwbs);
		blk_fill_rwbs(rwbs, c.op, 0);
		EXPECT_STREQ(rwbs, c.rwbs);
	}
}
