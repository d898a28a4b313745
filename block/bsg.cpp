// The bsg driver: a character device per registered request queue, through
// which a program sends a command with a version-4 header and waits for it.
// What a command is (a SCSI CDB or a transport request) is the queue's
// bsg_ops' business; the SCSI kind is here, the transport kind in the
// transport library.
#include <ovrin/bsg.h>

#include <ovrin/blk-map.h>
#include <ovrin/bitops.h>
#include <ovrin/blk-mq.h>
#include <ovrin/bug.h>
#include <ovrin/cdev.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kdev_t.h>
#include <ovrin/list.h>
#include <ovrin/math.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/refcount.h>
#include <ovrin/sched.h>
#include <ovrin/scsi_ioctl.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/uaccess.h>

namespace {

constexpr int BSG_DEFAULT_CMDS = 64;
constexpr unsigned BSG_LIST_ARRAY_SIZE = 8;

// One per queue that is open at least once, shared by its openers.
struct bsg_device {
	struct request_queue *queue;
	spinlock_t lock; // guards max_queue
	struct hlist_node dev_list;
	refcount_t ref_count;
	char name[20];
	int max_queue;
};

// bsg_mutex guards the minors, the open devices and their reference
// counts.
DEFINE_MUTEX(bsg_mutex);
DEFINE_IDR(bsg_minor_idr);
constinit struct hlist_head bsg_device_list[BSG_LIST_ARRAY_SIZE];
constinit struct class_ *bsg_class;
constinit int bsg_major;
constinit struct cdev bsg_cdev;

struct hlist_head *bsg_dev_idx_hash(int index)
{
	return &bsg_device_list[unsigned(index) & (BSG_LIST_ARRAY_SIZE - 1)];
}

unsigned int bsg_timeout(struct request_queue *q, struct sg_io_v4 *hdr)
{
	unsigned long timeout = msecs_to_jiffies(hdr->timeout);
	if (!timeout)
		timeout = q->sg_timeout;
	if (!timeout)
		timeout = BLK_DEFAULT_SG_TIMEOUT;
	if (timeout < BLK_MIN_SG_TIMEOUT)
		timeout = BLK_MIN_SG_TIMEOUT;
	return unsigned(timeout);
}

int bsg_scsi_check_proto(struct sg_io_v4 *hdr)
{
	if (hdr->protocol != BSG_PROTOCOL_SCSI || hdr->subprotocol != BSG_SUB_PROTOCOL_SCSI_CMD)
		return -EINVAL;
	return 0;
}

int bsg_scsi_fill_hdr(struct request *rq, struct sg_io_v4 *hdr, unsigned mode)
{
	struct scsi_request *sreq = scsi_req(rq);
	if (hdr->dout_xfer_len && hdr->din_xfer_len) {
		pr_warn_once("BIDI support in bsg has been removed.\n");
		return -EOPNOTSUPP;
	}
	// The CDB's length is 16 bits wide: that, not request_len, is what
	// is copied.
	sreq->cmd_len = static_cast<unsigned short>(hdr->request_len);
	if (sreq->cmd_len > BLK_MAX_CDB) {
		sreq->cmd = static_cast<unsigned char *>(kzalloc(sreq->cmd_len, GFP_KERNEL));
		if (!sreq->cmd) {
			sreq->cmd = sreq->__cmd;
			return -ENOMEM;
		}
	}
	if (copy_from_user(sreq->cmd, user_ptr<const void>(static_cast<unsigned long>(hdr->request)), sreq->cmd_len))
		return -EFAULT;
	if (blk_verify_command(sreq->cmd, mode))
		return -EPERM;
	return 0;
}

int bsg_scsi_complete_rq(struct request *rq, struct sg_io_v4 *hdr)
{
	struct scsi_request *sreq = scsi_req(rq);
	int ret = 0;
	hdr->device_status = u32(sreq->result) & 0xff;
	hdr->transport_status = (u32(sreq->result) >> 16) & 0xff;
	hdr->driver_status = (u32(sreq->result) >> 24) & 0xff;
	hdr->info = 0;
	if (hdr->device_status || hdr->transport_status || hdr->driver_status)
		hdr->info |= SG_INFO_CHECK;
	hdr->response_len = 0;
	if (sreq->sense_len && sreq->sense && hdr->response) {
		unsigned len = ovrin::min<unsigned>(hdr->max_response_len, sreq->sense_len);
		if (copy_to_user(user_ptr<void>(static_cast<unsigned long>(hdr->response)), sreq->sense, len))
			ret = -EFAULT;
		else
			hdr->response_len = len;
	}
	if (op_is_write(req_op(rq)))
		hdr->dout_resid = int(sreq->resid_len);
	else
		hdr->din_resid = int(sreq->resid_len);
	return ret;
}

void bsg_scsi_free_rq(struct request *rq)
{
	scsi_req_free_cmd(scsi_req(rq));
}

constexpr struct bsg_ops bsg_scsi_ops = {
	.check_proto = bsg_scsi_check_proto,
	.fill_hdr = bsg_scsi_fill_hdr,
	.complete_rq = bsg_scsi_complete_rq,
	.free_rq = bsg_scsi_free_rq,
};

// The sense bytes of a SCSI request land here while it runs.
constexpr unsigned BSG_SENSE_BYTES = 96;

int bsg_sg_io(struct request_queue *q, unsigned mode, user_ptr<void> uarg)
{
	struct sg_io_v4 hdr;
	if (copy_from_user(&hdr, uarg, sizeof hdr))
		return -EFAULT;
	if (!q->bsg_dev.class_dev)
		return -ENXIO;
	if (hdr.guard != 'Q')
		return -EINVAL;
	int ret = q->bsg_dev.ops->check_proto(&hdr);
	if (ret)
		return ret;
	struct request *rq = blk_get_request(q, hdr.dout_xfer_len ? REQ_OP_SCSI_OUT : REQ_OP_SCSI_IN, 0);
	if (IS_ERR(rq))
		return int(PTR_ERR(rq));
	ret = q->bsg_dev.ops->fill_hdr(rq, &hdr, mode);
	if (ret) {
		q->bsg_dev.ops->free_rq(rq);
		blk_put_request(rq);
		return ret;
	}
	rq->timeout = bsg_timeout(q, &hdr);
	unsigned char sense[BSG_SENSE_BYTES];
	if (q->bsg_dev.ops == &bsg_scsi_ops) {
		scsi_req(rq)->sense = sense;
		scsi_req(rq)->sense_len = 0;
	}
	if (hdr.dout_xfer_len)
		ret = blk_rq_map_user(q, rq, nullptr, user_ptr<void>(static_cast<unsigned long>(hdr.dout_xferp)),
				      hdr.dout_xfer_len, GFP_KERNEL);
	else if (hdr.din_xfer_len)
		ret = blk_rq_map_user(q, rq, nullptr, user_ptr<void>(static_cast<unsigned long>(hdr.din_xferp)),
				      hdr.din_xfer_len, GFP_KERNEL);
	if (!ret) {
		struct bio *bio = rq->bio;
		blk_execute_rq(q, nullptr, rq, !(hdr.flags & BSG_FLAG_Q_AT_TAIL));
		ret = q->bsg_dev.ops->complete_rq(rq, &hdr);
		blk_rq_unmap_user(bio);
	}
	q->bsg_dev.ops->free_rq(rq);
	blk_put_request(rq);
	if (!ret && copy_to_user(uarg, &hdr, sizeof hdr))
		return -EFAULT;
	return ret;
}

struct bsg_device *bsg_get_device(struct inode *inode)
{
	ovrin::mutex_guard guard(bsg_mutex);
	int minor = int(MINOR(inode->i_rdev));
	auto *bcd = static_cast<struct bsg_class_device *>(idr_find(&bsg_minor_idr, unsigned(minor)));
	if (!bcd)
		return static_cast<struct bsg_device *>(ERR_PTR(-ENODEV));
	struct bsg_device *bd;
	hlist_for_each_entry(bd, bsg_dev_idx_hash(minor), dev_list) {
		if (bd->queue == bcd->queue) {
			refcount_inc(&bd->ref_count);
			return bd;
		}
	}
	struct request_queue *q = bcd->queue;
	if (!blk_get_queue(q))
		return static_cast<struct bsg_device *>(ERR_PTR(-ENXIO));
	bd = static_cast<struct bsg_device *>(kzalloc(sizeof(*bd), GFP_KERNEL));
	if (!bd) {
		blk_put_queue(q);
		return static_cast<struct bsg_device *>(ERR_PTR(-ENOMEM));
	}
	bd->queue = q;
	spin_lock_init(&bd->lock);
	bd->max_queue = BSG_DEFAULT_CMDS;
	refcount_set(&bd->ref_count, 1);
	hlist_add_head(&bd->dev_list, bsg_dev_idx_hash(minor));
	strscpy(bd->name, dev_name(bcd->class_dev), sizeof(bd->name));
	pr_debug("%s: bound to <%u:%u>, max queue %d\n", bd->name, MAJOR(inode->i_rdev), MINOR(inode->i_rdev),
		 bd->max_queue);
	return bd;
}

int bsg_open(struct inode *inode, struct file *file)
{
	struct bsg_device *bd = bsg_get_device(inode);
	if (IS_ERR(bd))
		return int(PTR_ERR(bd));
	file->private_data = bd;
	return 0;
}

int bsg_release(struct inode *, struct file *file)
{
	auto *bd = static_cast<struct bsg_device *>(file->private_data);
	file->private_data = nullptr;
	{
		ovrin::mutex_guard guard(bsg_mutex);
		if (!refcount_dec_and_test(&bd->ref_count))
			return 0;
		hlist_del(&bd->dev_list);
	}
	pr_debug("%s: tearing down\n", bd->name);
	struct request_queue *q = bd->queue;
	kfree(bd);
	blk_put_queue(q);
	return 0;
}

int bsg_get_command_q(struct bsg_device *bd, user_ptr<int> uarg)
{
	return put_user(bd->max_queue, uarg);
}

int bsg_set_command_q(struct bsg_device *bd, user_ptr<int> uarg)
{
	int queue;
	if (get_user(queue, uarg))
		return -EFAULT;
	if (queue < 1)
		return -EINVAL;
	ovrin::spin_lock_irqsave_guard guard(bd->lock);
	bd->max_queue = queue;
	return 0;
}

long bsg_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	auto *bd = static_cast<struct bsg_device *>(file->private_data);
	user_ptr<void> uarg(arg);
	switch (cmd) {
	case PT_IOC_GET_COMMAND_Q:
		return bsg_get_command_q(bd, uarg.cast<int>());
	case PT_IOC_SET_COMMAND_Q:
		return bsg_set_command_q(bd, uarg.cast<int>());
	case PT_IOC_GET_VERSION:
	case PT_IOC_GET_TIMEOUT:
	case PT_IOC_SET_TIMEOUT:
	case PT_IOC_GET_RESERVED_SIZE:
	case PT_IOC_SET_RESERVED_SIZE:
	case PT_IOC_EMULATED_HOST:
	case PT_IOC_GET_TARGET_ID:
	case PT_IOC_GET_BUS_NUMBER:
		return scsi_cmd_ioctl(bd->queue, nullptr, file->f_mode, cmd, uarg);
	case SG_IO:
		return bsg_sg_io(bd->queue, file->f_mode, uarg);
	case SCSI_IOCTL_SEND_COMMAND:
		pr_warn_ratelimited("%s: calling unsupported SCSI_IOCTL_SEND_COMMAND\n", current->comm);
		return -EINVAL;
	default:
		return -ENOTTY;
	}
}

constexpr struct file_operations bsg_fops = {
	.llseek = default_llseek,
	.unlocked_ioctl = bsg_ioctl,
	.open = bsg_open,
	.release = bsg_release,
};

char *bsg_devnode(struct device *dev, umode_t *)
{
	return kasprintf(GFP_KERNEL, "bsg/%s", dev_name(dev));
}

} // namespace

extern "C" {

void bsg_unregister_queue(struct request_queue *q)
{
	struct bsg_class_device *bcd = &q->bsg_dev;
	if (!bcd->class_dev)
		return;
	ovrin::mutex_guard guard(bsg_mutex);
	idr_remove(&bsg_minor_idr, unsigned(bcd->minor));
	if (q->kobj.state_in_sysfs)
		sysfs_remove_link(&q->kobj, "bsg");
	device_unregister(bcd->class_dev);
	bcd->class_dev = nullptr;
}
EXPORT_SYMBOL_GPL(bsg_unregister_queue);

int bsg_register_queue(struct request_queue *q, struct device *parent, const char *name, const struct bsg_ops *ops)
{
	if (!q->mq_ops)
		return 0;
	// The driver did not load (or a test image never started it).
	if (!bsg_class)
		return -ENODEV;
	struct bsg_class_device *bcd = &q->bsg_dev;
	memset(bcd, 0, sizeof(*bcd));
	ovrin::mutex_guard guard(bsg_mutex);
	int minor = idr_alloc(&bsg_minor_idr, bcd, 0, BSG_MAX_DEVS, GFP_KERNEL);
	if (minor < 0) {
		if (minor == -ENOSPC) {
			pr_err("bsg: too many bsg devices\n");
			return -EINVAL;
		}
		return minor;
	}
	bcd->minor = minor;
	bcd->queue = q;
	bcd->ops = ops;
	struct device *class_dev =
		device_create(bsg_class, parent, MKDEV(unsigned(bsg_major), unsigned(minor)), nullptr, "%s", name);
	if (IS_ERR(class_dev)) {
		idr_remove(&bsg_minor_idr, unsigned(minor));
		return int(PTR_ERR(class_dev));
	}
	bcd->class_dev = class_dev;
	if (q->kobj.state_in_sysfs) {
		int ret = sysfs_create_link(&q->kobj, &bcd->class_dev->kobj, "bsg");
		if (ret) {
			device_unregister(class_dev);
			bcd->class_dev = nullptr;
			idr_remove(&bsg_minor_idr, unsigned(minor));
			return ret;
		}
	}
	return 0;
}
EXPORT_SYMBOL_GPL(bsg_register_queue);

int bsg_scsi_register_queue(struct request_queue *q, struct device *parent)
{
	if (!test_bit(QUEUE_FLAG_SCSI_PASSTHROUGH, &q->queue_flags)) {
		WARN_ONCE(true, "Attempt to register a non-SCSI queue\n");
		return -EINVAL;
	}
	return bsg_register_queue(q, parent, dev_name(parent), &bsg_scsi_ops);
}
EXPORT_SYMBOL_GPL(bsg_scsi_register_queue);

int bsg_init(void)
{
	if (bsg_class)
		return 0;
	for (auto &head : bsg_device_list)
		INIT_HLIST_HEAD(&head);
	struct class_ *cls = class_create(nullptr, "bsg");
	if (IS_ERR(cls))
		return int(PTR_ERR(cls));
	cls->devnode = bsg_devnode;
	dev_t devid;
	int ret = alloc_chrdev_region(&devid, 0, BSG_MAX_DEVS, "bsg");
	if (ret)
		goto destroy_bsg_class;
	bsg_major = int(MAJOR(devid));
	cdev_init(&bsg_cdev, &bsg_fops);
	ret = cdev_add(&bsg_cdev, MKDEV(unsigned(bsg_major), 0), BSG_MAX_DEVS);
	if (ret)
		goto unregister_chrdev;
	bsg_class = cls;
	pr_info("Block layer SCSI generic (bsg) driver version 0.4 loaded (major %d)\n", bsg_major);
	return 0;
unregister_chrdev:
	unregister_chrdev_region(MKDEV(unsigned(bsg_major), 0), BSG_MAX_DEVS);
	bsg_major = 0;
destroy_bsg_class:
	class_destroy(cls);
	return ret;
}

} // extern "C"

device_initcall(bsg_init);
