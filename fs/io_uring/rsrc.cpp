// io_uring's registered files and buffers: tables an SQE names by index,
// so that a file is referenced and a buffer pinned once, not per request.
// Requests hold a reference on the resource node current when they took
// a registered file or buffer; replacing a slot queues the old entry on
// that node, which releases it (posting its tag as a CQE) once the last
// such request is gone, a second later in one batch.
//
// Pinned buffer pages are charged to the owner's memory-lock limit
// unless the creator holds CAP_IPC_LOCK (ctx->user is then null).
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/io_uring.h>
#include <ovrin/lock_held.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/page-flags.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/shmem.h>
#include <ovrin/slab.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>
#include <ovrin/vm_area.h>
#include <uapi/ovrin/resource.h>

#include "io_uring_internal.h"

namespace {

constexpr unsigned int IORING_MAX_FIXED_FILES = 1U << 15;
constexpr unsigned int IORING_MAX_REG_BUFFERS = 1U << 14;
constexpr unsigned long long IO_MAX_BUF_LEN = 1ULL << 30;

void io_rsrc_node_ref_zero(struct percpu_ref *ref)
{
	struct io_rsrc_node *node = container_of(ref, struct io_rsrc_node, refs);
	struct io_ring_ctx *ctx = node->rsrc_data->ctx;
	bool first_add = false;
	unsigned long delay = HZ;
	{
		ovrin::spin_lock_irqsave_guard lock(ctx->rsrc_ref_lock);
		node->done = true;
		// A quiesce waits for this table: release at once.
		if (node->rsrc_data->quiesce)
			delay = 0;
		while (!list_empty(&ctx->rsrc_ref_list)) {
			node = list_first_entry(&ctx->rsrc_ref_list, struct io_rsrc_node, node);
			if (!node->done)
				break;
			list_del(&node->node);
			first_add |= llist_add(&node->llist, &ctx->rsrc_put_llist);
		}
	}
	if (first_add)
		mod_delayed_work(system_wq, &ctx->rsrc_put_work, delay);
}

struct io_rsrc_node *io_rsrc_node_alloc(void)
{
	auto *node = static_cast<struct io_rsrc_node *>(kzalloc(sizeof(struct io_rsrc_node), GFP_KERNEL));
	if (!node)
		return nullptr;
	if (percpu_ref_init(&node->refs, io_rsrc_node_ref_zero, 0, GFP_KERNEL)) {
		kfree(node);
		return nullptr;
	}
	INIT_LIST_HEAD(&node->node);
	INIT_LIST_HEAD(&node->rsrc_list);
	return node;
}

void io_rsrc_node_free(struct io_rsrc_node *node)
{
	percpu_ref_exit(&node->refs);
	kfree(node);
}

int io_rsrc_node_switch_start(struct io_ring_ctx *ctx)
{
	if (ctx->rsrc_backup_node)
		return 0;
	ctx->rsrc_backup_node = io_rsrc_node_alloc();
	return ctx->rsrc_backup_node ? 0 : -ENOMEM;
}

// Retires the current node against data_to_kill (if any) and makes the
// spare one current.
void io_rsrc_node_switch(struct io_ring_ctx *ctx, struct io_rsrc_data *data_to_kill)
{
	WARN_ON_ONCE(!ctx->rsrc_backup_node);
	WARN_ON_ONCE(data_to_kill && !ctx->rsrc_node);
	if (data_to_kill) {
		struct io_rsrc_node *node = ctx->rsrc_node;
		node->rsrc_data = data_to_kill;
		{
			ovrin::spin_lock_irqsave_guard lock(ctx->rsrc_ref_lock);
			list_add_tail(&node->node, &ctx->rsrc_ref_list);
		}
		atomic_inc(&data_to_kill->refs);
		percpu_ref_kill(&node->refs);
		ctx->rsrc_node = nullptr;
	}
	if (!ctx->rsrc_node) {
		ctx->rsrc_node = ctx->rsrc_backup_node;
		ctx->rsrc_backup_node = nullptr;
	}
}

void io_rsrc_put_work(struct work_struct *work)
{
	struct io_ring_ctx *ctx = container_of(to_delayed_work(work), struct io_ring_ctx, rsrc_put_work);
	struct llist_node *node = llist_del_all(&ctx->rsrc_put_llist);
	while (node) {
		struct llist_node *next = node->next;
		struct io_rsrc_node *rn = container_of(node, struct io_rsrc_node, llist);
		struct io_rsrc_data *data = rn->rsrc_data;
		while (!list_empty(&rn->rsrc_list)) {
			auto *prsrc = list_first_entry(&rn->rsrc_list, struct io_rsrc_put, list);
			list_del(&prsrc->list);
			if (prsrc->tag) {
				{
					ovrin::spin_lock_guard lock(ctx->completion_lock);
					io_fill_cqe_aux(ctx, prsrc->tag, 0, 0);
					io_commit_cqring(ctx);
				}
				io_cqring_ev_posted(ctx);
			}
			data->do_put(ctx, prsrc);
			kfree(prsrc);
		}
		io_rsrc_node_free(rn);
		if (atomic_dec_and_test(&data->refs))
			complete(&data->done);
		node = next;
	}
}

int io_queue_rsrc_removal(struct io_rsrc_data *data, unsigned int idx, struct io_rsrc_node *node, void *rsrc)
{
	auto *prsrc = static_cast<struct io_rsrc_put *>(kzalloc(sizeof(struct io_rsrc_put), GFP_KERNEL));
	if (!prsrc)
		return -ENOMEM;
	prsrc->tag = data->tags[idx];
	prsrc->rsrc = rsrc;
	list_add(&prsrc->list, &node->rsrc_list);
	return 0;
}

// Called with uring_lock held; returns with it held.
int io_rsrc_ref_quiesce(struct io_rsrc_data *data, struct io_ring_ctx *ctx)
{
	if (data->quiesce)
		return -ENXIO;
	data->quiesce = true;
	int ret;
	do {
		ret = io_rsrc_node_switch_start(ctx);
		if (ret)
			break;
		io_rsrc_node_switch(ctx, data);
		if (atomic_dec_and_test(&data->refs))
			break;
		mutex_unlock(&ctx->uring_lock);
		flush_delayed_work(&ctx->rsrc_put_work);
		ret = wait_for_completion_interruptible(&data->done);
		if (!ret) {
			mutex_lock(&ctx->uring_lock);
			break;
		}
		atomic_inc(&data->refs);
		flush_delayed_work(&ctx->rsrc_put_work);
		reinit_completion(&data->done);
		ret = io_run_task_work() ? 0 : -EINTR;
		if (!signal_pending(current))
			ret = 0;
		mutex_lock(&ctx->uring_lock);
	} while (ret >= 0);
	data->quiesce = false;
	return ret;
}

void io_rsrc_data_free(struct io_rsrc_data *data)
{
	kvfree(data->tags);
	kfree(data);
}

int io_rsrc_data_alloc(struct io_ring_ctx *ctx, void (*do_put)(struct io_ring_ctx *, struct io_rsrc_put *),
		       user_ptr<const u64> utags, unsigned int nr, struct io_rsrc_data **pdata)
{
	auto *data = static_cast<struct io_rsrc_data *>(kzalloc(sizeof(struct io_rsrc_data), GFP_KERNEL));
	if (!data)
		return -ENOMEM;
	data->tags = static_cast<u64 *>(kvzalloc(size_t(nr) * sizeof(u64), GFP_KERNEL));
	if (!data->tags) {
		kfree(data);
		return -ENOMEM;
	}
	if (utags && copy_from_user(data->tags, utags, size_t(nr) * sizeof(u64))) {
		io_rsrc_data_free(data);
		return -EFAULT;
	}
	data->nr = nr;
	data->ctx = ctx;
	data->do_put = do_put;
	atomic_set(&data->refs, 1);
	init_completion(&data->done);
	*pdata = data;
	return 0;
}

// -- files --

unsigned long io_file_slot(struct file *file)
{
	unsigned long v = reinterpret_cast<unsigned long>(file);
	if (file->f_mode & FMODE_NOWAIT)
		v |= FFS_ASYNC_READ | FFS_ASYNC_WRITE;
	else if (S_ISREG(file_inode(file)->i_mode))
		v |= FFS_ASYNC_READ | FFS_ASYNC_WRITE;
	return v;
}

struct file *io_slot_file(unsigned long v)
{
	return reinterpret_cast<struct file *>(v & FFS_MASK);
}

void io_rsrc_file_put(struct io_ring_ctx *, struct io_rsrc_put *prsrc)
{
	fput(static_cast<struct file *>(prsrc->rsrc));
}

void __io_sqe_files_unregister(struct io_ring_ctx *ctx)
{
	for (unsigned int i = 0; i < ctx->nr_user_files; i++)
		if (ctx->file_table[i])
			fput(io_slot_file(ctx->file_table[i]));
	kvfree(ctx->file_table);
	ctx->file_table = nullptr;
	io_rsrc_data_free(ctx->file_data);
	ctx->file_data = nullptr;
	ctx->nr_user_files = 0;
}

int io_sqe_files_unregister(struct io_ring_ctx *ctx)
{
	if (!ctx->file_data)
		return -ENXIO;
	unsigned int nr = ctx->nr_user_files;
	ctx->nr_user_files = 0;
	int ret = io_rsrc_ref_quiesce(ctx->file_data, ctx);
	ctx->nr_user_files = nr;
	if (!ret)
		__io_sqe_files_unregister(ctx);
	return ret;
}

int io_sqe_files_register(struct io_ring_ctx *ctx, user_ptr<const s32> fds, unsigned int nr, user_ptr<const u64> tags)
{
	if (ctx->file_data)
		return -EBUSY;
	if (!nr)
		return -EINVAL;
	if (nr > IORING_MAX_FIXED_FILES || nr > rlimit(RLIMIT_NOFILE))
		return -EMFILE;
	int ret = io_rsrc_node_switch_start(ctx);
	if (ret)
		return ret;
	ret = io_rsrc_data_alloc(ctx, io_rsrc_file_put, tags, nr, &ctx->file_data);
	if (ret)
		return ret;
	ctx->file_table = static_cast<unsigned long *>(kvzalloc(size_t(nr) * sizeof(unsigned long), GFP_KERNEL));
	if (!ctx->file_table) {
		io_rsrc_data_free(ctx->file_data);
		ctx->file_data = nullptr;
		return -ENOMEM;
	}
	for (unsigned int i = 0; i < nr; i++, ctx->nr_user_files++) {
		s32 fd;
		if (copy_from_user(&fd, fds + long(i), sizeof(fd))) {
			ret = -EFAULT;
			break;
		}
		if (fd == -1) {
			if (ctx->file_data->tags[i]) {
				ret = -EINVAL;
				break;
			}
			continue;
		}
		struct file *file = fget(unsigned(fd));
		if (!file) {
			ret = -EBADF;
			break;
		}
		if (io_is_uring_fops(file)) {
			fput(file);
			ret = -EBADF;
			break;
		}
		ctx->file_table[i] = io_file_slot(file);
	}
	if (ret) {
		__io_sqe_files_unregister(ctx);
		return ret;
	}
	io_rsrc_node_switch(ctx, nullptr);
	return 0;
}

int __io_sqe_files_update(struct io_ring_ctx *ctx, const struct io_uring_rsrc_update2 *up, unsigned int nr)
{
	if (!ctx->file_data)
		return -ENXIO;
	if (up->offset + nr > ctx->nr_user_files)
		return -EINVAL;
	user_ptr<const s32> fds(static_cast<unsigned long>(up->data));
	user_ptr<const u64> tags(static_cast<unsigned long>(up->tags));
	struct io_rsrc_data *data = ctx->file_data;
	bool needs_switch = false;
	int err = 0;
	unsigned int done;
	for (done = 0; done < nr; done++) {
		u64 tag = 0;
		s32 fd;
		if ((tags && copy_from_user(&tag, tags + long(done), sizeof(tag))) ||
		    copy_from_user(&fd, fds + long(done), sizeof(fd))) {
			err = -EFAULT;
			break;
		}
		if ((fd == IORING_FILE_INDEX_SKIP || fd == -1) && tag) {
			err = -EINVAL;
			break;
		}
		if (fd == IORING_FILE_INDEX_SKIP)
			continue;
		unsigned int i = up->offset + done;
		if (ctx->file_table[i]) {
			err = io_queue_rsrc_removal(data, i, ctx->rsrc_node, io_slot_file(ctx->file_table[i]));
			if (err)
				break;
			ctx->file_table[i] = 0;
			needs_switch = true;
		}
		if (fd != -1) {
			struct file *file = fget(unsigned(fd));
			if (!file) {
				err = -EBADF;
				break;
			}
			if (io_is_uring_fops(file)) {
				fput(file);
				err = -EBADF;
				break;
			}
			data->tags[i] = tag;
			ctx->file_table[i] = io_file_slot(file);
		}
	}
	if (needs_switch)
		io_rsrc_node_switch(ctx, data);
	return done ? int(done) : err;
}

// -- buffers --

void io_buffer_unmap(struct io_ring_ctx *ctx, struct io_mapped_ubuf **slot)
{
	struct io_mapped_ubuf *imu = *slot;
	if (imu != ctx->dummy_ubuf) {
		for (unsigned int i = 0; i < imu->nr_bvecs; i++)
			unpin_user_page(imu->bvec[i].bv_page);
		if (imu->acct_pages && ctx->user)
			atomic_long_sub(long(imu->acct_pages), &ctx->user->locked_vm);
		if (imu->acct_pages && ctx->mm_account)
			atomic64_sub(s64(imu->acct_pages), &ctx->mm_account->pinned_vm);
		kvfree(imu);
	}
	*slot = nullptr;
}

void io_rsrc_buf_put(struct io_ring_ctx *ctx, struct io_rsrc_put *prsrc)
{
	auto *imu = static_cast<struct io_mapped_ubuf *>(prsrc->rsrc);
	io_buffer_unmap(ctx, &imu);
}

void __io_sqe_buffers_unregister(struct io_ring_ctx *ctx)
{
	for (unsigned int i = 0; i < ctx->nr_user_bufs; i++)
		io_buffer_unmap(ctx, &ctx->user_bufs[i]);
	kfree(ctx->user_bufs);
	ctx->user_bufs = nullptr;
	io_rsrc_data_free(ctx->buf_data);
	ctx->buf_data = nullptr;
	ctx->nr_user_bufs = 0;
}

int io_sqe_buffers_unregister(struct io_ring_ctx *ctx)
{
	if (!ctx->buf_data)
		return -ENXIO;
	unsigned int nr = ctx->nr_user_bufs;
	ctx->nr_user_bufs = 0;
	int ret = io_rsrc_ref_quiesce(ctx->buf_data, ctx);
	ctx->nr_user_bufs = nr;
	if (!ret)
		__io_sqe_buffers_unregister(ctx);
	return ret;
}

// Whether a compound page is already charged by another registered
// buffer (or an earlier page of this one).
bool headpage_already_acct(struct io_ring_ctx *ctx, struct page **pages, unsigned int nr_pages, struct page *hpage)
{
	for (unsigned int i = 0; i < nr_pages; i++) {
		if (!PageCompound(pages[i]))
			continue;
		if (compound_head(pages[i]) == hpage)
			return true;
	}
	for (unsigned int i = 0; i < ctx->nr_user_bufs; i++) {
		struct io_mapped_ubuf *imu = ctx->user_bufs[i];
		for (unsigned int j = 0; imu && j < imu->nr_bvecs; j++) {
			if (!PageCompound(imu->bvec[j].bv_page))
				continue;
			if (compound_head(imu->bvec[j].bv_page) == hpage)
				return true;
		}
	}
	return false;
}

int io_account_mem(struct io_ring_ctx *ctx, unsigned long nr_pages)
{
	if (ctx->user) {
		unsigned long limit = rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT;
		unsigned long now = unsigned(atomic_long_add_return(long(nr_pages), &ctx->user->locked_vm));
		if (now > limit) {
			atomic_long_sub(long(nr_pages), &ctx->user->locked_vm);
			return -ENOMEM;
		}
	}
	if (ctx->mm_account)
		atomic64_add(s64(nr_pages), &ctx->mm_account->pinned_vm);
	return 0;
}

int io_buffer_validate(const struct iovec *iov)
{
	unsigned long base = iov->iov_base.addr();
	// A null base is an empty slot, and must say so with length 0.
	if (!base)
		return iov->iov_len ? -EFAULT : 0;
	if (!iov->iov_len || iov->iov_len > IO_MAX_BUF_LEN)
		return -EFAULT;
	unsigned long end = base + iov->iov_len + PAGE_SIZE - 1;
	if (end < base)
		return -EOVERFLOW;
	return 0;
}

int io_sqe_buffer_register(struct io_ring_ctx *ctx, const struct iovec *iov, struct io_mapped_ubuf **pimu,
			   struct page **last_hpage)
{
	*pimu = ctx->dummy_ubuf;
	unsigned long ubuf = iov->iov_base.addr();
	if (!ubuf)
		return 0;
	unsigned long end = (ubuf + iov->iov_len + PAGE_SIZE - 1) >> PAGE_SHIFT;
	unsigned long start = ubuf >> PAGE_SHIFT;
	unsigned int nr_pages = unsigned(end - start);
	auto **pages = static_cast<struct page **>(kvmalloc(nr_pages * sizeof(struct page *), GFP_KERNEL));
	auto **vmas =
		static_cast<struct vm_area_struct **>(kvmalloc(nr_pages * sizeof(struct vm_area_struct *), GFP_KERNEL));
	auto *imu = static_cast<struct io_mapped_ubuf *>(
		kvmalloc(sizeof(struct io_mapped_ubuf) + nr_pages * sizeof(struct bio_vec), GFP_KERNEL));
	int ret = -ENOMEM;
	long pret = 0;
	if (!pages || !vmas || !imu)
		goto done;
	ret = 0;
	mmap_read_lock(current->mm);
	pret = pin_user_pages(ubuf, nr_pages, GUP_WRITE | GUP_LONGTERM, pages, vmas);
	if (pret == long(nr_pages)) {
		struct file *file = vmas[0]->vm_file;
		for (unsigned int i = 0; i < nr_pages && !ret; i++) {
			if (vmas[i]->vm_file != file)
				ret = -EINVAL;
			else if (file && !vma_is_shmem(vmas[i]))
				ret = -EOPNOTSUPP;
		}
	} else {
		ret = pret < 0 ? int(pret) : -EFAULT;
	}
	mmap_read_unlock(current->mm);
	if (ret) {
		if (pret > 0)
			unpin_user_pages(pages, unsigned(pret));
		goto done;
	}
	imu->acct_pages = 0;
	for (unsigned int i = 0; i < nr_pages; i++) {
		if (!PageCompound(pages[i])) {
			imu->acct_pages++;
			continue;
		}
		struct page *hpage = compound_head(pages[i]);
		if (hpage == *last_hpage || headpage_already_acct(ctx, pages, i, hpage))
			continue;
		*last_hpage = hpage;
		imu->acct_pages += compound_nr(hpage);
	}
	if (imu->acct_pages) {
		ret = io_account_mem(ctx, imu->acct_pages);
		if (ret) {
			imu->acct_pages = 0;
			unpin_user_pages(pages, nr_pages);
			goto done;
		}
	}
	{
		size_t left = iov->iov_len;
		unsigned long off = ubuf & ~PAGE_MASK;
		for (unsigned int i = 0; i < nr_pages; i++) {
			size_t vec_len = ovrin::min(left, size_t(PAGE_SIZE - off));
			imu->bvec[i] = {.bv_page = pages[i], .bv_len = unsigned(vec_len), .bv_offset = unsigned(off)};
			off = 0;
			left -= vec_len;
		}
	}
	imu->ubuf = ubuf;
	imu->ubuf_end = ubuf + iov->iov_len;
	imu->nr_bvecs = nr_pages;
	*pimu = imu;
	imu = nullptr;
done:
	kvfree(imu);
	kvfree(pages);
	kvfree(vmas);
	return ret;
}

int io_sqe_buffers_register(struct io_ring_ctx *ctx, user_ptr<const struct iovec> arg, unsigned int nr,
			    user_ptr<const u64> tags)
{
	if (ctx->user_bufs)
		return -EBUSY;
	if (!nr || nr > IORING_MAX_REG_BUFFERS)
		return -EINVAL;
	int ret = io_rsrc_node_switch_start(ctx);
	if (ret)
		return ret;
	struct io_rsrc_data *data;
	ret = io_rsrc_data_alloc(ctx, io_rsrc_buf_put, tags, nr, &data);
	if (ret)
		return ret;
	ctx->user_bufs = static_cast<struct io_mapped_ubuf **>(kcalloc(nr, sizeof(void *), GFP_KERNEL));
	if (!ctx->user_bufs) {
		io_rsrc_data_free(data);
		return -ENOMEM;
	}
	ctx->buf_data = data;
	struct page *last_hpage = nullptr;
	for (unsigned int i = 0; i < nr; i++, ctx->nr_user_bufs++) {
		struct iovec iov;
		if (copy_from_user(&iov, arg + long(i), sizeof(iov))) {
			ret = -EFAULT;
			break;
		}
		ret = io_buffer_validate(&iov);
		if (ret)
			break;
		if (!iov.iov_base.addr() && data->tags[i]) {
			ret = -EINVAL;
			break;
		}
		ret = io_sqe_buffer_register(ctx, &iov, &ctx->user_bufs[i], &last_hpage);
		if (ret)
			break;
	}
	if (ret) {
		__io_sqe_buffers_unregister(ctx);
		return ret;
	}
	io_rsrc_node_switch(ctx, nullptr);
	return 0;
}

int __io_sqe_buffers_update(struct io_ring_ctx *ctx, const struct io_uring_rsrc_update2 *up, unsigned int nr)
{
	if (!ctx->buf_data)
		return -ENXIO;
	if (up->offset + nr > ctx->nr_user_bufs)
		return -EINVAL;
	user_ptr<const struct iovec> iovs(static_cast<unsigned long>(up->data));
	user_ptr<const u64> tags(static_cast<unsigned long>(up->tags));
	struct page *last_hpage = nullptr;
	bool needs_switch = false;
	int err = 0;
	unsigned int done;
	for (done = 0; done < nr; done++) {
		struct iovec iov;
		u64 tag = 0;
		if (copy_from_user(&iov, iovs + long(done), sizeof(iov)) ||
		    (tags && copy_from_user(&tag, tags + long(done), sizeof(tag)))) {
			err = -EFAULT;
			break;
		}
		err = io_buffer_validate(&iov);
		if (err)
			break;
		if (!iov.iov_base.addr() && tag) {
			err = -EINVAL;
			break;
		}
		struct io_mapped_ubuf *imu;
		err = io_sqe_buffer_register(ctx, &iov, &imu, &last_hpage);
		if (err)
			break;
		unsigned int i = up->offset + done;
		if (ctx->user_bufs[i] != ctx->dummy_ubuf) {
			err = io_queue_rsrc_removal(ctx->buf_data, i, ctx->rsrc_node, ctx->user_bufs[i]);
			if (err) {
				io_buffer_unmap(ctx, &imu);
				break;
			}
			ctx->user_bufs[i] = ctx->dummy_ubuf;
			needs_switch = true;
		}
		ctx->user_bufs[i] = imu;
		ctx->buf_data->tags[i] = tag;
	}
	if (needs_switch)
		io_rsrc_node_switch(ctx, ctx->buf_data);
	return done ? int(done) : err;
}

int __io_register_rsrc_update(struct io_ring_ctx *ctx, unsigned int type, const struct io_uring_rsrc_update2 *up,
			      unsigned int nr)
{
	u32 tmp;
	if (__builtin_add_overflow(up->offset, nr, &tmp))
		return -EOVERFLOW;
	int err = io_rsrc_node_switch_start(ctx);
	if (err)
		return err;
	return type == IORING_RSRC_FILE ? __io_sqe_files_update(ctx, up, nr) : __io_sqe_buffers_update(ctx, up, nr);
}

} // namespace

extern "C" {

// With the context: whatever teardown meets must be set up, however
// early creation stops.
int io_rsrc_ctx_init(struct io_ring_ctx *ctx)
{
	INIT_LIST_HEAD(&ctx->rsrc_ref_list);
	init_llist_head(&ctx->rsrc_put_llist);
	spin_lock_init(&ctx->rsrc_ref_lock);
	INIT_DELAYED_WORK(&ctx->rsrc_put_work, io_rsrc_put_work);
	// A slot no address fits: its start lies above its end.
	ctx->dummy_ubuf = static_cast<struct io_mapped_ubuf *>(kzalloc(sizeof(struct io_mapped_ubuf), GFP_KERNEL));
	if (!ctx->dummy_ubuf)
		return -ENOMEM;
	ctx->dummy_ubuf->ubuf = ~0ULL;
	return 0;
}

int io_rsrc_init(struct io_ring_ctx *ctx)
{
	int ret = io_rsrc_node_switch_start(ctx);
	if (!ret)
		io_rsrc_node_switch(ctx, nullptr);
	return ret;
}

// Waits until the retired nodes that still hold the table are released
// (their release work calls the table's do_put): only then may the
// table go.
void io_rsrc_wait_data(struct io_ring_ctx *ctx, struct io_rsrc_data *data)
{
	if (!data)
		return;
	// Releases from now on are due at once.
	data->quiesce = true;
	if (!atomic_dec_and_test(&data->refs)) {
		flush_delayed_work(&ctx->rsrc_put_work);
		wait_for_completion(&data->done);
	}
	data->quiesce = false;
}

// The tables, once nothing holds them any more.
void io_rsrc_unregister_all(struct io_ring_ctx *ctx)
{
	lock_held(&ctx->uring_lock);
	if (ctx->buf_data)
		__io_sqe_buffers_unregister(ctx);
	if (ctx->file_data)
		__io_sqe_files_unregister(ctx);
}

// Teardown, once every request is gone and the tables were unregistered.
void io_rsrc_exit(struct io_ring_ctx *ctx)
{
	WARN_ON_ONCE(ctx->buf_data || ctx->file_data);
	if (ctx->rsrc_node)
		io_rsrc_node_free(ctx->rsrc_node);
	if (ctx->rsrc_backup_node)
		io_rsrc_node_free(ctx->rsrc_backup_node);
	ctx->rsrc_node = ctx->rsrc_backup_node = nullptr;
	flush_delayed_work(&ctx->rsrc_put_work);
	WARN_ON_ONCE(!list_empty(&ctx->rsrc_ref_list));
	WARN_ON_ONCE(!llist_empty(&ctx->rsrc_put_llist));
	kfree(ctx->dummy_ubuf);
	ctx->dummy_ubuf = nullptr;
}

struct file *io_fixed_file_get(struct io_ring_ctx *ctx, struct io_kiocb *req, int fd)
{
	if (unsigned(fd) >= ctx->nr_user_files)
		return nullptr;
	unsigned long slot = ctx->file_table[fd];
	struct file *file = io_slot_file(slot);
	if (!file)
		return nullptr;
	if (slot & FFS_ASYNC_READ)
		req->flags |= REQ_F_NOWAIT_READ;
	if (slot & FFS_ASYNC_WRITE)
		req->flags |= REQ_F_NOWAIT_WRITE;
	if (!req->fixed_rsrc_refs) {
		req->fixed_rsrc_refs = &ctx->rsrc_node->refs;
		percpu_ref_get(req->fixed_rsrc_refs);
	}
	return file;
}

// The registered buffer req->buf_index, over [rw.addr, rw.addr + rw.len).
int io_import_fixed(struct io_kiocb *req, int rw, struct iov_iter *iter)
{
	struct io_mapped_ubuf *imu = req->imu;
	u64 buf_addr = req->rw.addr;
	u64 len = req->rw.len;
	u64 buf_end;
	if (__builtin_add_overflow(buf_addr, len, &buf_end))
		return -EFAULT;
	if (buf_addr < imu->ubuf || buf_end > imu->ubuf_end)
		return -EFAULT;
	size_t offset = size_t(buf_addr - imu->ubuf);
	iov_iter_bvec(iter, unsigned(rw), imu->bvec, imu->nr_bvecs, size_t(offset + len));
	if (offset)
		iov_iter_advance(iter, offset);
	return 0;
}

// The FILES_UPDATE opcode: the update without tags.
int io_register_files_update(struct io_ring_ctx *ctx, u32 offset, user_ptr<const s32> fds, u32 nr)
{
	struct io_uring_rsrc_update2 up = {.offset = offset, .data = fds.addr()};
	return __io_register_rsrc_update(ctx, IORING_RSRC_FILE, &up, nr);
}

// An opened file into registered slot `slot`, replacing what was there.
int io_install_fixed_file(struct io_kiocb *req, struct file *file, unsigned int issue_flags, u32 slot)
{
	struct io_ring_ctx *ctx = req->ctx;
	bool needs_lock = !(issue_flags & IO_URING_F_NONBLOCK);
	int ret = -EBADF;
	if (needs_lock)
		mutex_lock(&ctx->uring_lock);
	if (io_is_uring_fops(file))
		goto err;
	ret = -ENXIO;
	if (!ctx->file_data)
		goto err;
	ret = -EINVAL;
	if (slot >= ctx->nr_user_files)
		goto err;
	if (ctx->file_table[slot]) {
		ret = io_rsrc_node_switch_start(ctx);
		if (ret)
			goto err;
		ret = io_queue_rsrc_removal(ctx->file_data, slot, ctx->rsrc_node, io_slot_file(ctx->file_table[slot]));
		if (ret)
			goto err;
		ctx->file_table[slot] = 0;
		io_rsrc_node_switch(ctx, ctx->file_data);
	}
	ctx->file_data->tags[slot] = 0;
	ctx->file_table[slot] = io_file_slot(file);
	if (needs_lock)
		mutex_unlock(&ctx->uring_lock);
	return 0;
err:
	if (needs_lock)
		mutex_unlock(&ctx->uring_lock);
	fput(file);
	return ret;
}

// CLOSE of a registered slot: its file goes once no request uses it.
int io_close_fixed(struct io_kiocb *req, unsigned int issue_flags)
{
	struct io_ring_ctx *ctx = req->ctx;
	unsigned int slot = req->close.file_slot - 1;
	bool needs_lock = !(issue_flags & IO_URING_F_NONBLOCK);
	if (needs_lock)
		mutex_lock(&ctx->uring_lock);
	int ret = -ENXIO;
	if (ctx->file_data) {
		ret = -EINVAL;
		if (slot < ctx->nr_user_files)
			ret = io_rsrc_node_switch_start(ctx);
		if (!ret && !ctx->file_table[slot])
			ret = -EBADF;
		if (!ret)
			ret = io_queue_rsrc_removal(ctx->file_data, slot, ctx->rsrc_node,
						    io_slot_file(ctx->file_table[slot]));
		if (!ret) {
			ctx->file_table[slot] = 0;
			io_rsrc_node_switch(ctx, ctx->file_data);
		}
	}
	if (needs_lock)
		mutex_unlock(&ctx->uring_lock);
	return ret;
}

int io_register_rsrc_op(struct io_ring_ctx *ctx, unsigned int opcode, user_ptr<void> arg, unsigned int nr_args)
{
	switch (opcode) {
	case IORING_REGISTER_BUFFERS:
		return io_sqe_buffers_register(ctx, arg.cast<const struct iovec>(), nr_args, user_ptr<const u64>());
	case IORING_UNREGISTER_BUFFERS:
		return (arg || nr_args) ? -EINVAL : io_sqe_buffers_unregister(ctx);
	case IORING_REGISTER_FILES:
		return io_sqe_files_register(ctx, arg.cast<const s32>(), nr_args, user_ptr<const u64>());
	case IORING_UNREGISTER_FILES:
		return (arg || nr_args) ? -EINVAL : io_sqe_files_unregister(ctx);
	case IORING_REGISTER_FILES_UPDATE: {
		if (!nr_args)
			return -EINVAL;
		struct io_uring_rsrc_update2 up = {};
		if (copy_from_user(&up, arg.cast<struct io_uring_rsrc_update2>(), sizeof(struct io_uring_rsrc_update)))
			return -EFAULT;
		if (up.resv)
			return -EINVAL;
		return __io_register_rsrc_update(ctx, IORING_RSRC_FILE, &up, nr_args);
	}
	case IORING_REGISTER_FILES2:
	case IORING_REGISTER_BUFFERS2: {
		struct io_uring_rsrc_register rr;
		if (nr_args != sizeof(rr))
			return -EINVAL;
		if (copy_from_user(&rr, arg.cast<struct io_uring_rsrc_register>(), sizeof(rr)))
			return -EFAULT;
		if (!rr.nr || rr.resv || rr.resv2)
			return -EINVAL;
		user_ptr<const u64> tags(static_cast<unsigned long>(rr.tags));
		user_ptr<void> data(static_cast<unsigned long>(rr.data));
		if (opcode == IORING_REGISTER_FILES2)
			return io_sqe_files_register(ctx, data.cast<const s32>(), rr.nr, tags);
		return io_sqe_buffers_register(ctx, data.cast<const struct iovec>(), rr.nr, tags);
	}
	case IORING_REGISTER_FILES_UPDATE2:
	case IORING_REGISTER_BUFFERS_UPDATE: {
		struct io_uring_rsrc_update2 up;
		if (nr_args != sizeof(up))
			return -EINVAL;
		if (copy_from_user(&up, arg.cast<struct io_uring_rsrc_update2>(), sizeof(up)))
			return -EFAULT;
		if (!up.nr || up.resv || up.resv2)
			return -EINVAL;
		return __io_register_rsrc_update(
			ctx, opcode == IORING_REGISTER_FILES_UPDATE2 ? IORING_RSRC_FILE : IORING_RSRC_BUFFER, &up,
			up.nr);
	}
	default:
		return -EINVAL;
	}
}

} // extern "C"
