// The bsg transport library: a transport driver gets a one-queue request
// queue of its own with a bsg node; each request on it becomes a job handed
// to the driver's job function, which answers with bsg_job_done.  A job
// lives until its last reference goes, so a driver may keep one past its
// completion (while an abort runs, say).
#include <ovrin/bsg-lib.h>

#include <ovrin/blk-map.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/bsg.h>
#include <ovrin/cred.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/printk.h>
#include <ovrin/scatterlist.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

// One per transport queue; the queue's tag_set pointer reaches it.
struct bsg_set {
	struct blk_mq_tag_set tag_set;
	bsg_job_fn *job_fn;
	bsg_timeout_fn *timeout_fn;
};

constexpr unsigned BSG_TAG_DEPTH = 128;
constexpr unsigned BSG_QUEUE_TIMEOUT = 60 * HZ;

struct bsg_job *rq_job(struct request *rq)
{
	return static_cast<struct bsg_job *>(blk_mq_rq_to_pdu(rq));
}

struct request *job_rq(struct bsg_job *job)
{
	return blk_mq_rq_from_pdu(job);
}

int bsg_transport_check_proto(struct sg_io_v4 *hdr)
{
	if (hdr->protocol != BSG_PROTOCOL_SCSI || hdr->subprotocol != BSG_SUB_PROTOCOL_SCSI_TRANSPORT)
		return -EINVAL;
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	return 0;
}

int bsg_transport_fill_hdr(struct request *rq, struct sg_io_v4 *hdr, unsigned)
{
	struct bsg_job *job = rq_job(rq);
	job->request_len = hdr->request_len;
	job->request = memdup_user(user_ptr<const void>(static_cast<unsigned long>(hdr->request)), hdr->request_len);
	if (IS_ERR(job->request)) {
		int ret = int(PTR_ERR(job->request));
		job->request = nullptr;
		return ret;
	}
	if (hdr->dout_xfer_len && hdr->din_xfer_len) {
		job->bidi_rq = blk_get_request(rq->q, REQ_OP_SCSI_IN, 0);
		int ret;
		if (IS_ERR(job->bidi_rq)) {
			ret = int(PTR_ERR(job->bidi_rq));
			goto out;
		}
		ret = blk_rq_map_user(rq->q, job->bidi_rq, nullptr,
				      user_ptr<void>(static_cast<unsigned long>(hdr->din_xferp)), hdr->din_xfer_len,
				      GFP_KERNEL);
		if (ret)
			goto out_free_bidi_rq;
		job->bidi_bio = job->bidi_rq->bio;
		return 0;
out_free_bidi_rq:
		blk_put_request(job->bidi_rq);
out:
		job->bidi_rq = nullptr;
		kfree(job->request);
		job->request = nullptr;
		return ret;
	}
	job->bidi_rq = nullptr;
	job->bidi_bio = nullptr;
	return 0;
}

int bsg_transport_complete_rq(struct request *rq, struct sg_io_v4 *hdr)
{
	struct bsg_job *job = rq_job(rq);
	int ret = 0;
	hdr->device_status = u32(job->result) & 0xff;
	hdr->transport_status = (u32(job->result) >> 16) & 0xff;
	hdr->driver_status = (u32(job->result) >> 24) & 0xff;
	hdr->info = 0;
	if (hdr->device_status || hdr->transport_status || hdr->driver_status)
		hdr->info |= SG_INFO_CHECK;
	hdr->response_len = 0;
	if (job->result < 0) {
		// Only the result word goes back.
		job->reply_len = sizeof(u32);
		ret = job->result;
	}
	if (job->reply_len && hdr->response) {
		unsigned len = ovrin::min<unsigned>(hdr->max_response_len, job->reply_len);
		if (copy_to_user(user_ptr<void>(static_cast<unsigned long>(hdr->response)), job->reply, len))
			ret = -EFAULT;
		else
			hdr->response_len = len;
	}
	hdr->dout_resid = 0;
	if (job->bidi_rq) {
		unsigned rsp_len = job->reply_payload.payload_len;
		if (WARN_ON(job->reply_payload_rcv_len > rsp_len))
			hdr->din_resid = 0;
		else
			hdr->din_resid = int(rsp_len - job->reply_payload_rcv_len);
	} else {
		hdr->din_resid = 0;
	}
	return ret;
}

void bsg_transport_free_rq(struct request *rq)
{
	struct bsg_job *job = rq_job(rq);
	if (job->bidi_rq) {
		blk_rq_unmap_user(job->bidi_bio);
		blk_put_request(job->bidi_rq);
	}
	kfree(job->request);
	job->request = nullptr;
}

constexpr struct bsg_ops bsg_transport_ops = {
	.check_proto = bsg_transport_check_proto,
	.fill_hdr = bsg_transport_fill_hdr,
	.complete_rq = bsg_transport_complete_rq,
	.free_rq = bsg_transport_free_rq,
};

void bsg_teardown_job(struct kref *kref)
{
	struct bsg_job *job = container_of(kref, struct bsg_job, kref);
	struct request *rq = job_rq(job);
	put_device(job->dev);
	kfree(job->request_payload.sg_list);
	kfree(job->reply_payload.sg_list);
	job->request_payload.sg_list = nullptr;
	job->reply_payload.sg_list = nullptr;
	blk_mq_end_request(rq, BLK_STATUS_OK);
}

int bsg_map_buffer(struct bsg_buffer *buf, struct request *req)
{
	size_t sz = sizeof(struct scatterlist) * req->nr_phys_segments;
	if (WARN_ON(!req->nr_phys_segments))
		return -EINVAL;
	buf->sg_list = static_cast<struct scatterlist *>(kmalloc(sz, GFP_KERNEL));
	if (!buf->sg_list)
		return -ENOMEM;
	sg_init_table(buf->sg_list, req->nr_phys_segments);
	buf->sg_cnt = blk_rq_map_sg(req->q, req, buf->sg_list);
	buf->payload_len = blk_rq_bytes(req);
	return 0;
}

bool bsg_prepare_job(struct device *dev, struct request *req)
{
	struct bsg_job *job = rq_job(req);
	int ret;
	job->timeout = req->timeout;
	if (req->bio) {
		ret = bsg_map_buffer(&job->request_payload, req);
		if (ret)
			goto failjob_rls_job;
	}
	if (job->bidi_rq) {
		ret = bsg_map_buffer(&job->reply_payload, job->bidi_rq);
		if (ret)
			goto failjob_rls_rqst_payload;
	}
	job->dev = dev;
	get_device(job->dev);
	kref_init(&job->kref);
	return true;

failjob_rls_rqst_payload:
	kfree(job->request_payload.sg_list);
	job->request_payload.sg_list = nullptr;
failjob_rls_job:
	job->result = -ENOMEM;
	return false;
}

blk_status_t bsg_queue_rq(struct blk_mq_hw_ctx *hctx, const struct blk_mq_queue_data *bd)
{
	struct request_queue *q = hctx->queue;
	struct device *dev = static_cast<struct device *>(q->queuedata);
	struct request *req = bd->rq;
	auto *bset = container_of(q->tag_set, struct bsg_set, tag_set);
	blk_status_t sts = BLK_STATUS_IOERR;
	blk_mq_start_request(req);
	if (!get_device(dev))
		return BLK_STATUS_IOERR;
	if (!bsg_prepare_job(dev, req))
		goto out;
	{
		struct bsg_job *job = rq_job(req);
		int ret = bset->job_fn(job);
		if (!ret) {
			sts = BLK_STATUS_OK;
		} else {
			// Refused: nothing ends this job, so what preparing it
			// took goes back here, and the caller learns why.
			job->result = ret < 0 ? ret : -EIO;
			put_device(job->dev);
			kfree(job->request_payload.sg_list);
			kfree(job->reply_payload.sg_list);
			job->request_payload.sg_list = nullptr;
			job->reply_payload.sg_list = nullptr;
		}
	}
out:
	put_device(dev);
	return sts;
}

void bsg_complete(struct request *rq)
{
	bsg_job_put(rq_job(rq));
}

int bsg_init_rq(struct blk_mq_tag_set *, struct request *req, unsigned int, unsigned int)
{
	struct bsg_job *job = rq_job(req);
	job->reply = kzalloc(BSG_REPLY_BYTES, GFP_KERNEL);
	return job->reply ? 0 : -ENOMEM;
}

void bsg_exit_rq(struct blk_mq_tag_set *, struct request *req, unsigned int)
{
	struct bsg_job *job = rq_job(req);
	kfree(job->reply);
	job->reply = nullptr;
}

void bsg_initialize_rq(struct request *req)
{
	struct bsg_job *job = rq_job(req);
	void *reply = job->reply;
	memset(job, 0, sizeof(*job));
	job->reply = reply;
	job->reply_len = BSG_REPLY_BYTES;
	job->dd_data = job + 1;
}

enum blk_eh_timer_return bsg_timeout(struct request *rq, bool)
{
	auto *bset = container_of(rq->q->tag_set, struct bsg_set, tag_set);
	if (!bset->timeout_fn)
		return BLK_EH_DONE;
	return bset->timeout_fn(rq);
}

constexpr struct blk_mq_ops bsg_mq_ops = {
	.queue_rq = bsg_queue_rq,
	.timeout = bsg_timeout,
	.complete = bsg_complete,
	.init_request = bsg_init_rq,
	.exit_request = bsg_exit_rq,
	.initialize_rq_fn = bsg_initialize_rq,
};

} // namespace

extern "C" {

void bsg_job_put(struct bsg_job *job)
{
	kref_put(&job->kref, bsg_teardown_job);
}
EXPORT_SYMBOL_GPL(bsg_job_put);

int bsg_job_get(struct bsg_job *job)
{
	return kref_get_unless_zero(&job->kref) ? 1 : 0;
}
EXPORT_SYMBOL_GPL(bsg_job_get);

void bsg_job_done(struct bsg_job *job, int result, unsigned int reply_payload_rcv_len)
{
	job->result = result;
	job->reply_payload_rcv_len = reply_payload_rcv_len;
	blk_mq_complete_request(job_rq(job));
}
EXPORT_SYMBOL_GPL(bsg_job_done);

void bsg_remove_queue(struct request_queue *q)
{
	if (!q)
		return;
	auto *bset = container_of(q->tag_set, struct bsg_set, tag_set);
	bsg_unregister_queue(q);
	blk_cleanup_queue(q);
	blk_mq_free_tag_set(&bset->tag_set);
	kfree(bset);
}
EXPORT_SYMBOL_GPL(bsg_remove_queue);

struct request_queue *bsg_setup_queue(struct device *dev, const char *name, bsg_job_fn *job_fn, bsg_timeout_fn *timeout,
				      int dd_job_size)
{
	auto *bset = static_cast<struct bsg_set *>(kzalloc(sizeof(struct bsg_set), GFP_KERNEL));
	if (!bset)
		return static_cast<struct request_queue *>(ERR_PTR(-ENOMEM));
	bset->job_fn = job_fn;
	bset->timeout_fn = timeout;
	struct blk_mq_tag_set *set = &bset->tag_set;
	set->ops = &bsg_mq_ops;
	set->nr_hw_queues = 1;
	set->queue_depth = BSG_TAG_DEPTH;
	set->numa_node = -1;
	set->cmd_size = sizeof(struct bsg_job) + unsigned(dd_job_size);
	set->flags = BLK_MQ_F_NO_SCHED | BLK_MQ_F_BLOCKING;
	struct request_queue *q;
	int ret;
	if (blk_mq_alloc_tag_set(set)) {
		ret = -ENOMEM;
		goto out_tag_set;
	}
	q = blk_mq_init_queue(set);
	if (IS_ERR(q)) {
		ret = int(PTR_ERR(q));
		goto out_queue;
	}
	q->queuedata = dev;
	blk_queue_rq_timeout(q, BSG_QUEUE_TIMEOUT);
	ret = bsg_register_queue(q, dev, name, &bsg_transport_ops);
	if (ret) {
		pr_err("%s: bsg interface failed to initialize - register queue\n", dev_name(dev));
		goto out_cleanup_queue;
	}
	return q;
out_cleanup_queue:
	blk_cleanup_queue(q);
out_queue:
	blk_mq_free_tag_set(set);
out_tag_set:
	kfree(bset);
	return static_cast<struct request_queue *>(ERR_PTR(ret));
}
EXPORT_SYMBOL_GPL(bsg_setup_queue);

} // extern "C"
