// The steps of dirty-inode tracking that writeback passes share: moving
// inodes between a device's lists, picking the expired ones for a pass,
// writing one inode and placing it again afterwards.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct bdi_writeback;
struct inode;
struct list_head;
struct writeback_control;

// What a pass was asked to do (only what queueing looks at so far).
struct wb_writeback_work {
	unsigned for_sync : 1;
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
__END_DECLS
