// The flusher's events: a request (its device, superblock, size, mode and
// reason) at each step of its life, the pages a pass wrote, a background
// pass asked for, and an inode requeued with its state and age.  Every
// name is the device's, cut to 31 characters; there are no cgroup
// writebacks, so the cgroup's inode number is always 1.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include "../../fs/writeback_internal.h"

#include <ovrin/backing-dev.h>
#include <ovrin/fs.h>
#include <ovrin/jiffies.h>
#include <ovrin/trace_event_define.h>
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
} // namespace

// The lines name the reasons and the inode state's bits by number.
static_assert(I_DIRTY_SYNC == 1 && I_DIRTY_DATASYNC == 2 && I_DIRTY_PAGES == 4 && I_NEW == 8 && I_WILL_FREE == 16 &&
	      I_FREEING == 32 && I_CLEAR == 64 && I_SYNC == 128 && I_DIRTY_TIME == 2048 && I_REFERENCED == 256 &&
	      I_QUEUED_FOR_IO == 0x20000);
static_assert(WB_REASON_BACKGROUND == 0 && WB_REASON_VMSCAN == 1 && WB_REASON_SYNC == 2 && WB_REASON_PERIODIC == 3 &&
	      WB_REASON_LAPTOP_TIMER == 4 && WB_REASON_FS_FREE_SPACE == 5 && WB_REASON_FORKER_THREAD == 6);

#define WRITEBACK_WORK_FIELDS(F)                                                                        \
	F(chars, 32, name, bdi_dev_name(wb->bdi))                                                        \
	F(field, "long", long, nr_pages, work->nr_pages)                                                 \
	F(field, "dev_t", dev_t, sb_dev, work->sb ? work->sb->s_dev : 0)                                 \
	F(field, "int", int, sync_mode, work->sync_mode)                                                 \
	F(field, "int", int, for_kupdate, work->for_kupdate)                                             \
	F(field, "int", int, range_cyclic, work->range_cyclic)                                           \
	F(field, "int", int, for_background, work->for_background)                                       \
	F(field, "int", int, reason, work->reason)                                                       \
	F(field, "ino_t", unsigned long, cgroup_ino, root_cgroup_ino)
TRACE_CLASS(writeback_work_class, "writeback", (struct bdi_writeback * wb, struct wb_writeback_work *work),
	    WRITEBACK_WORK_FIELDS,
	    "bdi %s: sb_dev %d:%d nr_pages=%ld sync_mode=%d kupdate=%d range_cyclic=%d background=%d reason=%s cgroup_ino=%lu",
	    REC->name, ((unsigned int) ((REC->sb_dev) >> 20)), ((unsigned int) ((REC->sb_dev) & ((1U << 20) - 1))),
	    REC->nr_pages, REC->sync_mode, REC->for_kupdate, REC->range_cyclic, REC->for_background,
	    __print_symbolic(REC->reason, { 0, "background" }, { 1, "vmscan" }, { 2, "sync" }, { 3, "periodic" },
			     { 4, "laptop_timer" }, { 5, "fs_free_space" }, { 6, "forker_thread" }),
	    (unsigned long)REC->cgroup_ino);
TRACE_EVENT_OF(writeback_work_class, writeback_queue);
TRACE_EVENT_OF(writeback_work_class, writeback_exec);
TRACE_EVENT_OF(writeback_work_class, writeback_start);
TRACE_EVENT_OF(writeback_work_class, writeback_written);
TRACE_EVENT_OF(writeback_work_class, writeback_wait);

#define WRITEBACK_PAGES_WRITTEN_FIELDS(F) F(field, "long", long, pages, pages)
TRACE_CLASS(writeback_pages_written, "writeback", (long pages), WRITEBACK_PAGES_WRITTEN_FIELDS, "%ld", REC->pages);
TRACE_EVENT_OF(writeback_pages_written, writeback_pages_written);

#define WRITEBACK_FIELDS(F)                                                                             \
	F(chars, 32, name, bdi_dev_name(wb->bdi))                                                        \
	F(field, "ino_t", unsigned long, cgroup_ino, root_cgroup_ino)
TRACE_CLASS(writeback_class, "writeback", (struct bdi_writeback * wb), WRITEBACK_FIELDS, "bdi %s: cgroup_ino=%lu",
	    REC->name, (unsigned long)REC->cgroup_ino);
TRACE_EVENT_OF(writeback_class, writeback_wake_background);

#define WRITEBACK_SB_INODES_REQUEUE_FIELDS(F)                                                           \
	F(chars, 32, name, bdi_dev_name(inode_to_bdi(inode)))                                            \
	F(field, "ino_t", unsigned long, ino, inode->i_ino)                                              \
	F(field, "unsigned long", unsigned long, state, inode->i_state)                                  \
	F(field, "unsigned long", unsigned long, dirtied_when, inode->dirtied_when)                      \
	F(field, "ino_t", unsigned long, cgroup_ino, root_cgroup_ino)
TRACE_CLASS(writeback_sb_inodes_requeue, "writeback", (struct inode * inode), WRITEBACK_SB_INODES_REQUEUE_FIELDS,
	    "bdi %s: ino=%lu state=%s dirtied_when=%lu age=%lu cgroup_ino=%lu", REC->name, (unsigned long)REC->ino,
	    __print_flags(REC->state, "|", { 1, "I_DIRTY_SYNC" }, { 2, "I_DIRTY_DATASYNC" }, { 4, "I_DIRTY_PAGES" },
			  { 8, "I_NEW" }, { 16, "I_WILL_FREE" }, { 32, "I_FREEING" }, { 64, "I_CLEAR" },
			  { 128, "I_SYNC" }, { 2048, "I_DIRTY_TIME" }, { 256, "I_REFERENCED" },
			  { 131072, "I_QUEUED_FOR_IO" }),
	    REC->dirtied_when, (jiffies - REC->dirtied_when) / HZ, (unsigned long)REC->cgroup_ino);
TRACE_EVENT_OF(writeback_sb_inodes_requeue, writeback_sb_inodes_requeue);
// clang-format on
