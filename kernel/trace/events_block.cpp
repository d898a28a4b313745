// The block layer's trace events ("block" system): buffers touched and
// dirtied, requests requeued, completed, inserted, issued, merged and
// remapped, bios bounced, completed, merged, queued, split and remapped,
// requests got for bios, and plugs.  Devices print as "major,minor"; the
// operation as its letters (blk_fill_rwbs, with the "blk" tracer).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/bio.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/buffer_head.h>
#include <ovrin/genhd.h>
#include <ovrin/kdev_t.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/trace_block.h>
#include <ovrin/trace_event_define.h>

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

unsigned int rq_nr_bios(const struct request *rq)
{
	unsigned int n = 0;
	for (struct bio *b = rq->bio; b; b = b->bi_next)
		n++;
	return n;
}

} // namespace

#define BLOCK_BUFFER_FIELDS(F)                                                                          \
	F(field, "dev_t", dev_t, dev, bh->b_bdev->bd_dev)                                                \
	F(field, "sector_t", sector_t, sector, bh->b_blocknr)                                            \
	F(field, "size_t", size_t, size, bh->b_size)
TRACE_CLASS(block_buffer, "block", (struct buffer_head * bh), BLOCK_BUFFER_FIELDS,
	    "%d,%d sector=%llu size=%zu", ((unsigned int) ((REC->dev) >> 20)),
	    ((unsigned int) ((REC->dev) & ((1U << 20) - 1))), (unsigned long long)REC->sector, REC->size);
TRACE_EVENT_OF(block_buffer, block_touch_buffer);
TRACE_EVENT_OF(block_buffer, block_dirty_buffer);

// A request record's command text is always empty.
#define BLOCK_RQ_REQUEUE_FIELDS(F)                                                                      \
	F(field, "dev_t", dev_t, dev, rq_dev_of(rq))                                                     \
	F(field, "sector_t", sector_t, sector, rq_trace_sector(rq))                                      \
	F(field, "unsigned int", unsigned int, nr_sector, rq_trace_nr_sectors(rq))                       \
	F(chars_by, 8, rwbs, blk_fill_rwbs, rq->cmd_flags, 0)                                            \
	F(string, cmd, "")
TRACE_CLASS(block_rq_requeue, "block", (struct request_queue *, struct request *rq), BLOCK_RQ_REQUEUE_FIELDS,
	    "%d,%d %s (%s) %llu + %u [%d]", ((unsigned int) ((REC->dev) >> 20)),
	    ((unsigned int) ((REC->dev) & ((1U << 20) - 1))), REC->rwbs, __get_str(cmd),
	    (unsigned long long)REC->sector, REC->nr_sector, 0);
TRACE_EVENT_OF(block_rq_requeue, block_rq_requeue);

#define BLOCK_RQ_COMPLETE_FIELDS(F)                                                                     \
	F(field, "dev_t", dev_t, dev, rq_dev_of(rq))                                                     \
	F(field, "sector_t", sector_t, sector, blk_rq_pos(rq))                                           \
	F(field, "unsigned int", unsigned int, nr_sector, nr_bytes >> 9)                                 \
	F(field, "int", int, error, error)                                                               \
	F(chars_by, 8, rwbs, blk_fill_rwbs, rq->cmd_flags, int(nr_bytes))                                \
	F(string, cmd, "")
TRACE_CLASS(block_rq_complete, "block", (struct request * rq, int error, unsigned int nr_bytes),
	    BLOCK_RQ_COMPLETE_FIELDS,
	    "%d,%d %s (%s) %llu + %u [%d]", ((unsigned int) ((REC->dev) >> 20)),
	    ((unsigned int) ((REC->dev) & ((1U << 20) - 1))), REC->rwbs, __get_str(cmd),
	    (unsigned long long)REC->sector, REC->nr_sector, REC->error);
TRACE_EVENT_OF(block_rq_complete, block_rq_complete);

#define BLOCK_RQ_FIELDS(F)                                                                              \
	F(field, "dev_t", dev_t, dev, rq_dev_of(rq))                                                     \
	F(field, "sector_t", sector_t, sector, rq_trace_sector(rq))                                      \
	F(field, "unsigned int", unsigned int, nr_sector, rq_trace_nr_sectors(rq))                       \
	F(field, "unsigned int", unsigned int, bytes, rq->__data_len)                                    \
	F(chars_by, 8, rwbs, blk_fill_rwbs, rq->cmd_flags, int(rq->__data_len))                          \
	F(comm, comm, current->comm)                                                                     \
	F(string, cmd, "")
TRACE_CLASS(block_rq, "block", (struct request_queue *, struct request *rq), BLOCK_RQ_FIELDS,
	    "%d,%d %s %u (%s) %llu + %u [%s]", ((unsigned int) ((REC->dev) >> 20)),
	    ((unsigned int) ((REC->dev) & ((1U << 20) - 1))), REC->rwbs, REC->bytes, __get_str(cmd),
	    (unsigned long long)REC->sector, REC->nr_sector, REC->comm);
TRACE_EVENT_OF(block_rq, block_rq_insert);
TRACE_EVENT_OF(block_rq, block_rq_issue);
TRACE_EVENT_OF(block_rq, block_rq_merge);

// One bio (or none) and the task that submitted it: a bio bounced or
// queued, merged into a request, or a request got for it; the classes
// differ only in their arguments.
#define BLOCK_BIO_FIELDS(F)                                                                             \
	F(field, "dev_t", dev_t, dev, bio ? bio_dev_of(bio) : 0)                                         \
	F(field, "sector_t", sector_t, sector, bio ? bio->bi_iter.bi_sector : 0)                         \
	F(field, "unsigned int", unsigned int, nr_sector, bio ? bio_sectors(bio) : 0)                    \
	F(chars_by, 8, rwbs, blk_fill_rwbs, bio ? bio->bi_opf : 0, bio ? int(bio->bi_iter.bi_size) : 0)  \
	F(comm, comm, current->comm)
TRACE_CLASS(block_bio_bounce, "block", (struct request_queue *, struct bio *bio), BLOCK_BIO_FIELDS,
	    "%d,%d %s %llu + %u [%s]", ((unsigned int) ((REC->dev) >> 20)),
	    ((unsigned int) ((REC->dev) & ((1U << 20) - 1))), REC->rwbs, (unsigned long long)REC->sector,
	    REC->nr_sector, REC->comm);
TRACE_EVENT_OF(block_bio_bounce, block_bio_bounce);
TRACE_EVENT_OF(block_bio_bounce, block_bio_queue);
TRACE_CLASS_LIKE(block_bio_merge, block_bio_bounce, "block",
		 (struct request_queue *, struct request *, struct bio *bio), BLOCK_BIO_FIELDS);
TRACE_EVENT_OF(block_bio_merge, block_bio_backmerge);
TRACE_EVENT_OF(block_bio_merge, block_bio_frontmerge);
TRACE_CLASS_LIKE(block_get_rq, block_bio_bounce, "block", (struct request_queue *, struct bio *bio, int),
		 BLOCK_BIO_FIELDS);
TRACE_EVENT_OF(block_get_rq, block_getrq);
TRACE_EVENT_OF(block_get_rq, block_sleeprq);

// A traced bio ends, with its error.
#define BLOCK_BIO_COMPLETE_FIELDS(F)                                                                    \
	F(field, "dev_t", dev_t, dev, bio_dev_of(bio))                                                   \
	F(field, "sector_t", sector_t, sector, bio->bi_iter.bi_sector)                                   \
	F(field, "unsigned int", unsigned int, nr_sector, bio_sectors(bio))                              \
	F(field, "int", int, error, blk_status_to_errno(bio->bi_status))                                 \
	F(chars_by, 8, rwbs, blk_fill_rwbs, bio->bi_opf, int(bio->bi_iter.bi_size))
TRACE_CLASS(block_bio_complete, "block", (struct request_queue *, struct bio *bio), BLOCK_BIO_COMPLETE_FIELDS,
	    "%d,%d %s %llu + %u [%d]", ((unsigned int) ((REC->dev) >> 20)),
	    ((unsigned int) ((REC->dev) & ((1U << 20) - 1))), REC->rwbs, (unsigned long long)REC->sector,
	    REC->nr_sector, REC->error);
TRACE_EVENT_OF(block_bio_complete, block_bio_complete);

// A task's plug takes its first request.
#define BLOCK_PLUG_FIELDS(F) F(comm, comm, current->comm)
TRACE_CLASS(block_plug, "block", (struct request_queue *), BLOCK_PLUG_FIELDS, "[%s]", REC->comm);
TRACE_EVENT_OF(block_plug, block_plug);

// A plug lets its requests go to a queue.
#define BLOCK_UNPLUG_FIELDS(F)                                                                          \
	F(field, "int", int, nr_rq, int(depth))                                                          \
	F(comm, comm, current->comm)
TRACE_CLASS(block_unplug, "block", (struct request_queue *, unsigned int depth, bool), BLOCK_UNPLUG_FIELDS,
	    "[%s] %d", REC->comm, REC->nr_rq);
TRACE_EVENT_OF(block_unplug, block_unplug);

// A bio cut at a sector.
#define BLOCK_SPLIT_FIELDS(F)                                                                           \
	F(field, "dev_t", dev_t, dev, bio_dev_of(bio))                                                   \
	F(field, "sector_t", sector_t, sector, bio->bi_iter.bi_sector)                                   \
	F(field, "sector_t", sector_t, new_sector, new_sector)                                           \
	F(chars_by, 8, rwbs, blk_fill_rwbs, bio->bi_opf, int(bio->bi_iter.bi_size))                      \
	F(comm, comm, current->comm)
TRACE_CLASS(block_split, "block", (struct request_queue *, struct bio *bio, unsigned int new_sector),
	    BLOCK_SPLIT_FIELDS,
	    "%d,%d %s %llu / %llu [%s]", ((unsigned int) ((REC->dev) >> 20)),
	    ((unsigned int) ((REC->dev) & ((1U << 20) - 1))), REC->rwbs, (unsigned long long)REC->sector,
	    (unsigned long long)REC->new_sector, REC->comm);
TRACE_EVENT_OF(block_split, block_split);

// Where a bio came from.
#define BLOCK_BIO_REMAP_FIELDS(F)                                                                       \
	F(field, "dev_t", dev_t, dev, bio_dev_of(bio))                                                   \
	F(field, "sector_t", sector_t, sector, bio->bi_iter.bi_sector)                                   \
	F(field, "unsigned int", unsigned int, nr_sector, bio_sectors(bio))                              \
	F(field, "dev_t", dev_t, old_dev, dev)                                                           \
	F(field, "sector_t", sector_t, old_sector, from)                                                 \
	F(chars_by, 8, rwbs, blk_fill_rwbs, bio->bi_opf, int(bio->bi_iter.bi_size))
TRACE_CLASS(block_bio_remap, "block", (struct request_queue *, struct bio *bio, dev_t dev, u64 from),
	    BLOCK_BIO_REMAP_FIELDS,
	    "%d,%d %s %llu + %u <- (%d,%d) %llu", ((unsigned int) ((REC->dev) >> 20)),
	    ((unsigned int) ((REC->dev) & ((1U << 20) - 1))), REC->rwbs, (unsigned long long)REC->sector,
	    REC->nr_sector, ((unsigned int) ((REC->old_dev) >> 20)),
	    ((unsigned int) ((REC->old_dev) & ((1U << 20) - 1))), (unsigned long long)REC->old_sector);
TRACE_EVENT_OF(block_bio_remap, block_bio_remap);

// Where a request came from, with its bios.
#define BLOCK_RQ_REMAP_FIELDS(F)                                                                        \
	F(field, "dev_t", dev_t, dev, rq_dev_of(rq))                                                     \
	F(field, "sector_t", sector_t, sector, blk_rq_pos(rq))                                           \
	F(field, "unsigned int", unsigned int, nr_sector, rq->__data_len >> 9)                           \
	F(field, "dev_t", dev_t, old_dev, dev)                                                           \
	F(field, "sector_t", sector_t, old_sector, from)                                                 \
	F(field, "unsigned int", unsigned int, nr_bios, rq_nr_bios(rq))                                  \
	F(chars_by, 8, rwbs, blk_fill_rwbs, rq->cmd_flags, int(rq->__data_len))
TRACE_CLASS(block_rq_remap, "block", (struct request_queue *, struct request *rq, dev_t dev, u64 from),
	    BLOCK_RQ_REMAP_FIELDS,
	    "%d,%d %s %llu + %u <- (%d,%d) %llu %u", ((unsigned int) ((REC->dev) >> 20)),
	    ((unsigned int) ((REC->dev) & ((1U << 20) - 1))), REC->rwbs, (unsigned long long)REC->sector,
	    REC->nr_sector, ((unsigned int) ((REC->old_dev) >> 20)),
	    ((unsigned int) ((REC->old_dev) & ((1U << 20) - 1))), (unsigned long long)REC->old_sector, REC->nr_bios);
TRACE_EVENT_OF(block_rq_remap, block_rq_remap);
// clang-format on
