// The multi-queue debugfs views: one file of a queue's, a hardware
// queue's, a software context's or a QoS policy's directory.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct seq_file;
struct seq_operations;
struct request;
struct list_head;

struct blk_mq_debugfs_attr {
	const char *name;
	umode_t mode;
	int (*show)(void *data, struct seq_file *m);
	ssize_t (*write)(void *data, user_ptr<const char> buf, size_t count, loff_t *ppos);
	const struct seq_operations *seq_ops;
};

__BEGIN_DECLS
int __blk_mq_debugfs_rq_show(struct seq_file *m, struct request *rq);
int blk_mq_debugfs_rq_show(struct seq_file *m, void *v);
__END_DECLS
