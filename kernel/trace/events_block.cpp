// The block layer's trace events ("block" system): buffers touched and
// dirtied, requests requeued, completed, inserted, issued, merged and
// remapped, bios bounced, completed, merged, queued, split and remapped,
// requests got for bios, and plugs.  Devices print as "major,minor"; the
// operation as its letters (blk_fill_rwbs).
#include <ovrin/bio.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/buffer_head.h>
#include <ovrin/genhd.h>
#include <ovrin/kdev_t.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_block.h>
#include <ovrin/trace_events.h>

namespace {

// Where a record's empty command text sits, after the fixed fields: the
// offset in the low half, the length (the terminating zero) in the high.
template <typename R> u32 empty_cmd_loc()
{
	return (1U << 16) | u32(sizeof(R));
}

template <typename R> const char *cmd_of(const R *r)
{
	return reinterpret_cast<const char *>(r) + (r->cmd & 0xffff);
}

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

// Reserves a record of size bytes for the event's file: null when the
// event is off or soft-disabled.
template <typename R> R *reserve(struct trace_event_buffer *fb, void *data, size_t size = sizeof(R))
{
	auto *file = static_cast<struct trace_event_file *>(data);
	if (trace_trigger_soft_disabled(file))
		return nullptr;
	return static_cast<R *>(trace_event_buffer_reserve(fb, file, size));
}

const char *event_name(struct trace_event *ev)
{
	return trace_event_name(container_of(ev, struct trace_event_call, event));
}

// The record when the iterator's entry is this event's, else null (the
// line is then unhandled).
template <typename R> R *entry(struct trace_iterator *iter, struct trace_event *ev, enum print_line_t *ret)
{
	*ret = trace_raw_output_prep(iter, ev);
	return *ret == TRACE_TYPE_HANDLED ? reinterpret_cast<R *>(iter->ent) : nullptr;
}

#define F(t, n, s, a, sg, ft) {.type = t, .name = n, .size = s, .align = a, .is_signed = sg, .filter_type = ft}
#define F_DEV F("dev_t", "dev", 4, 4, 0, FILTER_OTHER)
#define F_SECTOR F("sector_t", "sector", 8, 8, 0, FILTER_OTHER)
#define F_NR_SECTOR F("unsigned int", "nr_sector", 4, 4, 0, FILTER_OTHER)
#define F_RWBS F("char[8]", "rwbs", 8, 1, 1, FILTER_STATIC_STRING)
#define F_COMM F("char[16]", "comm", 16, 1, 1, FILTER_STATIC_STRING)
#define F_CMD F("__data_loc char[]", "cmd", 4, 4, 1, FILTER_DYN_STRING)
#define F_ERROR F("int", "error", 4, 4, 1, FILTER_OTHER)

#define DEV_ARGS(d) "((unsigned int) ((REC->" d ") >> 20)), ((unsigned int) ((REC->" d ") & ((1U << 20) - 1)))"

// block_buffer: a buffer head.
struct rec_buffer {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	size_t size;
};

void probe_buffer(void *data, struct buffer_head *bh)
{
	struct trace_event_buffer fb;
	auto *r = reserve<rec_buffer>(&fb, data);
	if (!r)
		return;
	r->dev = bh->b_bdev->bd_dev;
	r->sector = bh->b_blocknr;
	r->size = bh->b_size;
	trace_event_buffer_commit(&fb);
}

enum print_line_t print_buffer(struct trace_iterator *iter, int, struct trace_event *ev)
{
	enum print_line_t ret;
	auto *r = entry<rec_buffer>(iter, ev, &ret);
	if (!r)
		return ret;
	trace_output_call(iter, event_name(ev), "%d,%d sector=%llu size=%zu\n", MAJOR(r->dev), MINOR(r->dev),
			  (unsigned long long)r->sector, r->size);
	return trace_handle_return(&iter->seq);
}

constexpr struct trace_event_fields fields_buffer[] = {
	F_DEV, F_SECTOR, F("size_t", "size", 4, 4, 0, FILTER_OTHER), {}};
constexpr char fmt_buffer[] = "\"%d,%d sector=%llu size=%zu\", " DEV_ARGS("dev") ", (unsigned long long)REC->sector, REC->size";

// block_rq_requeue and block_rq_complete: a request going back or done.
struct rec_rq_requeue {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	unsigned int nr_sector;
	char rwbs[8];
	u32 cmd;
};

void probe_rq_requeue(void *data, struct request_queue *, struct request *rq)
{
	struct trace_event_buffer fb;
	auto *r = reserve<rec_rq_requeue>(&fb, data, sizeof(rec_rq_requeue) + 1);
	if (!r)
		return;
	r->dev = rq_dev_of(rq);
	r->sector = rq_trace_sector(rq);
	r->nr_sector = rq_trace_nr_sectors(rq);
	blk_fill_rwbs(r->rwbs, rq->cmd_flags, 0);
	r->cmd = empty_cmd_loc<rec_rq_requeue>();
	reinterpret_cast<char *>(r + 1)[0] = '\0';
	trace_event_buffer_commit(&fb);
}

enum print_line_t print_rq_requeue(struct trace_iterator *iter, int, struct trace_event *ev)
{
	enum print_line_t ret;
	auto *r = entry<rec_rq_requeue>(iter, ev, &ret);
	if (!r)
		return ret;
	trace_output_call(iter, event_name(ev), "%d,%d %s (%s) %llu + %u [%d]\n", MAJOR(r->dev), MINOR(r->dev), r->rwbs,
			  cmd_of(r), (unsigned long long)r->sector, r->nr_sector, 0);
	return trace_handle_return(&iter->seq);
}

constexpr struct trace_event_fields fields_rq_requeue[] = {F_DEV, F_SECTOR, F_NR_SECTOR, F_RWBS, F_CMD, {}};
constexpr char fmt_rq_requeue[] = "\"%d,%d %s (%s) %llu + %u [%d]\", " DEV_ARGS(
	"dev") ", REC->rwbs, __get_str(cmd), (unsigned long long)REC->sector, REC->nr_sector, 0";

struct rec_rq_complete {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	unsigned int nr_sector;
	int error;
	char rwbs[8];
	u32 cmd;
};

void probe_rq_complete(void *data, struct request *rq, int error, unsigned int nr_bytes)
{
	struct trace_event_buffer fb;
	auto *r = reserve<rec_rq_complete>(&fb, data, sizeof(rec_rq_complete) + 1);
	if (!r)
		return;
	r->dev = rq_dev_of(rq);
	r->sector = blk_rq_pos(rq);
	r->nr_sector = nr_bytes >> 9;
	r->error = error;
	blk_fill_rwbs(r->rwbs, rq->cmd_flags, nr_bytes);
	r->cmd = empty_cmd_loc<rec_rq_complete>();
	reinterpret_cast<char *>(r + 1)[0] = '\0';
	trace_event_buffer_commit(&fb);
}

enum print_line_t print_rq_complete(struct trace_iterator *iter, int, struct trace_event *ev)
{
	enum print_line_t ret;
	auto *r = entry<rec_rq_complete>(iter, ev, &ret);
	if (!r)
		return ret;
	trace_output_call(iter, event_name(ev), "%d,%d %s (%s) %llu + %u [%d]\n", MAJOR(r->dev), MINOR(r->dev), r->rwbs,
			  cmd_of(r), (unsigned long long)r->sector, r->nr_sector, r->error);
	return trace_handle_return(&iter->seq);
}

constexpr struct trace_event_fields fields_rq_complete[] = {F_DEV, F_SECTOR, F_NR_SECTOR, F_ERROR, F_RWBS, F_CMD, {}};
constexpr char fmt_rq_complete[] = "\"%d,%d %s (%s) %llu + %u [%d]\", " DEV_ARGS(
	"dev") ", REC->rwbs, __get_str(cmd), (unsigned long long)REC->sector, REC->nr_sector, REC->error";

// block_rq: a request inserted, issued or merged.
struct rec_rq {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	unsigned int nr_sector;
	unsigned int bytes;
	char rwbs[8];
	char comm[16];
	u32 cmd;
};

void probe_rq(void *data, struct request_queue *, struct request *rq)
{
	struct trace_event_buffer fb;
	auto *r = reserve<rec_rq>(&fb, data, sizeof(rec_rq) + 1);
	if (!r)
		return;
	r->dev = rq_dev_of(rq);
	r->sector = rq_trace_sector(rq);
	r->nr_sector = rq_trace_nr_sectors(rq);
	r->bytes = rq->__data_len;
	blk_fill_rwbs(r->rwbs, rq->cmd_flags, rq->__data_len);
	memcpy(r->comm, current->comm, sizeof r->comm);
	r->cmd = empty_cmd_loc<rec_rq>();
	reinterpret_cast<char *>(r + 1)[0] = '\0';
	trace_event_buffer_commit(&fb);
}

enum print_line_t print_rq(struct trace_iterator *iter, int, struct trace_event *ev)
{
	enum print_line_t ret;
	auto *r = entry<rec_rq>(iter, ev, &ret);
	if (!r)
		return ret;
	trace_output_call(iter, event_name(ev), "%d,%d %s %u (%s) %llu + %u [%.16s]\n", MAJOR(r->dev), MINOR(r->dev),
			  r->rwbs, r->bytes, cmd_of(r), (unsigned long long)r->sector, r->nr_sector, r->comm);
	return trace_handle_return(&iter->seq);
}

constexpr struct trace_event_fields fields_rq[] = {
	F_DEV, F_SECTOR, F_NR_SECTOR, F("unsigned int", "bytes", 4, 4, 0, FILTER_OTHER), F_RWBS, F_COMM, F_CMD, {}};
constexpr char fmt_rq[] = "\"%d,%d %s %u (%s) %llu + %u [%s]\", " DEV_ARGS(
	"dev") ", REC->rwbs, REC->bytes, __get_str(cmd), (unsigned long long)REC->sector, REC->nr_sector, REC->comm";

// block_bio_bounce, block_bio_merge, block_bio_queue and block_get_rq:
// one bio (or none) and the task that submitted it.
struct rec_bio {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	unsigned int nr_sector;
	char rwbs[8];
	char comm[16];
};

void fill_bio(rec_bio *r, struct bio *bio)
{
	r->dev = bio_dev_of(bio);
	r->sector = bio->bi_iter.bi_sector;
	r->nr_sector = bio_sectors(bio);
	blk_fill_rwbs(r->rwbs, bio->bi_opf, bio->bi_iter.bi_size);
	memcpy(r->comm, current->comm, sizeof r->comm);
}

void probe_bio(void *data, struct request_queue *, struct bio *bio)
{
	struct trace_event_buffer fb;
	auto *r = reserve<rec_bio>(&fb, data);
	if (!r)
		return;
	fill_bio(r, bio);
	trace_event_buffer_commit(&fb);
}

void probe_bio_merge(void *data, struct request_queue *, struct request *, struct bio *bio)
{
	struct trace_event_buffer fb;
	auto *r = reserve<rec_bio>(&fb, data);
	if (!r)
		return;
	fill_bio(r, bio);
	trace_event_buffer_commit(&fb);
}

void probe_get_rq(void *data, struct request_queue *, struct bio *bio, int)
{
	struct trace_event_buffer fb;
	auto *r = reserve<rec_bio>(&fb, data);
	if (!r)
		return;
	if (bio) {
		fill_bio(r, bio);
	} else {
		r->dev = 0;
		r->sector = 0;
		r->nr_sector = 0;
		blk_fill_rwbs(r->rwbs, 0, 0);
		memcpy(r->comm, current->comm, sizeof r->comm);
	}
	trace_event_buffer_commit(&fb);
}

enum print_line_t print_bio(struct trace_iterator *iter, int, struct trace_event *ev)
{
	enum print_line_t ret;
	auto *r = entry<rec_bio>(iter, ev, &ret);
	if (!r)
		return ret;
	trace_output_call(iter, event_name(ev), "%d,%d %s %llu + %u [%.16s]\n", MAJOR(r->dev), MINOR(r->dev), r->rwbs,
			  (unsigned long long)r->sector, r->nr_sector, r->comm);
	return trace_handle_return(&iter->seq);
}

constexpr struct trace_event_fields fields_bio[] = {F_DEV, F_SECTOR, F_NR_SECTOR, F_RWBS, F_COMM, {}};
constexpr char fmt_bio[] = "\"%d,%d %s %llu + %u [%s]\", " DEV_ARGS(
	"dev") ", REC->rwbs, (unsigned long long)REC->sector, REC->nr_sector, REC->comm";

// block_bio_complete: a traced bio ends, with its error.
struct rec_bio_complete {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	unsigned int nr_sector;
	int error;
	char rwbs[8];
};

void probe_bio_complete(void *data, struct request_queue *, struct bio *bio)
{
	struct trace_event_buffer fb;
	auto *r = reserve<rec_bio_complete>(&fb, data);
	if (!r)
		return;
	r->dev = bio_dev_of(bio);
	r->sector = bio->bi_iter.bi_sector;
	r->nr_sector = bio_sectors(bio);
	r->error = blk_status_to_errno(bio->bi_status);
	blk_fill_rwbs(r->rwbs, bio->bi_opf, bio->bi_iter.bi_size);
	trace_event_buffer_commit(&fb);
}

enum print_line_t print_bio_complete(struct trace_iterator *iter, int, struct trace_event *ev)
{
	enum print_line_t ret;
	auto *r = entry<rec_bio_complete>(iter, ev, &ret);
	if (!r)
		return ret;
	trace_output_call(iter, event_name(ev), "%d,%d %s %llu + %u [%d]\n", MAJOR(r->dev), MINOR(r->dev), r->rwbs,
			  (unsigned long long)r->sector, r->nr_sector, r->error);
	return trace_handle_return(&iter->seq);
}

constexpr struct trace_event_fields fields_bio_complete[] = {F_DEV, F_SECTOR, F_NR_SECTOR, F_ERROR, F_RWBS, {}};
constexpr char fmt_bio_complete[] = "\"%d,%d %s %llu + %u [%d]\", " DEV_ARGS(
	"dev") ", REC->rwbs, (unsigned long long)REC->sector, REC->nr_sector, REC->error";

// block_plug and block_unplug: a task's plug takes its first request, or
// lets its requests go to a queue.
struct rec_plug {
	struct trace_entry ent;
	char comm[16];
};

void probe_plug(void *data, struct request_queue *)
{
	struct trace_event_buffer fb;
	auto *r = reserve<rec_plug>(&fb, data);
	if (!r)
		return;
	memcpy(r->comm, current->comm, sizeof r->comm);
	trace_event_buffer_commit(&fb);
}

enum print_line_t print_plug(struct trace_iterator *iter, int, struct trace_event *ev)
{
	enum print_line_t ret;
	auto *r = entry<rec_plug>(iter, ev, &ret);
	if (!r)
		return ret;
	trace_output_call(iter, event_name(ev), "[%.16s]\n", r->comm);
	return trace_handle_return(&iter->seq);
}

constexpr struct trace_event_fields fields_plug[] = {F_COMM, {}};
constexpr char fmt_plug[] = "\"[%s]\", REC->comm";

struct rec_unplug {
	struct trace_entry ent;
	int nr_rq;
	char comm[16];
};

void probe_unplug(void *data, struct request_queue *, unsigned int depth, bool)
{
	struct trace_event_buffer fb;
	auto *r = reserve<rec_unplug>(&fb, data);
	if (!r)
		return;
	r->nr_rq = int(depth);
	memcpy(r->comm, current->comm, sizeof r->comm);
	trace_event_buffer_commit(&fb);
}

enum print_line_t print_unplug(struct trace_iterator *iter, int, struct trace_event *ev)
{
	enum print_line_t ret;
	auto *r = entry<rec_unplug>(iter, ev, &ret);
	if (!r)
		return ret;
	trace_output_call(iter, event_name(ev), "[%.16s] %d\n", r->comm, r->nr_rq);
	return trace_handle_return(&iter->seq);
}

constexpr struct trace_event_fields fields_unplug[] = {F("int", "nr_rq", 4, 4, 1, FILTER_OTHER), F_COMM, {}};
constexpr char fmt_unplug[] = "\"[%s] %d\", REC->comm, REC->nr_rq";

// block_split: a bio cut at a sector.
struct rec_split {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	sector_t new_sector;
	char rwbs[8];
	char comm[16];
};

void probe_split(void *data, struct request_queue *, struct bio *bio, unsigned int new_sector)
{
	struct trace_event_buffer fb;
	auto *r = reserve<rec_split>(&fb, data);
	if (!r)
		return;
	r->dev = bio_dev_of(bio);
	r->sector = bio->bi_iter.bi_sector;
	r->new_sector = new_sector;
	blk_fill_rwbs(r->rwbs, bio->bi_opf, bio->bi_iter.bi_size);
	memcpy(r->comm, current->comm, sizeof r->comm);
	trace_event_buffer_commit(&fb);
}

enum print_line_t print_split(struct trace_iterator *iter, int, struct trace_event *ev)
{
	enum print_line_t ret;
	auto *r = entry<rec_split>(iter, ev, &ret);
	if (!r)
		return ret;
	trace_output_call(iter, event_name(ev), "%d,%d %s %llu / %llu [%.16s]\n", MAJOR(r->dev), MINOR(r->dev), r->rwbs,
			  (unsigned long long)r->sector, (unsigned long long)r->new_sector, r->comm);
	return trace_handle_return(&iter->seq);
}

constexpr struct trace_event_fields fields_split[] = {
	F_DEV, F_SECTOR, F("sector_t", "new_sector", 8, 8, 0, FILTER_OTHER), F_RWBS, F_COMM, {}};
constexpr char fmt_split[] = "\"%d,%d %s %llu / %llu [%s]\", " DEV_ARGS(
	"dev") ", REC->rwbs, (unsigned long long)REC->sector, (unsigned long long)REC->new_sector, REC->comm";

// block_bio_remap and block_rq_remap: where the I/O came from.
struct rec_bio_remap {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	unsigned int nr_sector;
	dev_t old_dev;
	sector_t old_sector;
	char rwbs[8];
};

void probe_bio_remap(void *data, struct request_queue *, struct bio *bio, dev_t dev, u64 from)
{
	struct trace_event_buffer fb;
	auto *r = reserve<rec_bio_remap>(&fb, data);
	if (!r)
		return;
	r->dev = bio_dev_of(bio);
	r->sector = bio->bi_iter.bi_sector;
	r->nr_sector = bio_sectors(bio);
	r->old_dev = dev;
	r->old_sector = from;
	blk_fill_rwbs(r->rwbs, bio->bi_opf, bio->bi_iter.bi_size);
	trace_event_buffer_commit(&fb);
}

enum print_line_t print_bio_remap(struct trace_iterator *iter, int, struct trace_event *ev)
{
	enum print_line_t ret;
	auto *r = entry<rec_bio_remap>(iter, ev, &ret);
	if (!r)
		return ret;
	trace_output_call(iter, event_name(ev), "%d,%d %s %llu + %u <- (%d,%d) %llu\n", MAJOR(r->dev), MINOR(r->dev),
			  r->rwbs, (unsigned long long)r->sector, r->nr_sector, MAJOR(r->old_dev), MINOR(r->old_dev),
			  (unsigned long long)r->old_sector);
	return trace_handle_return(&iter->seq);
}

constexpr struct trace_event_fields fields_bio_remap[] = {F_DEV,
							  F_SECTOR,
							  F_NR_SECTOR,
							  F("dev_t", "old_dev", 4, 4, 0, FILTER_OTHER),
							  F("sector_t", "old_sector", 8, 8, 0, FILTER_OTHER),
							  F_RWBS,
							  {}};
constexpr char fmt_bio_remap[] = "\"%d,%d %s %llu + %u <- (%d,%d) %llu\", " DEV_ARGS(
	"dev") ", REC->rwbs, (unsigned long long)REC->sector, REC->nr_sector, " DEV_ARGS("old_dev") ", (unsigned long "
				 "long)REC->old_sector";

struct rec_rq_remap {
	struct trace_entry ent;
	dev_t dev;
	sector_t sector;
	unsigned int nr_sector;
	dev_t old_dev;
	sector_t old_sector;
	unsigned int nr_bios;
	char rwbs[8];
};

void probe_rq_remap(void *data, struct request_queue *, struct request *rq, dev_t dev, u64 from)
{
	struct trace_event_buffer fb;
	auto *r = reserve<rec_rq_remap>(&fb, data);
	if (!r)
		return;
	r->dev = rq_dev_of(rq);
	r->sector = blk_rq_pos(rq);
	r->nr_sector = rq->__data_len >> 9;
	r->old_dev = dev;
	r->old_sector = from;
	unsigned int n = 0;
	for (struct bio *b = rq->bio; b; b = b->bi_next)
		n++;
	r->nr_bios = n;
	blk_fill_rwbs(r->rwbs, rq->cmd_flags, rq->__data_len);
	trace_event_buffer_commit(&fb);
}

enum print_line_t print_rq_remap(struct trace_iterator *iter, int, struct trace_event *ev)
{
	enum print_line_t ret;
	auto *r = entry<rec_rq_remap>(iter, ev, &ret);
	if (!r)
		return ret;
	trace_output_call(iter, event_name(ev), "%d,%d %s %llu + %u <- (%d,%d) %llu %u\n", MAJOR(r->dev), MINOR(r->dev),
			  r->rwbs, (unsigned long long)r->sector, r->nr_sector, MAJOR(r->old_dev), MINOR(r->old_dev),
			  (unsigned long long)r->old_sector, r->nr_bios);
	return trace_handle_return(&iter->seq);
}

constexpr struct trace_event_fields fields_rq_remap[] = {F_DEV,
							 F_SECTOR,
							 F_NR_SECTOR,
							 F("dev_t", "old_dev", 4, 4, 0, FILTER_OTHER),
							 F("sector_t", "old_sector", 8, 8, 0, FILTER_OTHER),
							 F("unsigned int", "nr_bios", 4, 4, 0, FILTER_OTHER),
							 F_RWBS,
							 {}};
constexpr char fmt_rq_remap[] = "\"%d,%d %s %llu + %u <- (%d,%d) %llu %u\", " DEV_ARGS(
	"dev") ", REC->rwbs, (unsigned long long)REC->sector, REC->nr_sector, " DEV_ARGS("old_dev") ", (unsigned long "
				"long)REC->old_sector, REC->nr_bios";

// Perf buffers get no block records until trace events reach perf.
void perf_probe_none() {}

} // namespace

// The bio classes share one record and its text.
#define fields_bio_bounce fields_bio
#define fields_bio_merge fields_bio
#define fields_bio_queue fields_bio
#define fields_get_rq fields_bio
#define fmt_bio_bounce fmt_bio
#define fmt_bio_merge fmt_bio
#define fmt_bio_queue fmt_bio
#define fmt_get_rq fmt_bio

extern "C" {

void blk_fill_rwbs(char *rwbs, unsigned int op, int)
{
	int i = 0;
	if (op & REQ_PREFLUSH)
		rwbs[i++] = 'F';
	switch (op & REQ_OP_MASK) {
	case REQ_OP_WRITE:
	case REQ_OP_WRITE_SAME:
		rwbs[i++] = 'W';
		break;
	case REQ_OP_DISCARD:
		rwbs[i++] = 'D';
		break;
	case REQ_OP_SECURE_ERASE:
		rwbs[i++] = 'D';
		rwbs[i++] = 'E';
		break;
	case REQ_OP_FLUSH:
		rwbs[i++] = 'F';
		break;
	case REQ_OP_READ:
		rwbs[i++] = 'R';
		break;
	default:
		rwbs[i++] = 'N';
	}
	if (op & REQ_FUA)
		rwbs[i++] = 'F';
	if (op & REQ_RAHEAD)
		rwbs[i++] = 'A';
	if (op & REQ_SYNC)
		rwbs[i++] = 'S';
	if (op & REQ_META)
		rwbs[i++] = 'M';
	rwbs[i] = '\0';
}

#define BLOCK_CLASS(cls, probe_fn, print_fn)                                                          \
	constexpr struct trace_event_functions trace_event_type_funcs_block_##cls = {.trace = print_fn};   \
	constinit struct trace_event_class event_class_block_##cls = {                                      \
		.system = "block",                                                                    \
		.probe = reinterpret_cast<void *>(probe_fn),                                          \
		.perf_probe = reinterpret_cast<void *>(perf_probe_none),                              \
		.reg = trace_event_reg,                                                               \
		.fields_array = fields_##cls,                                                         \
		.get_fields = nullptr,                                                                \
		.fields = LIST_HEAD_INIT(event_class_block_##cls.fields),                                   \
		.raw_init = trace_event_raw_init,                                                     \
	};

BLOCK_CLASS(buffer, probe_buffer, print_buffer)
BLOCK_CLASS(rq_requeue, probe_rq_requeue, print_rq_requeue)
BLOCK_CLASS(rq_complete, probe_rq_complete, print_rq_complete)
BLOCK_CLASS(rq, probe_rq, print_rq)
BLOCK_CLASS(bio_bounce, probe_bio, print_bio)
BLOCK_CLASS(bio_complete, probe_bio_complete, print_bio_complete)
BLOCK_CLASS(bio_merge, probe_bio_merge, print_bio)
BLOCK_CLASS(bio_queue, probe_bio, print_bio)
BLOCK_CLASS(get_rq, probe_get_rq, print_bio)
BLOCK_CLASS(plug, probe_plug, print_plug)
BLOCK_CLASS(unplug, probe_unplug, print_unplug)
BLOCK_CLASS(split, probe_split, print_split)
BLOCK_CLASS(bio_remap, probe_bio_remap, print_bio_remap)
BLOCK_CLASS(rq_remap, probe_rq_remap, print_rq_remap)

#define BLOCK_EVENT(ev, cls)                                                                                  \
	constinit struct trace_event_call event_##ev = {                                                      \
		.list = {},                                                                                   \
		.event_class = &event_class_block_##cls,                                                            \
		.tp = &__tracepoint_##ev,                                                                     \
		.event = {.node = {},                                                                         \
			  .list = {},                                                                         \
			  .type = 0,                                                                          \
			  .funcs = const_cast<struct trace_event_functions *>(&trace_event_type_funcs_block_##cls)}, \
		.print_fmt = const_cast<char *>(fmt_##cls),                                                   \
		.filter = nullptr,                                                                            \
		.mod = nullptr,                                                                               \
		.data = nullptr,                                                                              \
		.flags = TRACE_EVENT_FL_TRACEPOINT,                                                           \
		.perf_refcount = 0,                                                                           \
	};

BLOCK_EVENT(block_touch_buffer, buffer)
BLOCK_EVENT(block_dirty_buffer, buffer)
BLOCK_EVENT(block_rq_requeue, rq_requeue)
BLOCK_EVENT(block_rq_complete, rq_complete)
BLOCK_EVENT(block_rq_insert, rq)
BLOCK_EVENT(block_rq_issue, rq)
BLOCK_EVENT(block_rq_merge, rq)
BLOCK_EVENT(block_bio_bounce, bio_bounce)
BLOCK_EVENT(block_bio_complete, bio_complete)
BLOCK_EVENT(block_bio_backmerge, bio_merge)
BLOCK_EVENT(block_bio_frontmerge, bio_merge)
BLOCK_EVENT(block_bio_queue, bio_queue)
BLOCK_EVENT(block_getrq, get_rq)
BLOCK_EVENT(block_sleeprq, get_rq)
BLOCK_EVENT(block_plug, plug)
BLOCK_EVENT(block_unplug, unplug)
BLOCK_EVENT(block_split, split)
BLOCK_EVENT(block_bio_remap, bio_remap)
BLOCK_EVENT(block_rq_remap, rq_remap)

} // extern "C"

#define BLOCK_EVENT_PTR(ev)                                                                            \
	[[gnu::used, gnu::section("_ftrace_events")]] static struct trace_event_call *const __event_##ev = \
		&event_##ev;

BLOCK_EVENT_PTR(block_touch_buffer)
BLOCK_EVENT_PTR(block_dirty_buffer)
BLOCK_EVENT_PTR(block_rq_requeue)
BLOCK_EVENT_PTR(block_rq_complete)
BLOCK_EVENT_PTR(block_rq_insert)
BLOCK_EVENT_PTR(block_rq_issue)
BLOCK_EVENT_PTR(block_rq_merge)
BLOCK_EVENT_PTR(block_bio_bounce)
BLOCK_EVENT_PTR(block_bio_complete)
BLOCK_EVENT_PTR(block_bio_backmerge)
BLOCK_EVENT_PTR(block_bio_frontmerge)
BLOCK_EVENT_PTR(block_bio_queue)
BLOCK_EVENT_PTR(block_getrq)
BLOCK_EVENT_PTR(block_sleeprq)
BLOCK_EVENT_PTR(block_plug)
BLOCK_EVENT_PTR(block_unplug)
BLOCK_EVENT_PTR(block_split)
BLOCK_EVENT_PTR(block_bio_remap)
BLOCK_EVENT_PTR(block_rq_remap)
