// SCSI commands from user space through a block device whose driver takes
// pass-through requests: SG_IO's version-3 header, the older send-command
// record, the optical drives' packet command and tray commands, and the
// compatibility queries.  Unprivileged callers may send only the opcodes the
// command filter lists for their open mode.
#include <ovrin/scsi_ioctl.h>

#include <ovrin/blk-map.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fs.h>
#include <ovrin/genhd.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>

namespace {

constexpr unsigned char READ_OK[] = {
	0x00, 0x03, 0x08, 0x12, 0x1a, 0x1b, 0x1c, 0x23, 0x25, 0x28, 0x2b, 0x2f, 0x37, 0x3c, 0x3e,
	0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x4a, 0x4b, 0x4d, 0x4e, 0x51, 0x52, 0x5a, 0x5c,
	0x88, 0x8f, 0x95, 0x9e, 0xa0, 0xa3, 0xa4, 0xa8, 0xac, 0xad, 0xb9, 0xba, 0xbc, 0xbe,
};
constexpr unsigned char WRITE_OK[] = {
	0x04, 0x0a, 0x0d, 0x15, 0x19, 0x1e, 0x2a, 0x2e, 0x35, 0x3f, 0x41, 0x4c, 0x53, 0x54, 0x55, 0x58,
	0x5b, 0x5d, 0x8a, 0x93, 0x94, 0xa1, 0xa2, 0xa3, 0xa6, 0xa7, 0xaa, 0xae, 0xb6, 0xbb, 0xbf, 0xea,
};
static_assert(sizeof READ_OK == 44 && sizeof WRITE_OK == 32);

constexpr unsigned BITS_PER_WORD = 8 * sizeof(unsigned long);

constexpr struct blk_cmd_filter make_filter()
{
	struct blk_cmd_filter f = {};
	for (unsigned char op : READ_OK)
		f.read_ok[op / BITS_PER_WORD] |= 1UL << (op % BITS_PER_WORD);
	for (unsigned char op : WRITE_OK)
		f.write_ok[op / BITS_PER_WORD] |= 1UL << (op % BITS_PER_WORD);
	return f;
}

bool filter_has(const unsigned long *set, unsigned char op)
{
	return set[op / BITS_PER_WORD] & (1UL << (op % BITS_PER_WORD));
}

constexpr unsigned char FORMAT_UNIT = 0x04;
constexpr unsigned char SEND_DIAGNOSTIC = 0x1d;
constexpr unsigned char READ_DEFECT_DATA = 0x37;
constexpr unsigned char MOVE_MEDIUM = 0xa5;
constexpr unsigned char READ_ELEMENT_STATUS = 0xb8;
constexpr unsigned char START_STOP = 0x1b;

constexpr unsigned FORMAT_UNIT_TIMEOUT = 2 * 60 * 60 * HZ;
constexpr unsigned MOVE_MEDIUM_TIMEOUT = 5 * 60 * HZ;
constexpr unsigned READ_ELEMENT_STATUS_TIMEOUT = 5 * 60 * HZ;
constexpr unsigned READ_DEFECT_DATA_TIMEOUT = 60 * HZ;

constexpr int OMAX_SB_LEN = 16;
constexpr unsigned SCSI_SENSE_BUFFERSIZE = 96;
constexpr int DRIVER_ERROR = 0x04;

// The largest transfer the queue takes, as the reserved-size queries
// report it.
int max_sectors_bytes(struct request_queue *q)
{
	unsigned int max_sectors = ovrin::min<unsigned>(q->limits.max_sectors, 0x3fffff);
	return int(max_sectors << 9);
}

int put_int(user_ptr<void> arg, int v)
{
	return put_user(v, arg.cast<int>());
}

// The timeout a command runs with: the caller's, else the queue's, else
// the default, never below the minimum.
unsigned int pt_timeout(struct request_queue *q, unsigned int ms)
{
	unsigned long t = msecs_to_jiffies(ms);
	if (!t)
		t = q->sg_timeout;
	if (!t)
		t = BLK_DEFAULT_SG_TIMEOUT;
	if (t < BLK_MIN_SG_TIMEOUT)
		t = BLK_MIN_SG_TIMEOUT;
	return unsigned(t);
}

int sg_io(struct request_queue *q, struct gendisk *bd_disk, struct sg_io_hdr *hdr, unsigned mode)
{
	if (hdr->interface_id != 'S')
		return -EINVAL;
	if (u64(hdr->dxfer_len) > (u64(q->limits.max_hw_sectors) << 9))
		return -EIO;
	bool writing = false;
	if (hdr->dxfer_len) {
		switch (hdr->dxfer_direction) {
		case SG_DXFER_TO_DEV:
			writing = true;
			break;
		case SG_DXFER_FROM_DEV:
		case SG_DXFER_TO_FROM_DEV:
			break;
		default:
			return -EINVAL;
		}
	}
	struct request *rq = blk_get_request(q, writing ? REQ_OP_SCSI_OUT : REQ_OP_SCSI_IN, 0);
	if (IS_ERR(rq))
		return int(PTR_ERR(rq));
	struct scsi_request *req = scsi_req(rq);
	unsigned char sense[SCSI_SENSE_BUFFERSIZE];
	struct bio *bio = nullptr;
	unsigned long start;
	int ret;

	if (hdr->cmd_len > BLK_MAX_CDB) {
		req->cmd = static_cast<unsigned char *>(kzalloc(hdr->cmd_len, GFP_KERNEL));
		if (!req->cmd) {
			req->cmd = req->__cmd;
			ret = -ENOMEM;
			goto out_put;
		}
	}
	ret = -EFAULT;
	if (copy_from_user(req->cmd, user_ptr<const void>(hdr->cmdp), hdr->cmd_len))
		goto out_free_cdb;
	ret = -EPERM;
	if (blk_verify_command(req->cmd, mode))
		goto out_free_cdb;
	req->cmd_len = hdr->cmd_len;
	rq->timeout = pt_timeout(q, hdr->timeout);

	if (hdr->iovec_count) {
		struct iovec *iov = nullptr;
		struct iov_iter i;
		ssize_t r = import_iovec(writing ? WRITE : READ, user_ptr<const struct iovec>(hdr->dxferp),
					 hdr->iovec_count, 0, &iov, &i);
		if (r < 0) {
			ret = int(r);
			goto out_free_cdb;
		}
		iov_iter_truncate(&i, hdr->dxfer_len);
		ret = blk_rq_map_user_iov(q, rq, nullptr, &i, GFP_KERNEL);
		kfree(iov);
	} else if (hdr->dxfer_len) {
		ret = blk_rq_map_user(q, rq, nullptr, user_ptr<void>(hdr->dxferp), hdr->dxfer_len, GFP_KERNEL);
	} else {
		ret = 0;
	}
	if (ret)
		goto out_free_cdb;
	req->retries = 0;
	req->sense = sense;
	req->sense_len = 0;

	bio = rq->bio;
	start = jiffies;
	blk_execute_rq(q, bd_disk, rq, hdr->flags & SG_FLAG_Q_AT_HEAD ? 1 : 0);
	hdr->duration = jiffies_to_msecs(jiffies - start);

	hdr->status = u8(req->result & 0xff);
	hdr->masked_status = u8((hdr->status >> 1) & 0x7f);
	hdr->msg_status = u8((req->result >> 8) & 0xff);
	hdr->host_status = u16((req->result >> 16) & 0xff);
	hdr->driver_status = u16((req->result >> 24) & 0xff);
	hdr->info = (hdr->masked_status || hdr->host_status || hdr->driver_status) ? SG_INFO_CHECK : 0;
	hdr->resid = int(req->resid_len);
	hdr->sb_len_wr = 0;
	ret = 0;
	if (req->sense_len && hdr->sbp) {
		unsigned len = ovrin::min<unsigned>(hdr->mx_sb_len, ovrin::min<unsigned>(req->sense_len, sizeof sense));
		if (copy_to_user(user_ptr<void>(hdr->sbp), sense, len))
			ret = -EFAULT;
		else
			hdr->sb_len_wr = u8(len);
	}
	{
		int r = blk_rq_unmap_user(bio);
		if (!ret)
			ret = r;
	}
out_free_cdb:
	scsi_req_free_cmd(req);
out_put:
	blk_put_request(rq);
	return ret;
}

int sg_io_ioctl(struct request_queue *q, struct gendisk *bd_disk, unsigned mode, user_ptr<void> arg)
{
	struct sg_io_hdr hdr;
	if (get_sg_io_hdr(&hdr, arg))
		return -EFAULT;
	int ret = sg_io(q, bd_disk, &hdr, mode);
	if (ret == -EFAULT)
		return ret;
	if (put_sg_io_hdr(&hdr, arg))
		return -EFAULT;
	return ret;
}

int cdrom_send_packet(struct request_queue *q, struct gendisk *bd_disk, unsigned mode, user_ptr<void> arg)
{
	struct cdrom_generic_command cgc;
	if (copy_from_user(&cgc, arg, sizeof cgc))
		return -EFAULT;
	unsigned long timeout = clock_t_to_jiffies(static_cast<unsigned long>(cgc.timeout));
	struct sg_io_hdr hdr = {};
	hdr.interface_id = 'S';
	hdr.cmd_len = 12;
	hdr.dxfer_len = cgc.buflen;
	hdr.dxferp = cgc.buffer;
	if (cgc.sense) {
		hdr.sbp = cgc.sense;
		hdr.mx_sb_len = 64;
	}
	hdr.timeout = jiffies_to_msecs(timeout);
	hdr.cmdp = u32(arg.addr());
	switch (cgc.data_direction) {
	case CGC_DATA_UNKNOWN:
		hdr.dxfer_direction = SG_DXFER_UNKNOWN;
		break;
	case CGC_DATA_WRITE:
		hdr.dxfer_direction = SG_DXFER_TO_DEV;
		break;
	case CGC_DATA_READ:
		hdr.dxfer_direction = SG_DXFER_FROM_DEV;
		break;
	case CGC_DATA_NONE:
		hdr.dxfer_direction = SG_DXFER_NONE;
		break;
	default:
		return -EINVAL;
	}
	int err = sg_io(q, bd_disk, &hdr, mode);
	if (err == -EFAULT)
		return err;
	if (hdr.status)
		return -EIO;
	cgc.stat = err;
	cgc.buflen = u32(hdr.resid);
	if (copy_to_user(arg, &cgc, sizeof cgc))
		return -EFAULT;
	return err;
}

int send_start_stop(struct request_queue *q, struct gendisk *bd_disk, unsigned char data)
{
	struct request *rq = blk_get_request(q, REQ_OP_SCSI_OUT, 0);
	if (IS_ERR(rq))
		return int(PTR_ERR(rq));
	struct scsi_request *req = scsi_req(rq);
	rq->timeout = BLK_DEFAULT_SG_TIMEOUT;
	req->cmd[0] = START_STOP;
	req->cmd[4] = data;
	req->cmd_len = 6;
	blk_execute_rq(q, bd_disk, rq, 0);
	int err = req->result ? -EIO : 0;
	blk_put_request(rq);
	return err;
}

} // namespace

extern "C" {

// Which opcodes an unprivileged caller may send, by open mode; fixed at
// build time.
constinit const struct blk_cmd_filter blk_default_cmd_filter = make_filter();
EXPORT_SYMBOL(blk_default_cmd_filter);

const unsigned char scsi_command_size_tbl[8] = {6, 10, 10, 12, 16, 12, 10, 10};
EXPORT_SYMBOL(scsi_command_size_tbl);

void scsi_req_init(struct scsi_request *req)
{
	memset(req->__cmd, 0, sizeof(req->__cmd));
	req->cmd = req->__cmd;
	req->cmd_len = BLK_MAX_CDB;
	req->sense_len = 0;
}
EXPORT_SYMBOL(scsi_req_init);

void scsi_req_free_cmd(struct scsi_request *req)
{
	if (req->cmd != req->__cmd)
		kfree(req->cmd);
	req->cmd = req->__cmd;
}
EXPORT_SYMBOL(scsi_req_free_cmd);

int blk_verify_command(unsigned char *cmd, unsigned mode)
{
	if (capable(CAP_SYS_RAWIO))
		return 0;
	if (filter_has(blk_default_cmd_filter.read_ok, cmd[0]))
		return 0;
	if (filter_has(blk_default_cmd_filter.write_ok, cmd[0]) && (mode & FMODE_WRITE))
		return 0;
	return -EPERM;
}
EXPORT_SYMBOL(blk_verify_command);

int get_sg_io_hdr(struct sg_io_hdr *hdr, user_ptr<const void> argp)
{
	return copy_from_user(hdr, argp, sizeof(*hdr)) ? -EFAULT : 0;
}
EXPORT_SYMBOL(get_sg_io_hdr);

int put_sg_io_hdr(const struct sg_io_hdr *hdr, user_ptr<void> argp)
{
	return copy_to_user(argp, hdr, sizeof(*hdr)) ? -EFAULT : 0;
}
EXPORT_SYMBOL(put_sg_io_hdr);

int sg_scsi_ioctl(struct request_queue *q, struct gendisk *disk, unsigned mode, user_ptr<struct scsi_ioctl_command> sic)
{
	if (!sic)
		return -EINVAL;
	unsigned inlen, outlen;
	if (get_user(inlen, user_member(sic, inlen)) || get_user(outlen, user_member(sic, outlen)))
		return -EFAULT;
	if (inlen > PAGE_SIZE || outlen > PAGE_SIZE)
		return -EINVAL;
	user_ptr<u8> sic_data = sic.cast<u8>() + sizeof(struct scsi_ioctl_command);
	unsigned char opcode;
	if (get_user(opcode, sic_data))
		return -EFAULT;
	unsigned bytes = ovrin::max(inlen, outlen);
	char *buffer = nullptr;
	if (bytes) {
		buffer = static_cast<char *>(kzalloc(bytes, q->bounce_gfp | GFP_USER | __GFP_NOWARN));
		if (!buffer)
			return -ENOMEM;
	}
	struct request *rq = blk_get_request(q, inlen ? REQ_OP_SCSI_OUT : REQ_OP_SCSI_IN, 0);
	if (IS_ERR(rq)) {
		kfree(buffer);
		return int(PTR_ERR(rq));
	}
	struct scsi_request *req = scsi_req(rq);
	unsigned char sense[SCSI_SENSE_BUFFERSIZE];
	unsigned cmdlen = scsi_command_size_tbl[(opcode >> 5) & 7];
	req->cmd_len = static_cast<unsigned short>(cmdlen);
	int err = -EFAULT;
	if (copy_from_user(req->cmd, sic_data, cmdlen))
		goto error;
	if (inlen && copy_from_user(buffer, sic_data + cmdlen, inlen))
		goto error;
	err = blk_verify_command(req->cmd, mode);
	if (err)
		goto error;
	req->retries = 5;
	rq->timeout = BLK_DEFAULT_SG_TIMEOUT;
	switch (opcode) {
	case SEND_DIAGNOSTIC:
	case FORMAT_UNIT:
		rq->timeout = FORMAT_UNIT_TIMEOUT;
		req->retries = 1;
		break;
	case MOVE_MEDIUM:
		rq->timeout = MOVE_MEDIUM_TIMEOUT;
		break;
	case READ_ELEMENT_STATUS:
		rq->timeout = READ_ELEMENT_STATUS_TIMEOUT;
		break;
	case READ_DEFECT_DATA:
		rq->timeout = READ_DEFECT_DATA_TIMEOUT;
		req->retries = 1;
		break;
	default:
		break;
	}
	if (bytes && blk_rq_map_kern(q, rq, buffer, bytes, GFP_NOIO)) {
		err = DRIVER_ERROR << 24;
		goto error;
	}
	req->sense = sense;
	req->sense_len = 0;
	blk_execute_rq(q, disk, rq, 0);
	err = req->result & 0xff;
	if (err) {
		if (req->sense_len && req->sense) {
			unsigned n = ovrin::min<unsigned>(OMAX_SB_LEN, req->sense_len);
			if (copy_to_user(sic_data, sense, n))
				err = -EFAULT;
		}
	} else if (copy_to_user(sic_data, buffer, outlen)) {
		err = -EFAULT;
	}
error:
	blk_put_request(rq);
	kfree(buffer);
	return err;
}
EXPORT_SYMBOL_GPL(sg_scsi_ioctl);

int scsi_cmd_ioctl(struct request_queue *q, struct gendisk *bd_disk, unsigned mode, unsigned int cmd,
		   user_ptr<void> arg)
{
	if (!q)
		return -ENXIO;
	int v;
	switch (cmd) {
	case SG_IO:
		return sg_io_ioctl(q, bd_disk, mode, arg);
	case SCSI_IOCTL_SEND_COMMAND:
		pr_warn("program %s is using a deprecated SCSI ioctl, please convert it to SG_IO\n", current->comm);
		if (!arg)
			return -EINVAL;
		return sg_scsi_ioctl(q, bd_disk, mode, arg.cast<struct scsi_ioctl_command>());
	case PT_IOC_CD_SEND_PACKET:
		return cdrom_send_packet(q, bd_disk, mode, arg);
	case PT_IOC_CD_EJECT:
		return send_start_stop(q, bd_disk, 0x02);
	case PT_IOC_CD_CLOSE_TRAY:
		return send_start_stop(q, bd_disk, 0x03);
	case PT_IOC_GET_VERSION:
		return put_int(arg, 30527);
	case PT_IOC_SET_TIMEOUT:
		if (get_user(v, arg.cast<int>()))
			return -EFAULT;
		q->sg_timeout = unsigned(clock_t_to_jiffies(static_cast<unsigned long>(v)));
		return 0;
	case PT_IOC_GET_TIMEOUT:
		return int(jiffies_to_clock_t(q->sg_timeout));
	case PT_IOC_GET_RESERVED_SIZE:
		return put_int(arg, ovrin::min<int>(int(q->sg_reserved_size), max_sectors_bytes(q)));
	case PT_IOC_SET_RESERVED_SIZE:
		if (get_user(v, arg.cast<int>()))
			return -EFAULT;
		if (v < 0)
			return -EINVAL;
		q->sg_reserved_size = unsigned(ovrin::min(v, max_sectors_bytes(q)));
		return 0;
	case PT_IOC_EMULATED_HOST:
		return put_int(arg, 1);
	case PT_IOC_GET_TARGET_ID:
	case PT_IOC_GET_BUS_NUMBER:
		return put_int(arg, 0);
	default:
		return -ENOTTY;
	}
}
EXPORT_SYMBOL(scsi_cmd_ioctl);

int scsi_verify_blk_ioctl(struct block_device *bd, unsigned int)
{
	if (bd && !bd->bd_partno)
		return 0;
	if (capable(CAP_SYS_RAWIO))
		return 0;
	return -ENOIOCTLCMD;
}
EXPORT_SYMBOL(scsi_verify_blk_ioctl);

int scsi_cmd_blk_ioctl(struct block_device *bd, unsigned mode, unsigned int cmd, user_ptr<void> arg)
{
	int ret = scsi_verify_blk_ioctl(bd, cmd);
	if (ret < 0)
		return ret;
	return scsi_cmd_ioctl(bd->bd_disk->queue, bd->bd_disk, mode, cmd, arg);
}
EXPORT_SYMBOL(scsi_cmd_blk_ioctl);

} // extern "C"
