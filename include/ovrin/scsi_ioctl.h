// SCSI commands sent through a block device: the pass-through part of a
// request, the command filter that decides what an unprivileged caller may
// send, and the ioctls that carry commands in.
#pragma once

#include <ovrin/blk-mq.h>
#include <ovrin/compiler.h>
#include <ovrin/jiffies.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <uapi/ovrin/scsi_pt.h>

struct block_device;
struct gendisk;
struct request;
struct request_queue;

#define BLK_MAX_CDB 16

// At the start of the driver data of every request on a queue that takes
// pass-through commands.
struct scsi_request {
	unsigned char __cmd[BLK_MAX_CDB];
	unsigned char *cmd;
	unsigned short cmd_len;
	int result; // status, message, host and driver bytes, low to high
	unsigned int sense_len;
	unsigned int resid_len;
	int retries;
	void *sense;
};

struct blk_cmd_filter {
	unsigned long read_ok[256 / (8 * sizeof(unsigned long))];
	unsigned long write_ok[256 / (8 * sizeof(unsigned long))];
};

// The default pass-through timeout and the least a caller may ask for.
#define BLK_DEFAULT_SG_TIMEOUT (60 * HZ)
#define BLK_MIN_SG_TIMEOUT (7 * HZ)

inline struct scsi_request *scsi_req(struct request *rq)
{
	return static_cast<struct scsi_request *>(blk_mq_rq_to_pdu(rq));
}

__BEGIN_DECLS
extern const struct blk_cmd_filter blk_default_cmd_filter;
extern const unsigned char scsi_command_size_tbl[8];

void scsi_req_init(struct scsi_request *req);
// Frees a CDB that did not fit the inline buffer.
void scsi_req_free_cmd(struct scsi_request *req);
int blk_verify_command(unsigned char *cmd, unsigned mode);
int scsi_verify_blk_ioctl(struct block_device *bd, unsigned int cmd);
int scsi_cmd_ioctl(struct request_queue *q, struct gendisk *bd_disk, unsigned mode, unsigned int cmd,
		   user_ptr<void> arg);
int scsi_cmd_blk_ioctl(struct block_device *bd, unsigned mode, unsigned int cmd, user_ptr<void> arg);
int sg_scsi_ioctl(struct request_queue *q, struct gendisk *disk, unsigned mode,
		  user_ptr<struct scsi_ioctl_command> sic);
int get_sg_io_hdr(struct sg_io_hdr *hdr, user_ptr<const void> argp);
int put_sg_io_hdr(const struct sg_io_hdr *hdr, user_ptr<void> argp);
__END_DECLS
