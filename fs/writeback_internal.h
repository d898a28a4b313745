// The steps of dirty-inode tracking that writeback passes share: moving
// inodes between a device's lists, picking the expired ones for a pass,
// writing one inode and placing it again afterwards.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/atomic.h>
#include <ovrin/list.h>
#include <ovrin/types.h>
#include <ovrin/writeback.h>

struct bdi_writeback;
struct inode;
struct list_head;
struct writeback_control;

struct super_block;
struct wait_queue_head;

// Requests waited for together: the waiter's own count plus one per
// queued request; the last to finish wakes the device's wb_waitq.
struct wb_completion {
	atomic_t cnt;
	struct wait_queue_head *waitq;
};

// One flusher request: on its issuer's stack, or freed when done
// (auto_free).
struct wb_writeback_work {
	long nr_pages;
	struct super_block *sb;
	enum writeback_sync_modes sync_mode;
	unsigned tagged_writepages : 1;
	unsigned for_kupdate : 1;
	unsigned range_cyclic : 1;
	unsigned for_background : 1;
	unsigned for_sync : 1;
	unsigned auto_free : 1;
	enum wb_reason reason;
	struct list_head list;
	struct wb_completion *done;
};

__BEGIN_DECLS
// Under wb->list_lock: moves the inode to the head of head; true when
// the writeback newly has dirty I/O.
bool inode_io_list_move_locked(struct inode *inode, struct bdi_writeback *wb, struct list_head *head);
bool wb_io_lists_populated(struct bdi_writeback *wb);
void wb_io_lists_depopulated(struct bdi_writeback *wb);
void inode_io_list_del_locked(struct inode *inode, struct bdi_writeback *wb);
void redirty_tail_locked(struct inode *inode, struct bdi_writeback *wb);
void redirty_tail(struct inode *inode, struct bdi_writeback *wb);
void requeue_io(struct inode *inode, struct bdi_writeback *wb);
// Moves the inodes dirtied at or before dirtied_before (or in the future)
// from the tail of delaying to dispatch, grouped by superblock; how many.
int move_expired_inodes(struct list_head *delaying, struct list_head *dispatch, unsigned long dirtied_before);
// Under wb->list_lock: fills b_io for a pass.
void queue_io(struct bdi_writeback *wb, struct wb_writeback_work *work, unsigned long dirtied_before);
int __writeback_single_inode(struct inode *inode, struct writeback_control *wbc);
int writeback_single_inode(struct inode *inode, struct writeback_control *wbc);
// Under the inode's lock, after a flusher wrote it.
void requeue_inode(struct inode *inode, struct bdi_writeback *wb, struct writeback_control *wbc);
// Entered with the inode's lock, which it drops: sleeps once while
// I_SYNC is set.
void inode_sleep_on_writeback(struct inode *inode);
void wakeup_dirtytime_writeback(struct work_struct *work);
void inode_sync_complete(struct inode *inode);

// The flusher's steps.  Queueing counts the request into its completion
// (or finishes it at once when the writeback is not registered);
// finishing counts it down; the waiter drops its own count and sleeps
// until the count is 0.
void wb_queue_work(struct bdi_writeback *wb, struct wb_writeback_work *work);
void finish_writeback_work(struct bdi_writeback *wb, struct wb_writeback_work *work);
void wb_wait_for_completion(struct wb_completion *done);
// One flusher cycle: queued requests, then write-everything, periodic and
// background passes; pages written.
long wb_do_writeback(struct bdi_writeback *wb);
// One request's passes: pages written.
long wb_writeback(struct bdi_writeback *wb, struct wb_writeback_work *work);
// Under wb->list_lock: writes inodes from b_io, all superblocks or one;
// pages written plus inodes cleaned.
long __writeback_inodes_wb(struct bdi_writeback *wb, struct wb_writeback_work *work);
long writeback_sb_inodes(struct super_block *sb, struct bdi_writeback *wb, struct wb_writeback_work *work);
// The pages one inode write may take.
long writeback_chunk_size(struct bdi_writeback *wb, struct wb_writeback_work *work);
__END_DECLS
