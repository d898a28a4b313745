// The writeback events of an inode: marked dirty (with the flags asked
// for, named as its state is), handed to its file system's dirty_inode and
// write_inode, written whole by the flusher (its state, age and the pages
// it wrote), the flusher's queueing of expired inodes, and the inode-only
// events (its device, state, mode and when it was dirtied).  Names are the
// device's, cut to 31 characters; the cgroup's inode number is always 1.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include "../../fs/writeback_internal.h"

#include <ovrin/backing-dev.h>
#include <ovrin/fs.h>
#include <ovrin/jiffies.h>
#include <ovrin/kdev_t.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_writeback_inode.h>
#include <ovrin/writeback.h>

DEFINE_TRACEPOINT(writeback_mark_inode_dirty);
DEFINE_TRACEPOINT_ITER(writeback_mark_inode_dirty, (struct inode * inode, int flags), (inode, flags))
DEFINE_TRACEPOINT(writeback_dirty_inode_start);
DEFINE_TRACEPOINT_ITER(writeback_dirty_inode_start, (struct inode * inode, int flags), (inode, flags))
DEFINE_TRACEPOINT(writeback_dirty_inode);
DEFINE_TRACEPOINT_ITER(writeback_dirty_inode, (struct inode * inode, int flags), (inode, flags))
DEFINE_TRACEPOINT(writeback_write_inode_start);
DEFINE_TRACEPOINT_ITER(writeback_write_inode_start, (struct inode * inode, struct writeback_control *wbc),
		       (inode, wbc))
DEFINE_TRACEPOINT(writeback_write_inode);
DEFINE_TRACEPOINT_ITER(writeback_write_inode, (struct inode * inode, struct writeback_control *wbc), (inode, wbc))
DEFINE_TRACEPOINT(writeback_queue_io);
DEFINE_TRACEPOINT_ITER(writeback_queue_io,
		       (struct bdi_writeback * wb, struct wb_writeback_work *work, unsigned long dirtied_before,
			int moved),
		       (wb, work, dirtied_before, moved))
DEFINE_TRACEPOINT(writeback_single_inode_start);
DEFINE_TRACEPOINT_ITER(writeback_single_inode_start,
		       (struct inode * inode, struct writeback_control *wbc, unsigned long nr_to_write),
		       (inode, wbc, nr_to_write))
DEFINE_TRACEPOINT(writeback_single_inode);
DEFINE_TRACEPOINT_ITER(writeback_single_inode,
		       (struct inode * inode, struct writeback_control *wbc, unsigned long nr_to_write),
		       (inode, wbc, nr_to_write))
DEFINE_TRACEPOINT(writeback_lazytime);
DEFINE_TRACEPOINT_ITER(writeback_lazytime, (struct inode * inode), (inode))
DEFINE_TRACEPOINT(writeback_lazytime_iput);
DEFINE_TRACEPOINT_ITER(writeback_lazytime_iput, (struct inode * inode), (inode))
DEFINE_TRACEPOINT(writeback_dirty_inode_enqueue);
DEFINE_TRACEPOINT_ITER(writeback_dirty_inode_enqueue, (struct inode * inode), (inode))
DEFINE_TRACEPOINT(sb_mark_inode_writeback);
DEFINE_TRACEPOINT_ITER(sb_mark_inode_writeback, (struct inode * inode), (inode))
DEFINE_TRACEPOINT(sb_clear_inode_writeback);
DEFINE_TRACEPOINT_ITER(sb_clear_inode_writeback, (struct inode * inode), (inode))

// The lines below spell the state bits, the reasons, the device numbers
// and the tick rate out as numbers, as tools read them.
static_assert(I_DIRTY_SYNC == 1 && I_DIRTY_DATASYNC == 2 && I_DIRTY_PAGES == 4 && I_NEW == 8 && I_WILL_FREE == 16 &&
	      I_FREEING == 32 && I_CLEAR == 64 && I_SYNC == 128 && I_DIRTY_TIME == 2048 && I_REFERENCED == 256 &&
	      I_QUEUED_FOR_IO == 0x20000);
static_assert(WB_REASON_BACKGROUND == 0 && WB_REASON_FORKER_THREAD == 6);
static_assert(HZ == 250 && MINORBITS == 20);

namespace {
constexpr unsigned long root_cgroup_ino = 1;
} // namespace

#define WRITEBACK_DIRTY_INODE_FIELDS(F)                                                                 \
	F(chars, 32, name, bdi_dev_name(inode_to_bdi(inode)))                                            \
	F(field, "ino_t", unsigned long, ino, inode->i_ino)                                              \
	F(field, "unsigned long", unsigned long, state, inode->i_state)                                  \
	F(field, "unsigned long", unsigned long, flags, static_cast<unsigned long>(flags))
TRACE_CLASS(writeback_dirty_inode_template, "writeback", (struct inode * inode, int flags),
	    WRITEBACK_DIRTY_INODE_FIELDS, "bdi %s: ino=%lu state=%s flags=%s", REC->name, (unsigned long)REC->ino,
	    __print_flags(REC->state, "|", { 1, "I_DIRTY_SYNC" }, { 2, "I_DIRTY_DATASYNC" }, { 4, "I_DIRTY_PAGES" },
			  { 8, "I_NEW" }, { 16, "I_WILL_FREE" }, { 32, "I_FREEING" }, { 64, "I_CLEAR" },
			  { 128, "I_SYNC" }, { 2048, "I_DIRTY_TIME" }, { 256, "I_REFERENCED" },
			  { 131072, "I_QUEUED_FOR_IO" }),
	    __print_flags(REC->flags, "|", { 1, "I_DIRTY_SYNC" }, { 2, "I_DIRTY_DATASYNC" }, { 4, "I_DIRTY_PAGES" },
			  { 8, "I_NEW" }, { 16, "I_WILL_FREE" }, { 32, "I_FREEING" }, { 64, "I_CLEAR" },
			  { 128, "I_SYNC" }, { 2048, "I_DIRTY_TIME" }, { 256, "I_REFERENCED" },
			  { 131072, "I_QUEUED_FOR_IO" }));
TRACE_EVENT_OF(writeback_dirty_inode_template, writeback_mark_inode_dirty);
TRACE_EVENT_OF(writeback_dirty_inode_template, writeback_dirty_inode_start);
TRACE_EVENT_OF(writeback_dirty_inode_template, writeback_dirty_inode);

#define WRITEBACK_WRITE_INODE_FIELDS(F)                                                                 \
	F(chars, 32, name, bdi_dev_name(inode_to_bdi(inode)))                                            \
	F(field, "ino_t", unsigned long, ino, inode->i_ino)                                              \
	F(field, "int", int, sync_mode, int(wbc->sync_mode))                                             \
	F(field, "ino_t", unsigned long, cgroup_ino, root_cgroup_ino)
TRACE_CLASS(writeback_write_inode_template, "writeback", (struct inode * inode, struct writeback_control *wbc),
	    WRITEBACK_WRITE_INODE_FIELDS, "bdi %s: ino=%lu sync_mode=%d cgroup_ino=%lu", REC->name,
	    (unsigned long)REC->ino, REC->sync_mode, (unsigned long)REC->cgroup_ino);
TRACE_EVENT_OF(writeback_write_inode_template, writeback_write_inode_start);
TRACE_EVENT_OF(writeback_write_inode_template, writeback_write_inode);

// The age in milliseconds from the expiry limit to now.
#define WRITEBACK_QUEUE_IO_FIELDS(F)                                                                    \
	F(chars, 32, name, bdi_dev_name(wb->bdi))                                                        \
	F(field, "unsigned long", unsigned long, older, dirtied_before)                                  \
	F(field, "long", long, age, long(jiffies_to_msecs(jiffies - dirtied_before)))                                  \
	F(field, "int", int, moved, moved)                                                               \
	F(field, "int", int, reason, int(work->reason))                                                  \
	F(field, "ino_t", unsigned long, cgroup_ino, root_cgroup_ino)
TRACE_CLASS(writeback_queue_io, "writeback",
	    (struct bdi_writeback * wb, struct wb_writeback_work *work, unsigned long dirtied_before, int moved),
	    WRITEBACK_QUEUE_IO_FIELDS, "bdi %s: older=%lu age=%ld enqueue=%d reason=%s cgroup_ino=%lu", REC->name,
	    REC->older, REC->age, REC->moved,
	    __print_symbolic(REC->reason, { 0, "background" }, { 1, "vmscan" }, { 2, "sync" }, { 3, "periodic" },
			     { 4, "laptop_timer" }, { 5, "fs_free_space" }, { 6, "forker_thread" }),
	    (unsigned long)REC->cgroup_ino);
TRACE_EVENT_OF(writeback_queue_io, writeback_queue_io);

#define WRITEBACK_SINGLE_INODE_FIELDS(F)                                                                \
	F(chars, 32, name, bdi_dev_name(inode_to_bdi(inode)))                                            \
	F(field, "ino_t", unsigned long, ino, inode->i_ino)                                              \
	F(field, "unsigned long", unsigned long, state, inode->i_state)                                  \
	F(field, "unsigned long", unsigned long, dirtied_when, inode->dirtied_when)                      \
	F(field, "unsigned long", unsigned long, writeback_index, inode->i_mapping->writeback_index)     \
	F(field, "long", long, nr_to_write, long(nr_to_write))                                           \
	F(field, "unsigned long", unsigned long, wrote, nr_to_write - (unsigned long)wbc->nr_to_write)   \
	F(field, "ino_t", unsigned long, cgroup_ino, root_cgroup_ino)
TRACE_CLASS(writeback_single_inode_template, "writeback",
	    (struct inode * inode, struct writeback_control *wbc, unsigned long nr_to_write),
	    WRITEBACK_SINGLE_INODE_FIELDS,
	    "bdi %s: ino=%lu state=%s dirtied_when=%lu age=%lu index=%lu to_write=%ld wrote=%lu cgroup_ino=%lu",
	    REC->name, (unsigned long)REC->ino,
	    __print_flags(REC->state, "|", { 1, "I_DIRTY_SYNC" }, { 2, "I_DIRTY_DATASYNC" }, { 4, "I_DIRTY_PAGES" },
			  { 8, "I_NEW" }, { 16, "I_WILL_FREE" }, { 32, "I_FREEING" }, { 64, "I_CLEAR" },
			  { 128, "I_SYNC" }, { 2048, "I_DIRTY_TIME" }, { 256, "I_REFERENCED" },
			  { 131072, "I_QUEUED_FOR_IO" }),
	    REC->dirtied_when, (jiffies - REC->dirtied_when) / 250, REC->writeback_index, REC->nr_to_write,
	    REC->wrote, (unsigned long)REC->cgroup_ino);
TRACE_EVENT_OF(writeback_single_inode_template, writeback_single_inode_start);
TRACE_EVENT_OF(writeback_single_inode_template, writeback_single_inode);

#define WRITEBACK_INODE_FIELDS(F)                                                                       \
	F(field, "dev_t", dev_t, dev, inode->i_sb ? inode->i_sb->s_dev : 0)                              \
	F(field, "ino_t", unsigned long, ino, inode->i_ino)                                              \
	F(field, "unsigned long", unsigned long, state, inode->i_state)                                  \
	F(field, "__u16", u16, mode, u16(inode->i_mode))                                                 \
	F(field, "unsigned long", unsigned long, dirtied_when, inode->dirtied_when)
TRACE_CLASS(writeback_inode_template, "writeback", (struct inode * inode), WRITEBACK_INODE_FIELDS,
	    "dev %d,%d ino %lu dirtied %lu state %s mode 0%o", ((unsigned int)((REC->dev) >> 20)),
	    ((unsigned int)((REC->dev) & ((1U << 20) - 1))), (unsigned long)REC->ino, REC->dirtied_when,
	    __print_flags(REC->state, "|", { 1, "I_DIRTY_SYNC" }, { 2, "I_DIRTY_DATASYNC" }, { 4, "I_DIRTY_PAGES" },
			  { 8, "I_NEW" }, { 16, "I_WILL_FREE" }, { 32, "I_FREEING" }, { 64, "I_CLEAR" },
			  { 128, "I_SYNC" }, { 2048, "I_DIRTY_TIME" }, { 256, "I_REFERENCED" },
			  { 131072, "I_QUEUED_FOR_IO" }),
	    REC->mode);
TRACE_EVENT_OF(writeback_inode_template, writeback_lazytime);
TRACE_EVENT_OF(writeback_inode_template, writeback_lazytime_iput);
TRACE_EVENT_OF(writeback_inode_template, writeback_dirty_inode_enqueue);
TRACE_EVENT_OF(writeback_inode_template, sb_mark_inode_writeback);
TRACE_EVENT_OF(writeback_inode_template, sb_clear_inode_writeback);
// clang-format on
