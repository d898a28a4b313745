// io_uring instances: io_uring_setup sizes and allocates the rings and
// returns the "[io_uring]" file; mmap hands the ring memory and the SQE
// array to the program; the last close tears the instance down.
//
// The caches are virtually indexed: the kernel's view of the rings and
// the program's mapping are aliases that would each keep lines of their
// own.  Both views are therefore uncached (bufferable), and the linear
// map's lines of the pages are flushed once at creation, so that neither
// side ever reads a stale head, tail or CQE and no old line is written
// back over the rings.
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/eventfd.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/anon_inodes.h>
#include <ovrin/gfp.h>
#include <ovrin/init.h>
#include <ovrin/io_uring.h>
#include <ovrin/log2.h>
#include <ovrin/mm.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/panic.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/vm_area.h>
#include <ovrin/vmalloc.h>
#include <asm/cacheflush.h>
#include <asm/pgtable.h>

#include <ovrin/trace_io_uring.h>

#include "io_uring_internal.h"

extern "C" {
constinit struct kmem_cache *req_cachep = nullptr;
}

namespace {

// A zeroed, physically contiguous block of 1 << order pages, its linear
// map lines flushed, with an uncached kernel view.
void *io_mem_alloc(size_t size, struct page **first, unsigned int *order_out)
{
	unsigned int order = get_order(size);
	struct page *page = alloc_pages(GFP_KERNEL_ACCOUNT | __GFP_ZERO | __GFP_NOWARN | __GFP_COMP, order);
	if (!page)
		return nullptr;
	unsigned int count = 1U << order;
	auto **pages = static_cast<struct page **>(kmalloc_array(count, sizeof(struct page *), GFP_KERNEL));
	if (!pages) {
		__free_pages(page, order);
		return nullptr;
	}
	void *linear = page_address(page);
	cpu_cache.flush_kern_dcache_area(linear, count * PAGE_SIZE);
	outer_flush_range(__pa(linear), __pa(linear) + count * PAGE_SIZE);
	for (unsigned int i = 0; i < count; i++)
		pages[i] = pfn_to_page(page_to_pfn(page) + i);
	void *area = vmap(pages, count, VMAREA_VMAP | VMAREA_USERMAP, pgprot_writecombine(PAGE_KERNEL));
	kfree(pages);
	if (!area) {
		__free_pages(page, order);
		return nullptr;
	}
	*first = page;
	*order_out = order;
	return area;
}

size_t rings_size(u32 sq_entries, u32 cq_entries, size_t *sq_offset)
{
	size_t off = IO_RINGS_HEADER + size_t(cq_entries) * sizeof(struct io_uring_cqe);
	*sq_offset = off;
	if (off < IO_RINGS_HEADER)
		return SIZE_MAX;
	size_t total = off + size_t(sq_entries) * sizeof(u32);
	return total < off ? SIZE_MAX : total;
}

struct io_ring_ctx *io_ring_ctx_alloc(const struct io_uring_params *p)
{
	auto *ctx = static_cast<struct io_ring_ctx *>(kzalloc(sizeof(struct io_ring_ctx), GFP_KERNEL));
	if (!ctx)
		return nullptr;
	int bits = ilog2(p->cq_entries) - 5;
	ctx->cancel_hash_bits = u32(bits < 1 ? 1 : bits);
	ctx->cancel_hash = static_cast<struct hlist_head *>(
		kcalloc(1U << ctx->cancel_hash_bits, sizeof(struct hlist_head), GFP_KERNEL));
	if (!ctx->cancel_hash || io_rsrc_ctx_init(ctx)) {
		kfree(ctx->dummy_ubuf);
		kfree(ctx->cancel_hash);
		kfree(ctx);
		return nullptr;
	}
	if (percpu_ref_init(&ctx->refs, io_ring_ctx_ref_free, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL)) {
		kfree(ctx->dummy_ubuf);
		kfree(ctx->cancel_hash);
		kfree(ctx);
		return nullptr;
	}
	ctx->flags = p->flags;
	ctx->compat = false;
	init_waitqueue_head(&ctx->cq_wait);
	init_waitqueue_head(&ctx->poll_wait);
	init_waitqueue_head(&ctx->sqo_sq_wait);
	INIT_LIST_HEAD(&ctx->sqd_list);
	init_completion(&ctx->ref_comp);
	mutex_init(&ctx->uring_lock);
	spin_lock_init(&ctx->completion_lock);
	spin_lock_init(&ctx->timeout_lock);
	INIT_LIST_HEAD(&ctx->defer_list);
	INIT_LIST_HEAD(&ctx->timeout_list);
	INIT_LIST_HEAD(&ctx->iopoll_list);
	INIT_LIST_HEAD(&ctx->ltimeout_list);
	INIT_LIST_HEAD(&ctx->cq_overflow_list);
	INIT_LIST_HEAD(&ctx->locked_free_list);
	INIT_LIST_HEAD(&ctx->tctx_list);
	INIT_LIST_HEAD(&ctx->submit_state.free_list);
	xa_init_flags(&ctx->personalities, XA_FLAGS_ALLOC1);
	xa_init(&ctx->io_buffers);
	init_llist_head(&ctx->fallback_llist);
	INIT_DELAYED_WORK(&ctx->fallback_work, io_fallback_req_func);
	io_ring_ctx_init_exit(ctx);
	return ctx;
}

int io_allocate_scq_urings(struct io_ring_ctx *ctx, const struct io_uring_params *p)
{
	ctx->sq_entries = p->sq_entries;
	ctx->cq_entries = p->cq_entries;
	size_t sq_offset;
	size_t size = rings_size(p->sq_entries, p->cq_entries, &sq_offset);
	if (size == SIZE_MAX)
		return -EOVERFLOW;
	auto *rings = static_cast<struct io_rings *>(io_mem_alloc(size, &ctx->ring_page, &ctx->ring_order));
	if (!rings)
		return -ENOMEM;
	ctx->rings = rings;
	ctx->sq_array = reinterpret_cast<u32 *>(reinterpret_cast<char *>(rings) + sq_offset);
	rings->sq_ring_mask = p->sq_entries - 1;
	rings->cq_ring_mask = p->cq_entries - 1;
	rings->sq_ring_entries = p->sq_entries;
	rings->cq_ring_entries = p->cq_entries;
	if (p->sq_entries > 0x3ffffff)
		return -EOVERFLOW;
	size = sizeof(struct io_uring_sqe) * p->sq_entries;
	ctx->sq_sqes = static_cast<struct io_uring_sqe *>(io_mem_alloc(size, &ctx->sqes_page, &ctx->sqes_order));
	return ctx->sq_sqes ? 0 : -ENOMEM;
}

// The sizes set-up settles on: SQ entries rounded up to a power of two,
// the CQ twice that or the caller's own.
int io_uring_sizes(u32 entries, struct io_uring_params *p)
{
	if (!entries)
		return -EINVAL;
	if (entries > IORING_SQ_ENTRIES_MAX) {
		if (!(p->flags & IORING_SETUP_CLAMP_SIZES))
			return -EINVAL;
		entries = IORING_SQ_ENTRIES_MAX;
	}
	p->sq_entries = u32(roundup_pow_of_two(entries));
	if (p->flags & IORING_SETUP_CQ_SIZE) {
		if (!p->cq_entries)
			return -EINVAL;
		if (p->cq_entries > IORING_CQ_ENTRIES_MAX) {
			if (!(p->flags & IORING_SETUP_CLAMP_SIZES))
				return -EINVAL;
			p->cq_entries = IORING_CQ_ENTRIES_MAX;
		}
		p->cq_entries = u32(roundup_pow_of_two(p->cq_entries));
		if (p->cq_entries < p->sq_entries)
			return -EINVAL;
	} else {
		p->cq_entries = 2 * p->sq_entries;
	}
	return 0;
}

void io_fill_offsets(struct io_uring_params *p)
{
	p->sq_off = {
		.head = IORING_RING_SQ_HEAD,
		.tail = IORING_RING_SQ_TAIL,
		.ring_mask = IORING_RING_SQ_MASK,
		.ring_entries = IORING_RING_SQ_ENTRIES,
		.flags = IORING_RING_SQ_FLAGS,
		.dropped = IORING_RING_SQ_DROPPED,
		.array = u32(IO_RINGS_HEADER + sizeof(struct io_uring_cqe) * p->cq_entries),
	};
	p->cq_off = {
		.head = IORING_RING_CQ_HEAD,
		.tail = IORING_RING_CQ_TAIL,
		.ring_mask = IORING_RING_CQ_MASK,
		.ring_entries = IORING_RING_CQ_ENTRIES,
		.overflow = IORING_RING_CQ_OVERFLOW,
		.cqes = IORING_RING_CQES,
		.flags = IORING_RING_CQ_FLAGS,
	};
	p->features = IO_FEATURES;
}

long io_uring_create(u32 entries, struct io_uring_params *p, user_ptr<struct io_uring_params> params)
{
	int ret = io_uring_sizes(entries, p);
	if (ret)
		return ret;
	struct io_ring_ctx *ctx = io_ring_ctx_alloc(p);
	if (!ctx)
		return -ENOMEM;
	if (!has_capability_noaudit(current, CAP_IPC_LOCK))
		ctx->user = get_uid(current_cred()->user);
	if (current->mm) {
		mmgrab(current->mm);
		ctx->mm_account = current->mm;
	}
	ctx->sq_creds = get_cred(current_cred());
	ret = io_allocate_scq_urings(ctx, p);
	if (!ret)
		ret = io_sq_offload_create(ctx, p);
	if (!ret)
		ret = io_rsrc_init(ctx);
	if (!ret) {
		io_fill_offsets(p);
		if (copy_to_user(params, p, sizeof(*p)))
			ret = -EFAULT;
	}
	if (ret) {
		io_ring_ctx_wait_and_kill(ctx);
		return ret;
	}
	struct file *file = anon_inode_getfile("[io_uring]", &io_uring_fops, ctx, O_RDWR | O_CLOEXEC);
	if (IS_ERR(file)) {
		io_ring_ctx_wait_and_kill(ctx);
		return PTR_ERR(file);
	}
	int fd = get_unused_fd_flags(O_RDWR | O_CLOEXEC);
	if (fd < 0) {
		fput(file);
		return fd;
	}
	ret = io_uring_add_tctx_node(ctx);
	if (ret) {
		put_unused_fd(unsigned(fd));
		fput(file);
		return ret;
	}
	fd_install(unsigned(fd), file);
	trace_io_uring_create(fd, ctx, p->sq_entries, p->cq_entries, p->flags);
	return fd;
}

} // namespace

extern "C" {

void io_mem_free(void *area, struct page *page, unsigned int order)
{
	if (!area)
		return;
	vunmap(area);
	__free_pages(page, order);
}

const struct file_operations io_uring_fops = {
	.poll = io_uring_poll,
	.mmap = io_uring_mmap,
	.release = io_uring_release,
	.show_fdinfo = io_uring_show_fdinfo,
};

bool io_is_uring_fops(struct file *file)
{
	return file->f_op == &io_uring_fops;
}

long sys_io_uring_setup(u32 entries, user_ptr<struct io_uring_params> params)
{
	struct io_uring_params p;
	if (copy_from_user(&p, params, sizeof(p)))
		return -EFAULT;
	for (u32 word : p.resv)
		if (word)
			return -EINVAL;
	if (p.flags & ~IO_SETUP_FLAGS_VALID)
		return -EINVAL;
	return io_uring_create(entries, &p, params);
}

int io_uring_mmap(struct file *file, struct vm_area_struct *vma)
{
	auto *ctx = static_cast<struct io_ring_ctx *>(file->private_data);
	unsigned long long offset = u64(vma->vm_pgoff) << PAGE_SHIFT;
	struct page *page;
	unsigned int order;
	switch (offset) {
	case IORING_MAP_SQ_RING:
	case IORING_MAP_CQ_RING:
		page = ctx->ring_page;
		order = ctx->ring_order;
		break;
	case IORING_MAP_SQES:
		page = ctx->sqes_page;
		order = ctx->sqes_order;
		break;
	default:
		return -EINVAL;
	}
	unsigned long size = vma->vm_end - vma->vm_start;
	if (size > (static_cast<unsigned long>(PAGE_SIZE) << order))
		return -EINVAL;
	vma->vm_page_prot = pgprot_writecombine(vma->vm_page_prot);
	return remap_pfn_range(vma, vma->vm_start, page_to_pfn(page), size, vma->vm_page_prot);
}

void io_ring_ctx_ref_free(struct percpu_ref *ref)
{
	struct io_ring_ctx *ctx = container_of(ref, struct io_ring_ctx, refs);
	complete(&ctx->ref_comp);
}

// Ends an instance: no new references, what waits on the overflow list
// is posted or counted lost, and the memory goes once the last request
// has let go of its reference.
void io_ring_ctx_wait_and_kill(struct io_ring_ctx *ctx)
{
	{
		ovrin::mutex_guard lock(ctx->uring_lock);
		percpu_ref_kill(&ctx->refs);
		if (ctx->rings)
			__io_cqring_overflow_flush(ctx, true);
	}
	io_iopoll_try_reap_events(ctx);
	queue_work(system_unbound_wq, &ctx->exit_work);
}

int io_uring_release(struct inode *, struct file *file)
{
	auto *ctx = static_cast<struct io_ring_ctx *>(file->private_data);
	file->private_data = nullptr;
	io_ring_ctx_wait_and_kill(ctx);
	return 0;
}

int __init io_uring_init(void)
{
	req_cachep =
		kmem_cache_create("io_kiocb", sizeof(struct io_kiocb), 8, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	return 0;
}

} // extern "C"

device_initcall(io_uring_init);
