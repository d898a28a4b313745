// The symmetric cipher walk: hands an implementation a request's data as
// chunks of whole blocks, mapped in place when source and destination
// allow it, else copied through a page (misaligned data) or a bounce
// buffer (a block split across entries or pages), and writes the final
// chaining value back to the caller's IV.  The asynchronous form gives
// chunks as pages and offsets and writes bounced output back at completion.
// The AEAD forms walk an AEAD request's text the same way.
#include <ovrin/bug.h>
#include <ovrin/crypto/aead.h>
#include <ovrin/crypto/skcipher.h>
#include <ovrin/math.h>
#include <ovrin/preempt.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>

namespace {

// A bounced chunk of the asynchronous form, written back at completion.
struct skcipher_walk_buffer {
	struct list_head entry;
	struct scatter_walk dst;
	unsigned int len;
	u8 *data; // inside a copy page, or NULL: in buffer
	u8 buffer[];
};

// The minimum alignment of a general allocation, minus one.
constexpr unsigned int kmalloc_align_mask = ARCH_KMALLOC_MINALIGN - 1;

u8 *align_up(u8 *p, unsigned int alignmask)
{
	return (u8 *)(((unsigned long)p + alignmask) & ~(unsigned long)alignmask);
}

// Where len bytes from p do not straddle a page: p, or the start of the
// page holding the last byte.
u8 *skcipher_get_spot(u8 *start, unsigned int len)
{
	u8 *end_page = (u8 *)((unsigned long)(start + len - 1) & PAGE_MASK);
	return ovrin::max(start, end_page);
}

gfp_t skcipher_walk_gfp(struct skcipher_walk *walk)
{
	return (walk->flags & SKCIPHER_WALK_SLEEP) ? GFP_KERNEL : GFP_ATOMIC;
}

void skcipher_map_src(struct skcipher_walk *walk)
{
	walk->src.virt.addr = scatterwalk_map(&walk->in);
}

void skcipher_map_dst(struct skcipher_walk *walk)
{
	walk->dst.virt.addr = scatterwalk_map(&walk->out);
}

void skcipher_queue_write(struct skcipher_walk *walk, struct skcipher_walk_buffer *p)
{
	p->dst = walk->out;
	list_add_tail(&p->entry, &walk->buffers);
}

int skcipher_walk_next(struct skcipher_walk *walk);

// A block split across entries or pages, through the bounce buffer.
int skcipher_next_slow(struct skcipher_walk *walk, unsigned int bsize)
{
	bool phys = walk->flags & SKCIPHER_WALK_PHYS;
	unsigned int alignmask = walk->alignmask;
	u8 *buffer = nullptr;

	if (!phys) {
		if (!walk->buffer)
			walk->buffer = walk->page;
		buffer = walk->buffer;
	}
	if (!buffer) {
		unsigned int a = kmalloc_align_mask;
		unsigned int n = bsize;
		if (phys) {
			// The trailing bytes are only as aligned as the header's size allows.
			a &= (sizeof(struct skcipher_walk_buffer) ^ (sizeof(struct skcipher_walk_buffer) - 1)) >> 1;
			n += sizeof(struct skcipher_walk_buffer);
		}
		n += alignmask & ~a;
		n += (bsize - 1) & ~(alignmask | a);

		void *v = kzalloc(n, skcipher_walk_gfp(walk));
		if (!v)
			return skcipher_walk_done(walk, -ENOMEM);
		if (phys) {
			auto *p = (struct skcipher_walk_buffer *)v;
			p->len = bsize;
			skcipher_queue_write(walk, p);
			buffer = p->buffer;
		} else {
			walk->buffer = (u8 *)v;
			buffer = (u8 *)v;
		}
	}

	walk->dst.virt.addr = skcipher_get_spot(align_up(buffer, alignmask), bsize);
	walk->src.virt.addr = walk->dst.virt.addr;
	scatterwalk_copychunks(walk->src.virt.addr, &walk->in, bsize, 0);
	walk->nbytes = bsize;
	walk->flags |= SKCIPHER_WALK_SLOW;
	return 0;
}

// Misaligned data, through the copy page.
int skcipher_next_copy(struct skcipher_walk *walk)
{
	u8 *tmp = walk->page;

	skcipher_map_src(walk);
	memcpy(tmp, walk->src.virt.addr, walk->nbytes);
	scatterwalk_unmap(walk->src.virt.addr);
	walk->src.virt.addr = tmp;
	walk->dst.virt.addr = tmp;

	if (!(walk->flags & SKCIPHER_WALK_PHYS))
		return 0;

	auto *p = (struct skcipher_walk_buffer *)kmalloc(sizeof(struct skcipher_walk_buffer), skcipher_walk_gfp(walk));
	if (!p)
		return -ENOMEM;
	p->data = walk->page;
	p->len = walk->nbytes;
	skcipher_queue_write(walk, p);

	// The page stays with the queued output; a new one is taken when
	// another stride would not fit.
	if (((unsigned long)walk->page & ~PAGE_MASK) + walk->nbytes + walk->stride > PAGE_SIZE)
		walk->page = nullptr;
	else
		walk->page += walk->nbytes;
	return 0;
}

// Aligned data within a page: in place.
int skcipher_next_fast(struct skcipher_walk *walk)
{
	walk->src.phys.page = scatterwalk_page(&walk->in);
	walk->src.phys.offset = walk->in.offset & ~PAGE_MASK;
	walk->dst.phys.page = scatterwalk_page(&walk->out);
	walk->dst.phys.offset = walk->out.offset & ~PAGE_MASK;
	if (walk->flags & SKCIPHER_WALK_PHYS)
		return 0;

	bool diff = walk->src.phys.offset != walk->dst.phys.offset || walk->src.phys.page != walk->dst.phys.page;
	skcipher_map_src(walk);
	walk->dst.virt.addr = walk->src.virt.addr;
	if (diff) {
		walk->flags |= SKCIPHER_WALK_DIFF;
		skcipher_map_dst(walk);
	}
	return 0;
}

int skcipher_walk_next(struct skcipher_walk *walk)
{
	int err;

	walk->flags &= ~(SKCIPHER_WALK_SLOW | SKCIPHER_WALK_COPY | SKCIPHER_WALK_DIFF);

	unsigned int n = walk->total;
	unsigned int bsize = ovrin::min(walk->stride, ovrin::max(n, walk->blocksize));
	n = scatterwalk_clamp(&walk->in, n);
	n = scatterwalk_clamp(&walk->out, n);

	if (n < bsize) {
		if (walk->total < walk->blocksize)
			return skcipher_walk_done(walk, -EINVAL);
		err = skcipher_next_slow(walk, bsize);
	} else if ((walk->in.offset | walk->out.offset) & walk->alignmask) {
		if (!walk->page)
			walk->page = (u8 *)__get_free_page(skcipher_walk_gfp(walk));
		if (!walk->page) {
			err = skcipher_next_slow(walk, bsize);
		} else {
			walk->nbytes =
				ovrin::min(n, (unsigned int)(PAGE_SIZE - ((unsigned long)walk->page & ~PAGE_MASK)));
			walk->flags |= SKCIPHER_WALK_COPY;
			err = skcipher_next_copy(walk);
		}
	} else {
		walk->nbytes = n;
		return skcipher_next_fast(walk);
	}

	// Bounced chunks of the asynchronous form are pages and offsets too.
	if (!err && (walk->flags & SKCIPHER_WALK_PHYS)) {
		walk->src.phys.page = virt_to_page(walk->src.virt.addr);
		walk->dst.phys.page = virt_to_page(walk->dst.virt.addr);
		walk->src.phys.offset &= PAGE_SIZE - 1;
		walk->dst.phys.offset &= PAGE_SIZE - 1;
	}
	return err;
}

int skcipher_copy_iv(struct skcipher_walk *walk)
{
	unsigned int a = kmalloc_align_mask;
	unsigned int alignmask = walk->alignmask;
	unsigned int ivsize = walk->ivsize;
	unsigned int bs = walk->stride;
	unsigned int aligned_bs = (bs + alignmask) & ~alignmask;
	bool phys = walk->flags & SKCIPHER_WALK_PHYS;

	unsigned int size = alignmask & ~a;
	if (phys)
		size += ivsize;
	else
		size += aligned_bs + ivsize + ((bs - 1) & ~(alignmask | a));

	walk->buffer = (u8 *)kmalloc(size, skcipher_walk_gfp(walk));
	if (!walk->buffer)
		return -ENOMEM;

	// The virtual form keeps a block ahead of the IV for slow chunks.
	u8 *iv = align_up(walk->buffer, alignmask);
	if (!phys)
		iv = skcipher_get_spot(iv, bs) + aligned_bs;
	walk->iv = memcpy(iv, walk->iv, walk->ivsize);
	return 0;
}

int skcipher_walk_first(struct skcipher_walk *walk)
{
	if (WARN_ON_ONCE(in_hardirq()))
		return -EDEADLK;

	walk->buffer = nullptr;
	if ((unsigned long)walk->iv & walk->alignmask) {
		int err = skcipher_copy_iv(walk);
		if (err)
			return err;
	}
	walk->page = nullptr;
	return skcipher_walk_next(walk);
}

int skcipher_walk_skcipher(struct skcipher_walk *walk, struct skcipher_request *req)
{
	struct crypto_skcipher *tfm = crypto_skcipher_reqtfm(req);

	walk->total = req->cryptlen;
	walk->nbytes = 0;
	walk->iv = req->iv;
	walk->oiv = req->iv;
	if (!walk->total)
		return 0;

	scatterwalk_start(&walk->in, req->src);
	scatterwalk_start(&walk->out, req->dst);

	walk->flags &= ~SKCIPHER_WALK_SLEEP;
	if (req->base.flags & CRYPTO_TFM_REQ_MAY_SLEEP)
		walk->flags |= SKCIPHER_WALK_SLEEP;

	walk->blocksize = crypto_skcipher_blocksize(tfm);
	walk->stride = crypto_skcipher_walksize(tfm);
	walk->ivsize = crypto_skcipher_ivsize(tfm);
	walk->alignmask = crypto_skcipher_alignmask(tfm);
	return skcipher_walk_first(walk);
}

// The AEAD forms walk only the text: the associated data before it is
// skipped, and on decryption the tag after it is left to the caller.
int skcipher_walk_aead_common(struct skcipher_walk *walk, struct aead_request *req, bool atomic)
{
	struct crypto_aead *tfm = crypto_aead_reqtfm(req);

	walk->nbytes = 0;
	walk->iv = req->iv;
	walk->oiv = req->iv;
	if (!walk->total)
		return 0;
	// The walk lives in the caller's storage: no flag is assumed, the
	// physical form's least of all.
	walk->flags = 0;

	scatterwalk_start(&walk->in, req->src);
	scatterwalk_start(&walk->out, req->dst);
	scatterwalk_copychunks(nullptr, &walk->in, req->assoclen, 2);
	scatterwalk_copychunks(nullptr, &walk->out, req->assoclen, 2);
	scatterwalk_done(&walk->in, 0, int(walk->total));
	scatterwalk_done(&walk->out, 0, int(walk->total));

	if (req->base.flags & CRYPTO_TFM_REQ_MAY_SLEEP)
		walk->flags |= SKCIPHER_WALK_SLEEP;

	walk->blocksize = crypto_tfm_alg_blocksize(crypto_aead_tfm(tfm));
	walk->stride = crypto_aead_alg(tfm)->chunksize;
	walk->ivsize = crypto_aead_ivsize(tfm);
	walk->alignmask = crypto_tfm_alg_alignmask(crypto_aead_tfm(tfm));
	int err = skcipher_walk_first(walk);
	if (atomic)
		walk->flags &= ~SKCIPHER_WALK_SLEEP;
	return err;
}

} // namespace

extern "C" {

int skcipher_walk_aead_encrypt(struct skcipher_walk *walk, struct aead_request *req, bool atomic)
{
	walk->total = req->cryptlen;
	return skcipher_walk_aead_common(walk, req, atomic);
}

int skcipher_walk_aead_decrypt(struct skcipher_walk *walk, struct aead_request *req, bool atomic)
{
	walk->total = req->cryptlen - crypto_aead_authsize(crypto_aead_reqtfm(req));
	return skcipher_walk_aead_common(walk, req, atomic);
}

int skcipher_walk_done(struct skcipher_walk *walk, int err)
{
	unsigned int n = walk->nbytes;
	unsigned int left = 0;

	if (n) {
		if (err >= 0) {
			n -= err;
			left = walk->total - n;
		}

		if (!(walk->flags &
		      (SKCIPHER_WALK_PHYS | SKCIPHER_WALK_SLOW | SKCIPHER_WALK_COPY | SKCIPHER_WALK_DIFF))) {
			scatterwalk_unmap(walk->src.virt.addr);
		} else if (walk->flags & SKCIPHER_WALK_DIFF) {
			scatterwalk_unmap(walk->dst.virt.addr);
			scatterwalk_unmap(walk->src.virt.addr);
		} else if (walk->flags & SKCIPHER_WALK_COPY) {
			skcipher_map_dst(walk);
			memcpy(walk->dst.virt.addr, walk->page, n);
			scatterwalk_unmap(walk->dst.virt.addr);
		} else if (walk->flags & SKCIPHER_WALK_SLOW) {
			if (err > 0) {
				// A slow chunk is one block: a partly processed
				// one means the message was not whole blocks.
				err = -EINVAL;
				left = 0;
			} else {
				// The copies move both positions themselves.
				if (walk->flags & SKCIPHER_WALK_PHYS)
					scatterwalk_copychunks(nullptr, &walk->out, n, 2);
				else
					scatterwalk_copychunks(
						skcipher_get_spot(align_up(walk->buffer, walk->alignmask), n),
						&walk->out, n, 1);
				n = 0;
			}
		}

		if (err > 0)
			err = 0;
		walk->total = left;
		walk->nbytes = 0;

		scatterwalk_advance(&walk->in, n);
		scatterwalk_advance(&walk->out, n);
		scatterwalk_done(&walk->in, 0, left);
		scatterwalk_done(&walk->out, 1, left);

		if (left) {
			if (walk->flags & SKCIPHER_WALK_SLEEP)
				_cond_resched();
			return skcipher_walk_next(walk);
		}
	}

	if (!walk->buffer && !walk->page)
		return err;
	// The asynchronous form keeps everything for its completion.
	if (walk->flags & SKCIPHER_WALK_PHYS)
		return err;
	if (walk->iv != walk->oiv)
		memcpy(walk->oiv, walk->iv, walk->ivsize);
	if (walk->buffer != walk->page)
		kfree(walk->buffer);
	if (walk->page)
		free_page((unsigned long)walk->page);
	return err;
}

void skcipher_walk_complete(struct skcipher_walk *walk, int err)
{
	struct skcipher_walk_buffer *p, *tmp;

	list_for_each_entry_safe(p, tmp, &walk->buffers, entry) {
		if (!err) {
			u8 *data = p->data;
			if (!data)
				data = skcipher_get_spot(align_up(p->buffer, walk->alignmask), walk->stride);
			scatterwalk_copychunks(data, &p->dst, p->len, 1);
			if (p->data && ((unsigned long)p->data & ~PAGE_MASK) + p->len + walk->stride > PAGE_SIZE)
				free_page((unsigned long)p->data & PAGE_MASK);
		}
		list_del(&p->entry);
		kfree(p);
	}

	if (!err && walk->iv != walk->oiv)
		memcpy(walk->oiv, walk->iv, walk->ivsize);
	if (walk->buffer != walk->page)
		kfree(walk->buffer);
	if (walk->page)
		free_page((unsigned long)walk->page);
}

int skcipher_walk_virt(struct skcipher_walk *walk, struct skcipher_request *req, bool atomic)
{
	if (req->base.flags & CRYPTO_TFM_REQ_MAY_SLEEP)
		_cond_resched();

	// The walk lives in the caller's storage: no flag is assumed.
	walk->flags = 0;
	int err = skcipher_walk_skcipher(walk, req);
	if (atomic)
		walk->flags &= ~SKCIPHER_WALK_SLEEP;
	return err;
}

int skcipher_walk_async(struct skcipher_walk *walk, struct skcipher_request *req)
{
	walk->flags = SKCIPHER_WALK_PHYS;
	INIT_LIST_HEAD(&walk->buffers);
	return skcipher_walk_skcipher(walk, req);
}

} // extern "C"
