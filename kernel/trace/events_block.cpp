// The block layer's trace events ("block" system): buffers touched and
// dirtied, requests requeued, completed, inserted, issued, merged and
// remapped, bios bounced, completed, merged, queued, split and remapped,
// requests got for bios, and plugs.  Devices print as "major,minor"; the
// operation as its letters (blk_fill_rwbs, with the "blk" tracer).
#include <ovrin/bio.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/buffer_head.h>
#include <ovrin/genhd.h>
#include <ovrin/kdev_t.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/trace_block.h>
#include <ovrin/trace_event_glue.h>

namespace {

dev_t bio_dev_of(const struct bio *bio)
{
	return bio->bi_disk ? MKDEV(bio->bi_disk->major, bio->bi_disk->first_minor) : 0;
}

dev_t rq_dev_of(const struct request *rq)
{
	return rq->rq_disk ? disk_devt(rq->rq_disk) : 0;
}

// A pass-through request, or one with no sector set, traces sector 0.
sector_t rq_trace_sector(const struct request *rq)
{
	return (blk_rq_is_passthrough(rq) || rq->__sector == sector_t(-1)) ? 0 : rq->__sector;
}

unsigned int rq_trace_nr_sectors(const struct request *rq)
{
	return blk_rq_is_passthrough(rq) ? 0 : rq->__data_len >> 9;
}

// The command text of a request record: always empty, one zero in the tail.
constexpr unsigned int EMPTY_CMD = 1;

template <class R> void set_empty_cmd(R *e)
{
	e->__data_loc_cmd = trace_data_loc(offsetof(R, __data), EMPTY_CMD);
	e->__data[0] = '\0';
}

template <class R> void set_comm(R *e)
{
	memcpy(e->comm, current->comm, sizeof e->comm);
}

#define DEV_ARGS(d) "((unsigned int) ((REC->" d ") >> 20)), ((unsigned int) ((REC->" d ") & ((1U << 20) - 1)))"

// block_touch_buffer, block_dirty_buffer
struct trace_event_raw_block_buffer {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	size_t size;
	char __data[];
};

void trace_event_raw_event_block_buffer(void *data, struct buffer_head *bh)
{
	using R = trace_event_raw_block_buffer;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->dev = bh->b_bdev->bd_dev;
		e->sector = bh->b_blocknr;
		e->size = bh->b_size;
	});
}

enum print_line_t trace_raw_output_block_buffer(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_block_buffer *>(iter->ent);
	return trace_event_output(iter, event, "%d,%d sector=%llu size=%zu\n", MAJOR(f->dev), MINOR(f->dev),
				  (unsigned long long)f->sector, f->size);
}

constexpr struct trace_event_fields trace_event_fields_block_buffer[] = {
	TRACE_FIELD(trace_event_raw_block_buffer, "dev_t", dev),
	TRACE_FIELD(trace_event_raw_block_buffer, "sector_t", sector),
	TRACE_FIELD(trace_event_raw_block_buffer, "size_t", size),
	{},
};

constexpr char print_fmt_block_buffer[] =
	"\"%d,%d sector=%llu size=%zu\", " DEV_ARGS("dev") ", (unsigned long long)REC->sector, REC->size";

// block_rq_requeue
struct trace_event_raw_block_rq_requeue {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	unsigned int nr_sector;
	char rwbs[8];
	u32 __data_loc_cmd;
	char __data[];
};

void trace_event_raw_event_block_rq_requeue(void *data, struct request_queue *, struct request *rq)
{
	using R = trace_event_raw_block_rq_requeue;
	trace_event_write<R>(data, EMPTY_CMD, [&](R *e) {
		e->dev = rq_dev_of(rq);
		e->sector = rq_trace_sector(rq);
		e->nr_sector = rq_trace_nr_sectors(rq);
		blk_fill_rwbs(e->rwbs, rq->cmd_flags, 0);
		set_empty_cmd(e);
	});
}

enum print_line_t trace_raw_output_block_rq_requeue(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_block_rq_requeue *>(iter->ent);
	return trace_event_output(iter, event, "%d,%d %s (%s) %llu + %u [%d]\n", MAJOR(f->dev), MINOR(f->dev), f->rwbs,
				  trace_get_str(f, f->__data_loc_cmd), (unsigned long long)f->sector, f->nr_sector, 0);
}

constexpr struct trace_event_fields trace_event_fields_block_rq_requeue[] = {
	TRACE_FIELD(trace_event_raw_block_rq_requeue, "dev_t", dev),
	TRACE_FIELD(trace_event_raw_block_rq_requeue, "sector_t", sector),
	TRACE_FIELD(trace_event_raw_block_rq_requeue, "unsigned int", nr_sector),
	TRACE_FIELD_ARRAY(trace_event_raw_block_rq_requeue, "char[8]", rwbs),
	TRACE_FIELD_DYN_STRING(cmd),
	{},
};

constexpr char print_fmt_block_rq_requeue[] =
	"\"%d,%d %s (%s) %llu + %u [%d]\", " DEV_ARGS(
		"dev") ", REC->rwbs, __get_str(cmd), (unsigned long long)REC->sector, REC->nr_sector, 0";

// block_rq_complete
struct trace_event_raw_block_rq_complete {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	unsigned int nr_sector;
	int error;
	char rwbs[8];
	u32 __data_loc_cmd;
	char __data[];
};

void trace_event_raw_event_block_rq_complete(void *data, struct request *rq, int error, unsigned int nr_bytes)
{
	using R = trace_event_raw_block_rq_complete;
	trace_event_write<R>(data, EMPTY_CMD, [&](R *e) {
		e->dev = rq_dev_of(rq);
		e->sector = blk_rq_pos(rq);
		e->nr_sector = nr_bytes >> 9;
		e->error = error;
		blk_fill_rwbs(e->rwbs, rq->cmd_flags, int(nr_bytes));
		set_empty_cmd(e);
	});
}

enum print_line_t trace_raw_output_block_rq_complete(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_block_rq_complete *>(iter->ent);
	return trace_event_output(iter, event, "%d,%d %s (%s) %llu + %u [%d]\n", MAJOR(f->dev), MINOR(f->dev), f->rwbs,
				  trace_get_str(f, f->__data_loc_cmd), (unsigned long long)f->sector, f->nr_sector,
				  f->error);
}

constexpr struct trace_event_fields trace_event_fields_block_rq_complete[] = {
	TRACE_FIELD(trace_event_raw_block_rq_complete, "dev_t", dev),
	TRACE_FIELD(trace_event_raw_block_rq_complete, "sector_t", sector),
	TRACE_FIELD(trace_event_raw_block_rq_complete, "unsigned int", nr_sector),
	TRACE_FIELD(trace_event_raw_block_rq_complete, "int", error),
	TRACE_FIELD_ARRAY(trace_event_raw_block_rq_complete, "char[8]", rwbs),
	TRACE_FIELD_DYN_STRING(cmd),
	{},
};

constexpr char print_fmt_block_rq_complete[] =
	"\"%d,%d %s (%s) %llu + %u [%d]\", " DEV_ARGS(
		"dev") ", REC->rwbs, __get_str(cmd), (unsigned long long)REC->sector, REC->nr_sector, REC->error";

// block_rq_insert, block_rq_issue, block_rq_merge
struct trace_event_raw_block_rq {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	unsigned int nr_sector;
	unsigned int bytes;
	char rwbs[8];
	char comm[16];
	u32 __data_loc_cmd;
	char __data[];
};

void trace_event_raw_event_block_rq(void *data, struct request_queue *, struct request *rq)
{
	using R = trace_event_raw_block_rq;
	trace_event_write<R>(data, EMPTY_CMD, [&](R *e) {
		e->dev = rq_dev_of(rq);
		e->sector = rq_trace_sector(rq);
		e->nr_sector = rq_trace_nr_sectors(rq);
		e->bytes = rq->__data_len;
		blk_fill_rwbs(e->rwbs, rq->cmd_flags, int(rq->__data_len));
		set_comm(e);
		set_empty_cmd(e);
	});
}

enum print_line_t trace_raw_output_block_rq(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_block_rq *>(iter->ent);
	return trace_event_output(iter, event, "%d,%d %s %u (%s) %llu + %u [%.16s]\n", MAJOR(f->dev), MINOR(f->dev),
				  f->rwbs, f->bytes, trace_get_str(f, f->__data_loc_cmd), (unsigned long long)f->sector,
				  f->nr_sector, f->comm);
}

constexpr struct trace_event_fields trace_event_fields_block_rq[] = {
	TRACE_FIELD(trace_event_raw_block_rq, "dev_t", dev),
	TRACE_FIELD(trace_event_raw_block_rq, "sector_t", sector),
	TRACE_FIELD(trace_event_raw_block_rq, "unsigned int", nr_sector),
	TRACE_FIELD(trace_event_raw_block_rq, "unsigned int", bytes),
	TRACE_FIELD_ARRAY(trace_event_raw_block_rq, "char[8]", rwbs),
	TRACE_FIELD_ARRAY(trace_event_raw_block_rq, "char[16]", comm),
	TRACE_FIELD_DYN_STRING(cmd),
	{},
};

constexpr char print_fmt_block_rq[] = "\"%d,%d %s %u (%s) %llu + %u [%s]\", " DEV_ARGS(
	"dev") ", REC->rwbs, REC->bytes, __get_str(cmd), (unsigned long long)REC->sector, REC->nr_sector, REC->comm";

// One bio (or none) and the task that submitted it: block_bio_bounce,
// block_bio_queue, block_bio_backmerge, block_bio_frontmerge (merged into
// a request), block_getrq, block_sleeprq (a request got for a bio).  The
// four classes differ only in their arguments.
struct trace_event_raw_block_bio {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	unsigned int nr_sector;
	char rwbs[8];
	char comm[16];
	char __data[];
};

void write_bio(void *data, struct bio *bio)
{
	using R = trace_event_raw_block_bio;
	trace_event_write<R>(data, 0, [&](R *e) {
		if (bio) {
			e->dev = bio_dev_of(bio);
			e->sector = bio->bi_iter.bi_sector;
			e->nr_sector = bio_sectors(bio);
			blk_fill_rwbs(e->rwbs, bio->bi_opf, int(bio->bi_iter.bi_size));
		} else {
			e->dev = 0;
			e->sector = 0;
			e->nr_sector = 0;
			blk_fill_rwbs(e->rwbs, 0, 0);
		}
		set_comm(e);
	});
}

void trace_event_raw_event_block_bio_bounce(void *data, struct request_queue *, struct bio *bio)
{
	write_bio(data, bio);
}

void trace_event_raw_event_block_bio_merge(void *data, struct request_queue *, struct request *, struct bio *bio)
{
	write_bio(data, bio);
}

void trace_event_raw_event_block_get_rq(void *data, struct request_queue *, struct bio *bio, int)
{
	write_bio(data, bio);
}

enum print_line_t trace_raw_output_block_bio(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_block_bio *>(iter->ent);
	return trace_event_output(iter, event, "%d,%d %s %llu + %u [%.16s]\n", MAJOR(f->dev), MINOR(f->dev), f->rwbs,
				  (unsigned long long)f->sector, f->nr_sector, f->comm);
}

constexpr struct trace_event_fields trace_event_fields_block_bio[] = {
	TRACE_FIELD(trace_event_raw_block_bio, "dev_t", dev),
	TRACE_FIELD(trace_event_raw_block_bio, "sector_t", sector),
	TRACE_FIELD(trace_event_raw_block_bio, "unsigned int", nr_sector),
	TRACE_FIELD_ARRAY(trace_event_raw_block_bio, "char[8]", rwbs),
	TRACE_FIELD_ARRAY(trace_event_raw_block_bio, "char[16]", comm),
	{},
};

constexpr char print_fmt_block_bio[] = "\"%d,%d %s %llu + %u [%s]\", " DEV_ARGS(
	"dev") ", REC->rwbs, (unsigned long long)REC->sector, REC->nr_sector, REC->comm";

constexpr auto &trace_event_raw_event_block_bio_queue = trace_event_raw_event_block_bio_bounce;
#define BIO_CLASS_SHARES(cls)                                                                 \
	constexpr auto &trace_raw_output_##cls = trace_raw_output_block_bio;                   \
	constexpr auto &trace_event_fields_##cls = trace_event_fields_block_bio;               \
	constexpr auto &print_fmt_##cls = print_fmt_block_bio
BIO_CLASS_SHARES(block_bio_bounce);
BIO_CLASS_SHARES(block_bio_queue);
BIO_CLASS_SHARES(block_bio_merge);
BIO_CLASS_SHARES(block_get_rq);

// block_bio_complete: a traced bio ends, with its error.
struct trace_event_raw_block_bio_complete {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	unsigned int nr_sector;
	int error;
	char rwbs[8];
	char __data[];
};

void trace_event_raw_event_block_bio_complete(void *data, struct request_queue *, struct bio *bio)
{
	using R = trace_event_raw_block_bio_complete;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->dev = bio_dev_of(bio);
		e->sector = bio->bi_iter.bi_sector;
		e->nr_sector = bio_sectors(bio);
		e->error = blk_status_to_errno(bio->bi_status);
		blk_fill_rwbs(e->rwbs, bio->bi_opf, int(bio->bi_iter.bi_size));
	});
}

enum print_line_t trace_raw_output_block_bio_complete(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_block_bio_complete *>(iter->ent);
	return trace_event_output(iter, event, "%d,%d %s %llu + %u [%d]\n", MAJOR(f->dev), MINOR(f->dev), f->rwbs,
				  (unsigned long long)f->sector, f->nr_sector, f->error);
}

constexpr struct trace_event_fields trace_event_fields_block_bio_complete[] = {
	TRACE_FIELD(trace_event_raw_block_bio_complete, "dev_t", dev),
	TRACE_FIELD(trace_event_raw_block_bio_complete, "sector_t", sector),
	TRACE_FIELD(trace_event_raw_block_bio_complete, "unsigned int", nr_sector),
	TRACE_FIELD(trace_event_raw_block_bio_complete, "int", error),
	TRACE_FIELD_ARRAY(trace_event_raw_block_bio_complete, "char[8]", rwbs),
	{},
};

constexpr char print_fmt_block_bio_complete[] = "\"%d,%d %s %llu + %u [%d]\", " DEV_ARGS(
	"dev") ", REC->rwbs, (unsigned long long)REC->sector, REC->nr_sector, REC->error";

// block_plug: a task's plug takes its first request.
struct trace_event_raw_block_plug {
	struct trace_entry ent;
	char comm[16];
	char __data[];
};

void trace_event_raw_event_block_plug(void *data, struct request_queue *)
{
	using R = trace_event_raw_block_plug;
	trace_event_write<R>(data, 0, [&](R *e) { set_comm(e); });
}

enum print_line_t trace_raw_output_block_plug(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_block_plug *>(iter->ent);
	return trace_event_output(iter, event, "[%.16s]\n", f->comm);
}

constexpr struct trace_event_fields trace_event_fields_block_plug[] = {
	TRACE_FIELD_ARRAY(trace_event_raw_block_plug, "char[16]", comm),
	{},
};

constexpr char print_fmt_block_plug[] = "\"[%s]\", REC->comm";

// block_unplug: a plug lets its requests go to a queue.
struct trace_event_raw_block_unplug {
	struct trace_entry ent;
	int nr_rq;
	char comm[16];
	char __data[];
};

void trace_event_raw_event_block_unplug(void *data, struct request_queue *, unsigned int depth, bool)
{
	using R = trace_event_raw_block_unplug;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->nr_rq = int(depth);
		set_comm(e);
	});
}

enum print_line_t trace_raw_output_block_unplug(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_block_unplug *>(iter->ent);
	return trace_event_output(iter, event, "[%.16s] %d\n", f->comm, f->nr_rq);
}

constexpr struct trace_event_fields trace_event_fields_block_unplug[] = {
	TRACE_FIELD(trace_event_raw_block_unplug, "int", nr_rq),
	TRACE_FIELD_ARRAY(trace_event_raw_block_unplug, "char[16]", comm),
	{},
};

constexpr char print_fmt_block_unplug[] = "\"[%s] %d\", REC->comm, REC->nr_rq";

// block_split: a bio cut at a sector.
struct trace_event_raw_block_split {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	sector_t new_sector;
	char rwbs[8];
	char comm[16];
	char __data[];
};

void trace_event_raw_event_block_split(void *data, struct request_queue *, struct bio *bio, unsigned int new_sector)
{
	using R = trace_event_raw_block_split;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->dev = bio_dev_of(bio);
		e->sector = bio->bi_iter.bi_sector;
		e->new_sector = new_sector;
		blk_fill_rwbs(e->rwbs, bio->bi_opf, int(bio->bi_iter.bi_size));
		set_comm(e);
	});
}

enum print_line_t trace_raw_output_block_split(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_block_split *>(iter->ent);
	return trace_event_output(iter, event, "%d,%d %s %llu / %llu [%.16s]\n", MAJOR(f->dev), MINOR(f->dev), f->rwbs,
				  (unsigned long long)f->sector, (unsigned long long)f->new_sector, f->comm);
}

constexpr struct trace_event_fields trace_event_fields_block_split[] = {
	TRACE_FIELD(trace_event_raw_block_split, "dev_t", dev),
	TRACE_FIELD(trace_event_raw_block_split, "sector_t", sector),
	TRACE_FIELD(trace_event_raw_block_split, "sector_t", new_sector),
	TRACE_FIELD_ARRAY(trace_event_raw_block_split, "char[8]", rwbs),
	TRACE_FIELD_ARRAY(trace_event_raw_block_split, "char[16]", comm),
	{},
};

constexpr char print_fmt_block_split[] = "\"%d,%d %s %llu / %llu [%s]\", " DEV_ARGS(
	"dev") ", REC->rwbs, (unsigned long long)REC->sector, (unsigned long long)REC->new_sector, REC->comm";

// block_bio_remap: where a bio came from.
struct trace_event_raw_block_bio_remap {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	unsigned int nr_sector;
	dev_t old_dev;
	sector_t old_sector;
	char rwbs[8];
	char __data[];
};

void trace_event_raw_event_block_bio_remap(void *data, struct request_queue *, struct bio *bio, dev_t dev, u64 from)
{
	using R = trace_event_raw_block_bio_remap;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->dev = bio_dev_of(bio);
		e->sector = bio->bi_iter.bi_sector;
		e->nr_sector = bio_sectors(bio);
		e->old_dev = dev;
		e->old_sector = from;
		blk_fill_rwbs(e->rwbs, bio->bi_opf, int(bio->bi_iter.bi_size));
	});
}

enum print_line_t trace_raw_output_block_bio_remap(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_block_bio_remap *>(iter->ent);
	return trace_event_output(iter, event, "%d,%d %s %llu + %u <- (%d,%d) %llu\n", MAJOR(f->dev), MINOR(f->dev),
				  f->rwbs, (unsigned long long)f->sector, f->nr_sector, MAJOR(f->old_dev),
				  MINOR(f->old_dev), (unsigned long long)f->old_sector);
}

constexpr struct trace_event_fields trace_event_fields_block_bio_remap[] = {
	TRACE_FIELD(trace_event_raw_block_bio_remap, "dev_t", dev),
	TRACE_FIELD(trace_event_raw_block_bio_remap, "sector_t", sector),
	TRACE_FIELD(trace_event_raw_block_bio_remap, "unsigned int", nr_sector),
	TRACE_FIELD(trace_event_raw_block_bio_remap, "dev_t", old_dev),
	TRACE_FIELD(trace_event_raw_block_bio_remap, "sector_t", old_sector),
	TRACE_FIELD_ARRAY(trace_event_raw_block_bio_remap, "char[8]", rwbs),
	{},
};

constexpr char print_fmt_block_bio_remap[] =
	"\"%d,%d %s %llu + %u <- (%d,%d) %llu\", " DEV_ARGS("dev") ", REC->rwbs, (unsigned long long)REC->sector, "
	"REC->nr_sector, " DEV_ARGS("old_dev") ", (unsigned long long)REC->old_sector";

// block_rq_remap: where a request came from, with its bios.
struct trace_event_raw_block_rq_remap {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	unsigned int nr_sector;
	dev_t old_dev;
	sector_t old_sector;
	unsigned int nr_bios;
	char rwbs[8];
	char __data[];
};

void trace_event_raw_event_block_rq_remap(void *data, struct request_queue *, struct request *rq, dev_t dev,
					  u64 from)
{
	using R = trace_event_raw_block_rq_remap;
	unsigned int nr_bios = 0;
	for (struct bio *b = rq->bio; b; b = b->bi_next)
		nr_bios++;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->dev = rq_dev_of(rq);
		e->sector = blk_rq_pos(rq);
		e->nr_sector = rq->__data_len >> 9;
		e->old_dev = dev;
		e->old_sector = from;
		e->nr_bios = nr_bios;
		blk_fill_rwbs(e->rwbs, rq->cmd_flags, int(rq->__data_len));
	});
}

enum print_line_t trace_raw_output_block_rq_remap(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_block_rq_remap *>(iter->ent);
	return trace_event_output(iter, event, "%d,%d %s %llu + %u <- (%d,%d) %llu %u\n", MAJOR(f->dev),
				  MINOR(f->dev), f->rwbs, (unsigned long long)f->sector, f->nr_sector,
				  MAJOR(f->old_dev), MINOR(f->old_dev), (unsigned long long)f->old_sector, f->nr_bios);
}

constexpr struct trace_event_fields trace_event_fields_block_rq_remap[] = {
	TRACE_FIELD(trace_event_raw_block_rq_remap, "dev_t", dev),
	TRACE_FIELD(trace_event_raw_block_rq_remap, "sector_t", sector),
	TRACE_FIELD(trace_event_raw_block_rq_remap, "unsigned int", nr_sector),
	TRACE_FIELD(trace_event_raw_block_rq_remap, "dev_t", old_dev),
	TRACE_FIELD(trace_event_raw_block_rq_remap, "sector_t", old_sector),
	TRACE_FIELD(trace_event_raw_block_rq_remap, "unsigned int", nr_bios),
	TRACE_FIELD_ARRAY(trace_event_raw_block_rq_remap, "char[8]", rwbs),
	{},
};

constexpr char print_fmt_block_rq_remap[] =
	"\"%d,%d %s %llu + %u <- (%d,%d) %llu %u\", " DEV_ARGS("dev") ", REC->rwbs, (unsigned long long)REC->sector, "
	"REC->nr_sector, " DEV_ARGS("old_dev") ", (unsigned long long)REC->old_sector, REC->nr_bios";

} // namespace


DEFINE_EVENT_CLASS_DESC(block_buffer, "block", (struct buffer_head *));
DEFINE_EVENT_CALL(block_buffer, block_touch_buffer);
DEFINE_EVENT_CALL(block_buffer, block_dirty_buffer);
DEFINE_EVENT_CLASS_DESC(block_rq_requeue, "block", (struct request_queue *, struct request *));
DEFINE_EVENT_CALL(block_rq_requeue, block_rq_requeue);
DEFINE_EVENT_CLASS_DESC(block_rq_complete, "block", (struct request *, int, unsigned int));
DEFINE_EVENT_CALL(block_rq_complete, block_rq_complete);
DEFINE_EVENT_CLASS_DESC(block_rq, "block", (struct request_queue *, struct request *));
DEFINE_EVENT_CALL(block_rq, block_rq_insert);
DEFINE_EVENT_CALL(block_rq, block_rq_issue);
DEFINE_EVENT_CALL(block_rq, block_rq_merge);
DEFINE_EVENT_CLASS_DESC(block_bio_bounce, "block", (struct request_queue *, struct bio *));
DEFINE_EVENT_CALL(block_bio_bounce, block_bio_bounce);
DEFINE_EVENT_CLASS_DESC(block_bio_complete, "block", (struct request_queue *, struct bio *));
DEFINE_EVENT_CALL(block_bio_complete, block_bio_complete);
DEFINE_EVENT_CLASS_DESC(block_bio_merge, "block", (struct request_queue *, struct request *, struct bio *));
DEFINE_EVENT_CALL(block_bio_merge, block_bio_backmerge);
DEFINE_EVENT_CALL(block_bio_merge, block_bio_frontmerge);
DEFINE_EVENT_CLASS_DESC(block_bio_queue, "block", (struct request_queue *, struct bio *));
DEFINE_EVENT_CALL(block_bio_queue, block_bio_queue);
DEFINE_EVENT_CLASS_DESC(block_get_rq, "block", (struct request_queue *, struct bio *, int));
DEFINE_EVENT_CALL(block_get_rq, block_getrq);
DEFINE_EVENT_CALL(block_get_rq, block_sleeprq);
DEFINE_EVENT_CLASS_DESC(block_plug, "block", (struct request_queue *));
DEFINE_EVENT_CALL(block_plug, block_plug);
DEFINE_EVENT_CLASS_DESC(block_unplug, "block", (struct request_queue *, unsigned int, bool));
DEFINE_EVENT_CALL(block_unplug, block_unplug);
DEFINE_EVENT_CLASS_DESC(block_split, "block", (struct request_queue *, struct bio *, unsigned int));
DEFINE_EVENT_CALL(block_split, block_split);
DEFINE_EVENT_CLASS_DESC(block_bio_remap, "block", (struct request_queue *, struct bio *, dev_t, u64));
DEFINE_EVENT_CALL(block_bio_remap, block_bio_remap);
DEFINE_EVENT_CLASS_DESC(block_rq_remap, "block", (struct request_queue *, struct request *, dev_t, u64));
DEFINE_EVENT_CALL(block_rq_remap, block_rq_remap);
