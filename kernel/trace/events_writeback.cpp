// The flusher's events: a request (its device, superblock, size, mode and
// reason) at each step of its life, the pages a pass wrote, a background
// pass asked for, and an inode requeued with its state and age.  Every
// name is the device's, cut to 31 characters; there are no cgroup
// writebacks, so the cgroup's inode number is always 1.
#include "../../fs/writeback_internal.h"

#include <ovrin/backing-dev.h>
#include <ovrin/fs.h>
#include <ovrin/jiffies.h>
#include <ovrin/kdev_t.h>
#include <ovrin/string.h>
#include <ovrin/trace_event_glue.h>
#include <ovrin/trace_writeback.h>
#include <ovrin/writeback.h>

DEFINE_TRACEPOINT(writeback_queue);
DEFINE_TRACEPOINT_ITER(writeback_queue, (struct bdi_writeback * wb, struct wb_writeback_work *work), (wb, work))
DEFINE_TRACEPOINT(writeback_exec);
DEFINE_TRACEPOINT_ITER(writeback_exec, (struct bdi_writeback * wb, struct wb_writeback_work *work), (wb, work))
DEFINE_TRACEPOINT(writeback_start);
DEFINE_TRACEPOINT_ITER(writeback_start, (struct bdi_writeback * wb, struct wb_writeback_work *work), (wb, work))
DEFINE_TRACEPOINT(writeback_written);
DEFINE_TRACEPOINT_ITER(writeback_written, (struct bdi_writeback * wb, struct wb_writeback_work *work), (wb, work))
DEFINE_TRACEPOINT(writeback_wait);
DEFINE_TRACEPOINT_ITER(writeback_wait, (struct bdi_writeback * wb, struct wb_writeback_work *work), (wb, work))
DEFINE_TRACEPOINT(writeback_pages_written);
DEFINE_TRACEPOINT_ITER(writeback_pages_written, (long pages), (pages))
DEFINE_TRACEPOINT(writeback_wake_background);
DEFINE_TRACEPOINT_ITER(writeback_wake_background, (struct bdi_writeback * wb), (wb))
DEFINE_TRACEPOINT(writeback_sb_inodes_requeue);
DEFINE_TRACEPOINT_ITER(writeback_sb_inodes_requeue, (struct inode * inode), (inode))

namespace {

constexpr unsigned long root_cgroup_ino = 1;

void copy_name(char (&dst)[32], struct backing_dev_info *bdi)
{
	strscpy(dst, bdi_dev_name(bdi), sizeof dst);
}

constexpr struct trace_print_flags wb_reasons[] = {
	{WB_REASON_BACKGROUND, "background"},	    {WB_REASON_VMSCAN, "vmscan"},
	{WB_REASON_SYNC, "sync"},		    {WB_REASON_PERIODIC, "periodic"},
	{WB_REASON_LAPTOP_TIMER, "laptop_timer"},   {WB_REASON_FS_FREE_SPACE, "fs_free_space"},
	{WB_REASON_FORKER_THREAD, "forker_thread"}, {0, nullptr},
};

constexpr struct trace_print_flags inode_states[] = {
	{I_DIRTY_SYNC, "I_DIRTY_SYNC"}, {I_DIRTY_DATASYNC, "I_DIRTY_DATASYNC"}, {I_DIRTY_PAGES, "I_DIRTY_PAGES"},
	{I_NEW, "I_NEW"},		{I_WILL_FREE, "I_WILL_FREE"},		{I_FREEING, "I_FREEING"},
	{I_CLEAR, "I_CLEAR"},		{I_SYNC, "I_SYNC"},			{I_DIRTY_TIME, "I_DIRTY_TIME"},
	{I_REFERENCED, "I_REFERENCED"}, {I_QUEUED_FOR_IO, "I_QUEUED_FOR_IO"}, {0, nullptr},
};

static_assert(I_DIRTY_SYNC == 1 && I_DIRTY_DATASYNC == 2 && I_DIRTY_PAGES == 4 && I_NEW == 8 && I_WILL_FREE == 16 &&
	      I_FREEING == 32 && I_CLEAR == 64 && I_SYNC == 128 && I_DIRTY_TIME == 2048 && I_REFERENCED == 256 &&
	      I_QUEUED_FOR_IO == 0x20000);
static_assert(WB_REASON_FORKER_THREAD == 6);

#define WB_REASONS                                                                                      \
	"__print_symbolic(REC->reason, { 0, \"background\" }, { 1, \"vmscan\" }, { 2, \"sync\" }, "        \
	"{ 3, \"periodic\" }, { 4, \"laptop_timer\" }, { 5, \"fs_free_space\" }, { 6, \"forker_thread\" })"
#define INODE_STATES                                                                                    \
	"__print_flags(REC->state, \"|\", { 1, \"I_DIRTY_SYNC\" }, { 2, \"I_DIRTY_DATASYNC\" }, "         \
	"{ 4, \"I_DIRTY_PAGES\" }, { 8, \"I_NEW\" }, { 16, \"I_WILL_FREE\" }, { 32, \"I_FREEING\" }, "   \
	"{ 64, \"I_CLEAR\" }, { 128, \"I_SYNC\" }, { 2048, \"I_DIRTY_TIME\" }, { 256, \"I_REFERENCED\" }, "                 \
	"{ 131072, \"I_QUEUED_FOR_IO\" })"

// writeback_queue, writeback_exec, writeback_start, writeback_written, writeback_wait
struct trace_event_raw_writeback_work_class {
	struct trace_entry ent;
	char name[32];
	long nr_pages;
	dev_t sb_dev;
	int sync_mode;
	int for_kupdate;
	int range_cyclic;
	int for_background;
	int reason;
	unsigned long cgroup_ino;
	char __data[];
};

void trace_event_raw_event_writeback_work_class(void *data, struct bdi_writeback *wb, struct wb_writeback_work *work)
{
	using R = trace_event_raw_writeback_work_class;
	trace_event_write<R>(data, 0, [&](R *e) {
		copy_name(e->name, wb->bdi);
		e->nr_pages = work->nr_pages;
		e->sb_dev = work->sb ? work->sb->s_dev : 0;
		e->sync_mode = work->sync_mode;
		e->for_kupdate = work->for_kupdate;
		e->range_cyclic = work->range_cyclic;
		e->for_background = work->for_background;
		e->reason = work->reason;
		e->cgroup_ino = root_cgroup_ino;
	});
}

enum print_line_t trace_raw_output_writeback_work_class(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_writeback_work_class *>(iter->ent);
	return trace_event_output(iter, event,
				  "bdi %s: sb_dev %d:%d nr_pages=%ld sync_mode=%d kupdate=%d range_cyclic=%d "
				  "background=%d reason=%s cgroup_ino=%lu\n",
				  f->name, MAJOR(f->sb_dev), MINOR(f->sb_dev), f->nr_pages, f->sync_mode, f->for_kupdate,
				  f->range_cyclic, f->for_background,
				  trace_print_symbols_seq(&iter->tmp_seq, unsigned(f->reason), wb_reasons), f->cgroup_ino);
}

constexpr struct trace_event_fields trace_event_fields_writeback_work_class[] = {
	TRACE_FIELD_ARRAY(trace_event_raw_writeback_work_class, "char[32]", name),
	TRACE_FIELD(trace_event_raw_writeback_work_class, "long", nr_pages),
	TRACE_FIELD(trace_event_raw_writeback_work_class, "dev_t", sb_dev),
	TRACE_FIELD(trace_event_raw_writeback_work_class, "int", sync_mode),
	TRACE_FIELD(trace_event_raw_writeback_work_class, "int", for_kupdate),
	TRACE_FIELD(trace_event_raw_writeback_work_class, "int", range_cyclic),
	TRACE_FIELD(trace_event_raw_writeback_work_class, "int", for_background),
	TRACE_FIELD(trace_event_raw_writeback_work_class, "int", reason),
	TRACE_FIELD(trace_event_raw_writeback_work_class, "ino_t", cgroup_ino),
	{},
};

constexpr char print_fmt_writeback_work_class[] =
	"\"bdi %s: sb_dev %d:%d nr_pages=%ld sync_mode=%d kupdate=%d range_cyclic=%d background=%d reason=%s "
	"cgroup_ino=%lu\", REC->name, ((unsigned int) ((REC->sb_dev) >> 20)), ((unsigned int) ((REC->sb_dev) & "
	"((1U << 20) - 1))), REC->nr_pages, REC->sync_mode, REC->for_kupdate, REC->range_cyclic, "
	"REC->for_background, " WB_REASONS ", (unsigned long)REC->cgroup_ino";

// writeback_pages_written
struct trace_event_raw_writeback_pages_written {
	struct trace_entry ent;
	long pages;
	char __data[];
};

void trace_event_raw_event_writeback_pages_written(void *data, long pages)
{
	using R = trace_event_raw_writeback_pages_written;
	trace_event_write<R>(data, 0, [&](R *e) { e->pages = pages; });
}

enum print_line_t trace_raw_output_writeback_pages_written(struct trace_iterator *iter, int,
							   struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_writeback_pages_written *>(iter->ent);
	return trace_event_output(iter, event, "%ld\n", f->pages);
}

constexpr struct trace_event_fields trace_event_fields_writeback_pages_written[] = {
	TRACE_FIELD(trace_event_raw_writeback_pages_written, "long", pages),
	{},
};

constexpr char print_fmt_writeback_pages_written[] = "\"%ld\", REC->pages";

// writeback_wake_background
struct trace_event_raw_writeback_class {
	struct trace_entry ent;
	char name[32];
	unsigned long cgroup_ino;
	char __data[];
};

void trace_event_raw_event_writeback_class(void *data, struct bdi_writeback *wb)
{
	using R = trace_event_raw_writeback_class;
	trace_event_write<R>(data, 0, [&](R *e) {
		copy_name(e->name, wb->bdi);
		e->cgroup_ino = root_cgroup_ino;
	});
}

enum print_line_t trace_raw_output_writeback_class(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_writeback_class *>(iter->ent);
	return trace_event_output(iter, event, "bdi %s: cgroup_ino=%lu\n", f->name, f->cgroup_ino);
}

constexpr struct trace_event_fields trace_event_fields_writeback_class[] = {
	TRACE_FIELD_ARRAY(trace_event_raw_writeback_class, "char[32]", name),
	TRACE_FIELD(trace_event_raw_writeback_class, "ino_t", cgroup_ino),
	{},
};

constexpr char print_fmt_writeback_class[] = "\"bdi %s: cgroup_ino=%lu\", REC->name, (unsigned long)REC->cgroup_ino";

// writeback_sb_inodes_requeue
struct trace_event_raw_writeback_sb_inodes_requeue {
	struct trace_entry ent;
	char name[32];
	unsigned long ino;
	unsigned long state;
	unsigned long dirtied_when;
	unsigned long cgroup_ino;
	char __data[];
};

void trace_event_raw_event_writeback_sb_inodes_requeue(void *data, struct inode *inode)
{
	using R = trace_event_raw_writeback_sb_inodes_requeue;
	trace_event_write<R>(data, 0, [&](R *e) {
		copy_name(e->name, inode_to_bdi(inode));
		e->ino = inode->i_ino;
		e->state = inode->i_state;
		e->dirtied_when = inode->dirtied_when;
		e->cgroup_ino = root_cgroup_ino;
	});
}

enum print_line_t trace_raw_output_writeback_sb_inodes_requeue(struct trace_iterator *iter, int,
							       struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_writeback_sb_inodes_requeue *>(iter->ent);
	return trace_event_output(iter, event, "bdi %s: ino=%lu state=%s dirtied_when=%lu age=%lu cgroup_ino=%lu\n",
				  f->name, f->ino, trace_print_flags_seq(&iter->tmp_seq, "|", f->state, inode_states),
				  f->dirtied_when, (jiffies - f->dirtied_when) / HZ, f->cgroup_ino);
}

constexpr struct trace_event_fields trace_event_fields_writeback_sb_inodes_requeue[] = {
	TRACE_FIELD_ARRAY(trace_event_raw_writeback_sb_inodes_requeue, "char[32]", name),
	TRACE_FIELD(trace_event_raw_writeback_sb_inodes_requeue, "ino_t", ino),
	TRACE_FIELD(trace_event_raw_writeback_sb_inodes_requeue, "unsigned long", state),
	TRACE_FIELD(trace_event_raw_writeback_sb_inodes_requeue, "unsigned long", dirtied_when),
	TRACE_FIELD(trace_event_raw_writeback_sb_inodes_requeue, "ino_t", cgroup_ino),
	{},
};

constexpr char print_fmt_writeback_sb_inodes_requeue[] =
	"\"bdi %s: ino=%lu state=%s dirtied_when=%lu age=%lu cgroup_ino=%lu\", REC->name, (unsigned long)REC->ino, "
	INODE_STATES ", REC->dirtied_when, (jiffies - REC->dirtied_when) / HZ, (unsigned long)REC->cgroup_ino";

} // namespace

DEFINE_EVENT_CLASS_DESC(writeback_work_class, "writeback", (struct bdi_writeback *, struct wb_writeback_work *));
DEFINE_EVENT_CALL(writeback_work_class, writeback_queue);
DEFINE_EVENT_CALL(writeback_work_class, writeback_exec);
DEFINE_EVENT_CALL(writeback_work_class, writeback_start);
DEFINE_EVENT_CALL(writeback_work_class, writeback_written);
DEFINE_EVENT_CALL(writeback_work_class, writeback_wait);
DEFINE_EVENT_CLASS_DESC(writeback_pages_written, "writeback", (long));
DEFINE_EVENT_CALL(writeback_pages_written, writeback_pages_written);
DEFINE_EVENT_CLASS_DESC(writeback_class, "writeback", (struct bdi_writeback *));
DEFINE_EVENT_CALL(writeback_class, writeback_wake_background);
DEFINE_EVENT_CLASS_DESC(writeback_sb_inodes_requeue, "writeback", (struct inode *));
DEFINE_EVENT_CALL(writeback_sb_inodes_requeue, writeback_sb_inodes_requeue);
