// bsg: a character device per request queue (/dev/bsg/NAME) through which
// a program sends one command at a time with a version-4 header.  SCSI
// device queues and the transport library's queues register with their own
// operations.
#pragma once

#include <ovrin/blkdev.h>
#include <ovrin/compiler.h>
#include <uapi/ovrin/scsi_pt.h>

struct device;
struct request;
struct request_queue;

#define BSG_MAX_DEVS 32768

struct bsg_ops {
	int (*check_proto)(struct sg_io_v4 *hdr);
	int (*fill_hdr)(struct request *rq, struct sg_io_v4 *hdr, unsigned mode);
	int (*complete_rq)(struct request *rq, struct sg_io_v4 *hdr);
	void (*free_rq)(struct request *rq);
};

__BEGIN_DECLS
// -ENODEV when the driver is absent (its start-up failed or never ran).
int bsg_register_queue(struct request_queue *q, struct device *parent, const char *name, const struct bsg_ops *ops);
int bsg_scsi_register_queue(struct request_queue *q, struct device *parent);
void bsg_unregister_queue(struct request_queue *q);
// Boot: the class, the numbers and the character device ("device" level).
int bsg_init(void);
__END_DECLS
