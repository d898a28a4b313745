// The synchronous hash type: registration with limits and defaults, key
// setting with the need-key state, the entry points that bounce misaligned
// data, keys and digests so that algorithms always see their alignmask
// honoured, and the wrapper that runs a synchronous hash under an
// asynchronous handle.
#include <ovrin/bug.h>
#include <ovrin/crypto/hash.h>
#include <ovrin/crypto/internal.h>
#include <ovrin/cryptouser.h>
#include <ovrin/highmem.h>
#include <ovrin/math.h>
#include <ovrin/netlink.h>
#include <ovrin/scatterlist.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

namespace {

inline u8 *align_ptr(u8 *p, unsigned long alignmask)
{
	return (u8 *)(((unsigned long)p + alignmask) & ~alignmask);
}

int shash_no_setkey(struct crypto_shash *, const u8 *, unsigned int)
{
	return -ENOSYS;
}

void shash_set_needkey(struct crypto_shash *tfm, struct shash_alg *alg)
{
	if (crypto_shash_alg_has_setkey(alg) && !(alg->base.cra_flags & CRYPTO_ALG_OPTIONAL_KEY))
		crypto_shash_set_flags(tfm, CRYPTO_TFM_NEED_KEY);
}

int shash_setkey_unaligned(struct crypto_shash *tfm, const u8 *key, unsigned int keylen)
{
	struct shash_alg *shash = crypto_shash_alg(tfm);
	unsigned long alignmask = crypto_shash_alignmask(tfm);
	unsigned int absize = keylen + (alignmask & ~(crypto_tfm_ctx_alignment() - 1));

	u8 *buffer = (u8 *)kmalloc(absize, GFP_ATOMIC);
	if (!buffer)
		return -ENOMEM;
	u8 *alignbuffer = align_ptr(buffer, alignmask);
	memcpy(alignbuffer, key, keylen);
	int err = shash->setkey(tfm, alignbuffer, keylen);
	kfree_sensitive(buffer);
	return err;
}

// The misaligned head goes through a stack bounce, the rest directly.
int shash_update_unaligned(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	struct shash_alg *shash = crypto_shash_alg(desc->tfm);
	unsigned long alignmask = crypto_shash_alignmask(desc->tfm);
	unsigned int unaligned_len = alignmask + 1 - ((unsigned long)data & alignmask);
	u8 ubuf[MAX_ALGAPI_ALIGNMASK * 2];
	u8 *buf = align_ptr(ubuf, alignmask);

	if (WARN_ON(buf + unaligned_len > ubuf + sizeof(ubuf)))
		return -EINVAL;
	unaligned_len = ovrin::min(unaligned_len, len);
	memcpy(buf, data, unaligned_len);
	int err = shash->update(desc, buf, unaligned_len);
	memzero_explicit(buf, unaligned_len);
	return err ? err : shash->update(desc, data + unaligned_len, len - unaligned_len);
}

int shash_final_unaligned(struct shash_desc *desc, u8 *out)
{
	struct crypto_shash *tfm = desc->tfm;
	struct shash_alg *shash = crypto_shash_alg(tfm);
	unsigned long alignmask = crypto_shash_alignmask(tfm);
	unsigned int ds = crypto_shash_digestsize(tfm);
	u8 ubuf[MAX_ALGAPI_ALIGNMASK + HASH_MAX_DIGESTSIZE];
	u8 *buf = align_ptr(ubuf, alignmask);

	if (WARN_ON(buf + ds > ubuf + sizeof(ubuf)))
		return -EINVAL;
	int err = shash->final(desc, buf);
	if (!err)
		memcpy(out, buf, ds);
	memzero_explicit(buf, ds);
	return err;
}

int shash_finup_unaligned(struct shash_desc *desc, const u8 *data, unsigned int len, u8 *out)
{
	int err = crypto_shash_update(desc, data, len);
	return err ? err : crypto_shash_final(desc, out);
}

int shash_default_digest(struct shash_desc *desc, const u8 *data, unsigned int len, u8 *out)
{
	int err = crypto_shash_init(desc);
	return err ? err : crypto_shash_finup(desc, data, len, out);
}

int shash_default_export(struct shash_desc *desc, void *out)
{
	memcpy(out, shash_desc_ctx(desc), crypto_shash_descsize(desc->tfm));
	return 0;
}

int shash_default_import(struct shash_desc *desc, const void *in)
{
	memcpy(shash_desc_ctx(desc), in, crypto_shash_descsize(desc->tfm));
	return 0;
}

bool is_aligned(const void *p, unsigned long alignmask)
{
	return !((unsigned long)p & alignmask);
}

void crypto_shash_exit_tfm(struct crypto_tfm *tfm)
{
	struct crypto_shash *hash = __crypto_shash_cast(tfm);
	crypto_shash_alg(hash)->exit_tfm(hash);
}

int crypto_shash_init_tfm(struct crypto_tfm *tfm)
{
	struct crypto_shash *hash = __crypto_shash_cast(tfm);
	struct shash_alg *alg = crypto_shash_alg(hash);

	hash->descsize = alg->descsize;
	shash_set_needkey(hash, alg);
	if (alg->exit_tfm)
		tfm->exit = crypto_shash_exit_tfm;
	if (!alg->init_tfm)
		return 0;

	int err = alg->init_tfm(hash);
	if (err)
		return err;
	// The state must still fit a descriptor on the stack.
	if (WARN_ON_ONCE(crypto_shash_descsize(hash) > HASH_MAX_DESCSIZE)) {
		if (alg->exit_tfm)
			alg->exit_tfm(hash);
		return -EINVAL;
	}
	return 0;
}

void crypto_shash_free_instance(struct crypto_instance *inst)
{
	struct shash_instance *shash = container_of(inst, struct shash_instance, s.base);
	shash->free(shash);
}

void crypto_shash_show(struct seq_file *m, struct crypto_alg *alg)
{
	struct shash_alg *salg = __crypto_shash_alg(alg);

	seq_printf(m, "type         : shash\n");
	seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
	seq_printf(m, "digestsize   : %u\n", salg->digestsize);
}

int crypto_shash_report(struct sk_buff *skb, struct crypto_alg *alg)
{
	struct crypto_report_hash rhash;
	memset(&rhash, 0, sizeof(rhash));
	strscpy(rhash.type, "shash", sizeof(rhash.type));
	rhash.blocksize = alg->cra_blocksize;
	rhash.digestsize = __crypto_shash_alg(alg)->digestsize;
	return nla_put(skb, CRYPTOCFGA_REPORT_HASH, sizeof(rhash), &rhash);
}

int shash_prepare_alg(struct shash_alg *alg)
{
	struct crypto_alg *base = &alg->base;

	if (alg->digestsize > HASH_MAX_DIGESTSIZE || alg->descsize > HASH_MAX_DESCSIZE ||
	    alg->statesize > HASH_MAX_STATESIZE)
		return -EINVAL;
	if (!alg->export_ != !alg->import)
		return -EINVAL;

	base->cra_type = &crypto_shash_type;
	base->cra_flags &= ~CRYPTO_ALG_TYPE_MASK;
	base->cra_flags |= CRYPTO_ALG_TYPE_SHASH;

	if (!alg->finup)
		alg->finup = shash_finup_unaligned;
	if (!alg->digest)
		alg->digest = shash_default_digest;
	if (!alg->export_) {
		alg->export_ = shash_default_export;
		alg->import = shash_default_import;
		alg->statesize = alg->descsize;
	}
	if (!alg->setkey)
		alg->setkey = shash_no_setkey;
	return 0;
}

// The asynchronous handle's operations over its wrapped synchronous one;
// the request context is the descriptor.
struct crypto_shash *wrapped(struct ahash_request *req)
{
	return *(struct crypto_shash **)crypto_ahash_ctx(crypto_ahash_reqtfm(req));
}

struct shash_desc *request_desc(struct ahash_request *req)
{
	struct shash_desc *desc = (struct shash_desc *)ahash_request_ctx(req);
	desc->tfm = wrapped(req);
	return desc;
}

int shash_async_init(struct ahash_request *req)
{
	return crypto_shash_init(request_desc(req));
}

int shash_async_update(struct ahash_request *req)
{
	return shash_ahash_update(req, (struct shash_desc *)ahash_request_ctx(req));
}

int shash_async_final(struct ahash_request *req)
{
	return crypto_shash_final((struct shash_desc *)ahash_request_ctx(req), req->result);
}

int shash_async_finup(struct ahash_request *req)
{
	return shash_ahash_finup(req, request_desc(req));
}

int shash_async_digest(struct ahash_request *req)
{
	return shash_ahash_digest(req, request_desc(req));
}

int shash_async_setkey(struct crypto_ahash *tfm, const u8 *key, unsigned int keylen)
{
	return crypto_shash_setkey(*(struct crypto_shash **)crypto_ahash_ctx(tfm), key, keylen);
}

int shash_async_export(struct ahash_request *req, void *out)
{
	return crypto_shash_export((struct shash_desc *)ahash_request_ctx(req), out);
}

int shash_async_import(struct ahash_request *req, const void *in)
{
	return crypto_shash_import(request_desc(req), in);
}

void crypto_exit_shash_ops_async(struct crypto_tfm *tfm)
{
	crypto_free_shash(*(struct crypto_shash **)crypto_tfm_ctx(tfm));
}

} // namespace

const struct crypto_type crypto_shash_type = {
	.ctxsize = nullptr,
	.extsize = crypto_alg_extsize,
	.init = nullptr,
	.init_tfm = crypto_shash_init_tfm,
	.show = crypto_shash_show,
	.report = crypto_shash_report,
	.free = crypto_shash_free_instance,
	.type = CRYPTO_ALG_TYPE_SHASH,
	.maskclear = ~CRYPTO_ALG_TYPE_MASK,
	.maskset = CRYPTO_ALG_TYPE_MASK,
	.tfmsize = offsetof(struct crypto_shash, base),
};

extern "C" {

bool crypto_shash_alg_has_setkey(struct shash_alg *alg)
{
	return alg->setkey && alg->setkey != shash_no_setkey;
}

struct crypto_shash *crypto_alloc_shash(const char *alg_name, u32 type, u32 mask)
{
	return (struct crypto_shash *)crypto_alloc_tfm(alg_name, &crypto_shash_type, type, mask);
}

int crypto_shash_setkey(struct crypto_shash *tfm, const u8 *key, unsigned int keylen)
{
	struct shash_alg *shash = crypto_shash_alg(tfm);
	int err;

	if (!is_aligned(key, crypto_shash_alignmask(tfm)))
		err = shash_setkey_unaligned(tfm, key, keylen);
	else
		err = shash->setkey(tfm, key, keylen);
	if (err) {
		shash_set_needkey(tfm, shash);
		return err;
	}
	crypto_shash_clear_flags(tfm, CRYPTO_TFM_NEED_KEY);
	return 0;
}

int crypto_shash_init(struct shash_desc *desc)
{
	struct crypto_shash *tfm = desc->tfm;
	if (crypto_shash_get_flags(tfm) & CRYPTO_TFM_NEED_KEY)
		return -ENOKEY;
	return crypto_shash_alg(tfm)->init(desc);
}

int crypto_shash_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	struct crypto_shash *tfm = desc->tfm;
	if (!is_aligned(data, crypto_shash_alignmask(tfm)))
		return shash_update_unaligned(desc, data, len);
	return crypto_shash_alg(tfm)->update(desc, data, len);
}

int crypto_shash_final(struct shash_desc *desc, u8 *out)
{
	struct crypto_shash *tfm = desc->tfm;
	if (!is_aligned(out, crypto_shash_alignmask(tfm)))
		return shash_final_unaligned(desc, out);
	return crypto_shash_alg(tfm)->final(desc, out);
}

int crypto_shash_finup(struct shash_desc *desc, const u8 *data, unsigned int len, u8 *out)
{
	struct crypto_shash *tfm = desc->tfm;
	unsigned long alignmask = crypto_shash_alignmask(tfm);
	if (!is_aligned(data, alignmask) || !is_aligned(out, alignmask))
		return shash_finup_unaligned(desc, data, len, out);
	return crypto_shash_alg(tfm)->finup(desc, data, len, out);
}

int crypto_shash_digest(struct shash_desc *desc, const u8 *data, unsigned int len, u8 *out)
{
	struct crypto_shash *tfm = desc->tfm;
	unsigned long alignmask = crypto_shash_alignmask(tfm);

	if (crypto_shash_get_flags(tfm) & CRYPTO_TFM_NEED_KEY)
		return -ENOKEY;
	if (!is_aligned(data, alignmask) || !is_aligned(out, alignmask)) {
		int err = crypto_shash_init(desc);
		return err ? err : shash_finup_unaligned(desc, data, len, out);
	}
	return crypto_shash_alg(tfm)->digest(desc, data, len, out);
}

int crypto_shash_tfm_digest(struct crypto_shash *tfm, const u8 *data, unsigned int len, u8 *out)
{
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	int err = crypto_shash_digest(desc, data, len, out);
	memzero_explicit(desc, sizeof(*desc) + crypto_shash_descsize(tfm));
	return err;
}

int crypto_shash_export(struct shash_desc *desc, void *out)
{
	return crypto_shash_alg(desc->tfm)->export_(desc, out);
}

int crypto_shash_import(struct shash_desc *desc, const void *in)
{
	struct crypto_shash *tfm = desc->tfm;
	if (crypto_shash_get_flags(tfm) & CRYPTO_TFM_NEED_KEY)
		return -ENOKEY;
	return crypto_shash_alg(tfm)->import(desc, in);
}

int crypto_register_shash(struct shash_alg *alg)
{
	int err = shash_prepare_alg(alg);
	return err ? err : crypto_register_alg(&alg->base);
}

void crypto_unregister_shash(struct shash_alg *alg)
{
	crypto_unregister_alg(&alg->base);
}

int crypto_register_shashes(struct shash_alg *algs, int count)
{
	return ovrin::crypto_register_each(algs, count, crypto_register_shash, crypto_unregister_shash);
}

void crypto_unregister_shashes(struct shash_alg *algs, int count)
{
	for (int i = count - 1; i >= 0; --i)
		crypto_unregister_shash(&algs[i]);
}

int shash_register_instance(struct crypto_template *tmpl, struct shash_instance *inst)
{
	if (WARN_ON(!inst->free))
		return -EINVAL;
	int err = shash_prepare_alg(&inst->alg);
	return err ? err : crypto_register_instance(tmpl, shash_crypto_instance(inst));
}

void shash_free_singlespawn_instance(struct shash_instance *inst)
{
	crypto_drop_spawn((struct crypto_spawn *)shash_instance_ctx(inst));
	kfree(inst);
}

int crypto_grab_shash(struct crypto_shash_spawn *spawn, struct crypto_instance *inst, const char *name, u32 type,
		      u32 mask)
{
	spawn->base.frontend = &crypto_shash_type;
	return crypto_grab_spawn(&spawn->base, inst, name, type, mask);
}

int shash_ahash_update(struct ahash_request *req, struct shash_desc *desc)
{
	struct crypto_hash_walk walk;
	int nbytes;

	for (nbytes = crypto_hash_walk_first(req, &walk); nbytes > 0; nbytes = crypto_hash_walk_done(&walk, nbytes))
		nbytes = crypto_shash_update(desc, (const u8 *)walk.data, nbytes);
	return nbytes;
}

int shash_ahash_finup(struct ahash_request *req, struct shash_desc *desc)
{
	struct crypto_hash_walk walk;
	int nbytes = crypto_hash_walk_first(req, &walk);

	if (!nbytes)
		return crypto_shash_final(desc, req->result);
	do {
		nbytes = crypto_hash_walk_last(&walk)
				 ? crypto_shash_finup(desc, (const u8 *)walk.data, nbytes, req->result)
				 : crypto_shash_update(desc, (const u8 *)walk.data, nbytes);
		nbytes = crypto_hash_walk_done(&walk, nbytes);
	} while (nbytes > 0);
	return nbytes;
}

int shash_ahash_digest(struct ahash_request *req, struct shash_desc *desc)
{
	unsigned int nbytes = req->nbytes;
	struct scatterlist *sg = req->src;

	// All of the data in one page of the first entry: map it once.
	if (nbytes) {
		unsigned int offset = sg->offset & ~PAGE_MASK;
		if (nbytes <= ovrin::min(sg->length, (unsigned int)PAGE_SIZE - offset)) {
			struct page *page = nth_page(sg_page(sg), sg->offset >> PAGE_SHIFT);
			u8 *data = (u8 *)kmap_atomic(page);
			int err = crypto_shash_digest(desc, data + offset, nbytes, req->result);
			kunmap_atomic(data);
			return err;
		}
	}
	int err = crypto_shash_init(desc);
	return err ? err : shash_ahash_finup(req, desc);
}

int crypto_init_shash_ops_async(struct crypto_tfm *tfm)
{
	struct crypto_alg *calg = tfm->__crt_alg;
	struct shash_alg *alg = __crypto_shash_alg(calg);
	struct crypto_ahash *crt = __crypto_ahash_cast(tfm);

	if (!crypto_mod_get(calg))
		return -EAGAIN;
	struct crypto_shash *shash = (struct crypto_shash *)crypto_create_tfm_node(calg, &crypto_shash_type, tfm->node);
	if (IS_ERR(shash)) {
		crypto_mod_put(calg);
		return PTR_ERR(shash);
	}
	*(struct crypto_shash **)crypto_tfm_ctx(tfm) = shash;
	tfm->exit = crypto_exit_shash_ops_async;

	crt->init = shash_async_init;
	crt->update = shash_async_update;
	crt->final = shash_async_final;
	crt->finup = shash_async_finup;
	crt->digest = shash_async_digest;
	if (crypto_shash_alg_has_setkey(alg))
		crt->setkey = shash_async_setkey;
	crt->export_ = shash_async_export;
	crt->import = shash_async_import;

	crypto_tfm_set_flags(tfm, crypto_shash_get_flags(shash) & CRYPTO_TFM_NEED_KEY);
	crt->reqsize = sizeof(struct shash_desc) + crypto_shash_descsize(shash);
	return 0;
}

} // extern "C"
