// The inode side of the writeback trace events ("writeback" system): an
// inode marked dirty and handed to its file system, written (its pages
// and its metadata), queued for a pass, its lazily kept times written,
// and put on or taken off its superblock's list of inodes under
// writeback.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#pragma once

#include <ovrin/tracepoint.h>

struct bdi_writeback;
struct inode;
struct wb_writeback_work;
struct writeback_control;

DECLARE_TRACE_EVENT(writeback_mark_inode_dirty, (struct inode * inode, int flags), (inode, flags))
DECLARE_TRACE_EVENT(writeback_dirty_inode_start, (struct inode * inode, int flags), (inode, flags))
DECLARE_TRACE_EVENT(writeback_dirty_inode, (struct inode * inode, int flags), (inode, flags))
DECLARE_TRACE_EVENT(writeback_write_inode_start, (struct inode * inode, struct writeback_control *wbc),
		    (inode, wbc))
DECLARE_TRACE_EVENT(writeback_write_inode, (struct inode * inode, struct writeback_control *wbc), (inode, wbc))
DECLARE_TRACE_EVENT(writeback_queue_io,
		    (struct bdi_writeback * wb, struct wb_writeback_work *work, unsigned long dirtied_before,
		     int moved),
		    (wb, work, dirtied_before, moved))
// nr_to_write is the control's count when the inode's write began.
DECLARE_TRACE_EVENT(writeback_single_inode_start,
		    (struct inode * inode, struct writeback_control *wbc, unsigned long nr_to_write),
		    (inode, wbc, nr_to_write))
DECLARE_TRACE_EVENT(writeback_single_inode,
		    (struct inode * inode, struct writeback_control *wbc, unsigned long nr_to_write),
		    (inode, wbc, nr_to_write))
DECLARE_TRACE_EVENT(writeback_lazytime, (struct inode * inode), (inode))
DECLARE_TRACE_EVENT(writeback_lazytime_iput, (struct inode * inode), (inode))
DECLARE_TRACE_EVENT(writeback_dirty_inode_enqueue, (struct inode * inode), (inode))
DECLARE_TRACE_EVENT(sb_mark_inode_writeback, (struct inode * inode), (inode))
DECLARE_TRACE_EVENT(sb_clear_inode_writeback, (struct inode * inode), (inode))
// clang-format on
