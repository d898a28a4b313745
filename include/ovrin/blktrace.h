// Block I/O tracing: one trace per request queue, recording each stage a
// request or bio passes through as a fixed binary record, into relay files
// in debugfs or, with the "blk" tracer, into the trace buffer.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/trace_events.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <uapi/ovrin/blktrace_api.h>

struct block_device;
struct blkcg;
struct dentry;
struct device;
struct rchan;
struct request;
struct request_queue;
struct seq_file;
struct trace_array;
struct trace_event;
struct trace_iterator;
struct tracer_flags;

enum blktrace_state {
	Blktrace_setup = 1,
	Blktrace_running,
	Blktrace_stopped,
};

#define BLK_TN_MAX_MSG 128

// Read by the recording hooks under RCU; changed under the queue's
// debugfs_mutex (running_list under running_trace_lock).
struct blk_trace {
	int trace_state; // 0: made through sysfs, no relay channel
	struct rchan *rchan;
	unsigned long sequence; // this CPU's records so far
	char msg_data[BLK_TN_MAX_MSG];
	u16 act_mask;
	u64 start_lba;
	u64 end_lba;
	u32 pid;
	u32 dev;
	struct dentry *dir; // made for this trace, else null
	struct dentry *dropped_file;
	struct dentry *msg_file;
	struct list_head running_list;
	atomic_t dropped;
};

__BEGIN_DECLS
int blk_trace_setup(struct request_queue *q, char *name, dev_t dev, struct block_device *bdev, user_ptr<char> arg);
int blk_trace_startstop(struct request_queue *q, int start);
int blk_trace_remove(struct request_queue *q);
// A queue going away: its trace stopped and removed.
void blk_trace_shutdown(struct request_queue *q);
void blk_add_driver_data(struct request *rq, void *data, size_t len);
__printf(3, 4) void __trace_note_message(struct blk_trace *bt, struct blkcg *blkcg, const char *fmt, ...);
// A text note in the queue's block trace, when one is active and records
// notes: the block layer's own messages, with the group they are about
// (or none).
#define blk_add_cgroup_trace_msg(q, cg, fmt, ...)                                      \
	do {                                                                           \
		struct blk_trace *bt_ = READ_ONCE((q)->blk_trace);                     \
		if (unlikely(bt_) && (bt_->act_mask & BLK_TC_NOTIFY))                  \
			__trace_note_message(bt_, cg, fmt __VA_OPT__(, ) __VA_ARGS__); \
	} while (0)
#define blk_add_trace_msg(q, fmt, ...) blk_add_cgroup_trace_msg(q, nullptr, fmt __VA_OPT__(, ) __VA_ARGS__)
// The "trace" attributes of a disk's directory.
int blk_trace_init_sysfs(struct device *dev);
void blk_trace_remove_sysfs(struct device *dev);

// The "blk" tracer: on while it is the current, started tracer of blk_tr;
// its options ("blk_classic" 0x1, "blk_cgroup" 0x2, "blk_cgname" 0x4) and
// its output of TRACE_BLK entries.
enum {
	TRACE_BLK_OPT_CLASSIC = 0x1,
	TRACE_BLK_OPT_CGROUP = 0x2,
	TRACE_BLK_OPT_CGNAME = 0x4,
};
extern bool blk_tracer_enabled;
extern struct tracer_flags blk_tracer_flags;
enum print_line_t blk_trace_event_print(struct trace_iterator *iter, int flags, struct trace_event *event);
enum print_line_t blk_trace_event_print_binary(struct trace_iterator *iter, int flags, struct trace_event *event);
void blk_tracer_print_header(struct seq_file *m);
enum print_line_t blk_tracer_print_line(struct trace_iterator *iter);
int blk_tracer_set_flag(struct trace_array *tr, u32 old_flags, u32 bit, int set);
extern struct trace_array *blk_tr;
extern unsigned int blktrace_seq;
__END_DECLS
