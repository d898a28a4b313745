// The bsg transport library: a private request queue for a transport
// object (a host adapter's port, say) whose requests reach the driver as
// jobs, with a 96-byte reply buffer each.
#pragma once

#include <ovrin/blk-mq.h>
#include <ovrin/compiler.h>
#include <ovrin/kref.h>

struct bsg_job;
struct device;
struct request;
struct request_queue;
struct scatterlist;

typedef int(bsg_job_fn)(struct bsg_job *job);
typedef enum blk_eh_timer_return(bsg_timeout_fn)(struct request *rq);

#define BSG_REPLY_BYTES 96

struct bsg_buffer {
	unsigned int payload_len;
	int sg_cnt;
	struct scatterlist *sg_list;
};

struct bsg_job {
	struct device *dev;
	struct kref kref;
	unsigned int timeout;
	void *request;
	void *reply;
	unsigned int request_len;
	unsigned int reply_len;
	struct bsg_buffer request_payload;
	struct bsg_buffer reply_payload;
	int result;
	unsigned int reply_payload_rcv_len;
	struct request *bidi_rq;
	struct bio *bidi_bio;
	void *dd_data;
};

__BEGIN_DECLS
struct request_queue *bsg_setup_queue(struct device *dev, const char *name, bsg_job_fn *job_fn, bsg_timeout_fn *timeout,
				      int size);
void bsg_remove_queue(struct request_queue *q);
void bsg_job_done(struct bsg_job *job, int result, unsigned int reply_payload_rcv_len);
int bsg_job_get(struct bsg_job *job);
void bsg_job_put(struct bsg_job *job);
__END_DECLS
