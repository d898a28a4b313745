// What the mqueue file system and the queue calls share: a queue's inode
// with its messages, sleepers and notification registration.
#pragma once

#include <ovrin/fs.h>
#include <ovrin/list.h>
#include <ovrin/rbtree.h>
#include <ovrin/signal.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>
#include <uapi/ovrin/mqueue.h>

struct msg_msg;
struct pid;
struct sk_buff;
struct sock;
struct task_struct;
struct user_namespace;
struct user_struct;

// One priority level of a queue: its messages, oldest first.
struct posix_msg_tree_node {
	struct rb_node rb_node;
	struct list_head msg_list;
	int priority;
};

// A sender (e_wait_q[0]) or receiver (e_wait_q[1]) asleep on a queue; it
// lives on the sleeper's stack.  The lists run from the least to the most
// important task: the last one is served next.
struct ext_wait_queue {
	struct task_struct *task;
	struct list_head list;
	// The sender's message, or the one handed to a receiver.
	struct msg_msg *msg;
	// MQ_SLEEPER_WAITING, then MQ_SLEEPER_SERVED once a waker took it off
	// its list (set after the waker's task reference, before the wake-up).
	int state;
};

#define MQ_SLEEPER_WAITING 0
#define MQ_SLEEPER_SERVED 1
#define MQ_SENDER 0
#define MQ_RECEIVER 1

// lock guards every member but vfs_inode's own and wait_q (its own lock).
struct mqueue_inode_info {
	spinlock_t lock;
	struct inode vfs_inode;
	wait_queue_head_t wait_q;
	// Priority nodes, lower priorities on the left; the rightmost node
	// holds the next message to receive.
	struct rb_root msg_tree;
	struct rb_node *msg_tree_rightmost;
	// One spare node, so that most insertions allocate nothing.
	struct posix_msg_tree_node *node_cache;
	// mq_maxmsg, mq_msgsize and mq_curmsgs; mq_flags stays 0.
	struct mq_attr attr;
	// The registration: kind, signal and value, the registrant's thread
	// group (null: nobody registered) and its exec counter then; for the
	// netlink kind the socket and the cookie to send.
	struct sigevent notify;
	struct pid *notify_owner;
	u64 notify_self_exec_id;
	struct sock *notify_sock;
	struct sk_buff *notify_cookie;
	// The user this queue's memory is charged to, once charged.
	struct user_struct *user;
	struct ext_wait_queue e_wait_q[2];
	// Bytes of text queued.
	unsigned long qsize;
};

inline struct mqueue_inode_info *MQUEUE_I(struct inode *inode)
{
	return container_of(inode, struct mqueue_inode_info, vfs_inode);
}

__BEGIN_DECLS
extern const struct file_operations mqueue_file_operations;
// Makes the queue file a new name in an mqueue root: attr (a struct
// mq_attr or null for the namespace's defaults) sets its size; 0 or -errno.
int mqueue_create_attr(struct dentry *dentry, umode_t mode, void *attr);
// Takes the oldest message of the highest priority off the queue, or
// null when it is empty; under the queue's lock.
struct msg_msg *msg_get(struct mqueue_inode_info *info);
// Drops the registration (telling a netlink registrant so); under the
// queue's lock.
void remove_notification(struct mqueue_inode_info *info);
// The memory a queue of these sizes charges to its user.
unsigned long mq_charge(long maxmsg, long msgsize);
__END_DECLS
