// The asynchronous hash type: handles over asynchronous algorithms (and,
// through the shash wrapper, over synchronous ones), the bounce of
// misaligned result buffers and keys, the default finup for algorithms
// without one, and the hash walk that maps a request's scatterlist piece
// by piece.
#include <ovrin/bug.h>
#include <ovrin/crypto/hash.h>
#include <ovrin/crypto/internal.h>
#include <ovrin/cryptouser.h>
#include <ovrin/highmem.h>
#include <ovrin/math.h>
#include <ovrin/netlink.h>
#include <ovrin/sched.h>
#include <ovrin/scatterlist.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

namespace {

// The caller's request while its result is bounced, then the aligned
// result buffer.
struct ahash_request_priv {
	crypto_completion_t complete;
	void *data;
	u8 *result;
	u32 flags;
	void *ubuf[] CRYPTO_MINALIGN_ATTR;
};

bool is_busy(int err)
{
	return err == -EINPROGRESS || err == -EBUSY;
}

unsigned int hash_walk_next(struct crypto_hash_walk *walk)
{
	unsigned int alignmask = walk->alignmask;
	unsigned int offset = walk->offset;
	unsigned int nbytes = ovrin::min(walk->entrylen, (unsigned int)PAGE_SIZE - offset);

	walk->data = (char *)kmap_atomic(walk->pg) + offset;
	// A misaligned piece ends at the next aligned offset.
	if (offset & alignmask)
		nbytes = ovrin::min(nbytes, alignmask + 1 - (offset & alignmask));
	walk->entrylen -= nbytes;
	return nbytes;
}

unsigned int hash_walk_new_entry(struct crypto_hash_walk *walk)
{
	struct scatterlist *sg = walk->sg;

	// An empty entry would hand out an empty piece, which ends the walk
	// early: step over it.
	while (!sg->length)
		sg = sg_next(sg);
	walk->sg = sg;
	walk->pg = nth_page(sg_page(sg), sg->offset >> PAGE_SHIFT);
	walk->offset = sg->offset & ~PAGE_MASK;
	walk->entrylen = ovrin::min(sg->length, walk->total);
	walk->total -= walk->entrylen;
	return hash_walk_next(walk);
}

int ahash_nosetkey(struct crypto_ahash *, const u8 *, unsigned int)
{
	return -ENOSYS;
}

void ahash_set_needkey(struct crypto_ahash *tfm)
{
	const struct hash_alg_common *alg = crypto_hash_alg_common(tfm);
	if (tfm->setkey != ahash_nosetkey && !(alg->base.cra_flags & CRYPTO_ALG_OPTIONAL_KEY))
		crypto_tfm_set_flags(crypto_ahash_tfm(tfm), CRYPTO_TFM_NEED_KEY);
}

int ahash_setkey_unaligned(struct crypto_ahash *tfm, const u8 *key, unsigned int keylen)
{
	unsigned long alignmask = crypto_ahash_alignmask(tfm);
	u8 *buffer = (u8 *)kmalloc(keylen + alignmask, GFP_KERNEL);
	if (!buffer)
		return -ENOMEM;

	u8 *alignbuffer = (u8 *)(((unsigned long)buffer + alignmask) & ~alignmask);
	memcpy(alignbuffer, key, keylen);
	int ret = tfm->setkey(tfm, alignbuffer, keylen);
	kfree_sensitive(buffer);
	return ret;
}

int ahash_save_req(struct ahash_request *req, crypto_completion_t cplt)
{
	struct crypto_ahash *tfm = crypto_ahash_reqtfm(req);
	unsigned long alignmask = crypto_ahash_alignmask(tfm);
	unsigned int len = sizeof(struct ahash_request_priv) + crypto_ahash_digestsize(tfm) +
			   (alignmask & ~(crypto_tfm_ctx_alignment() - 1));

	auto *priv = (struct ahash_request_priv *)kmalloc(
		len, (req->base.flags & CRYPTO_TFM_REQ_MAY_SLEEP) ? GFP_KERNEL : GFP_ATOMIC);
	if (!priv)
		return -ENOMEM;

	priv->result = req->result;
	priv->complete = req->base.complete;
	priv->data = req->base.data;
	priv->flags = req->base.flags;

	req->result = (u8 *)(((unsigned long)priv->ubuf + alignmask) & ~alignmask);
	req->base.complete = cplt;
	req->base.data = req;
	req->priv = priv;
	return 0;
}

void ahash_restore_req(struct ahash_request *req, int err)
{
	auto *priv = (struct ahash_request_priv *)req->priv;

	if (!err)
		memcpy(priv->result, req->result, crypto_ahash_digestsize(crypto_ahash_reqtfm(req)));
	req->result = priv->result;
	ahash_request_set_callback(req, priv->flags, priv->complete, priv->data);
	req->priv = nullptr;
	kfree_sensitive(priv);
}

// A backlogged bounced request has started: tell the caller, with its
// own callback data.
void ahash_notify_einprogress(struct ahash_request *req)
{
	auto *priv = (struct ahash_request_priv *)req->priv;
	struct crypto_async_request oreq = req->base;

	oreq.data = priv->data;
	priv->complete(&oreq, -EINPROGRESS);
}

void ahash_op_unaligned_done(struct crypto_async_request *areq, int err)
{
	struct ahash_request *req = (struct ahash_request *)areq->data;

	if (err == -EINPROGRESS) {
		ahash_notify_einprogress(req);
		return;
	}
	ahash_restore_req(req, err);
	req->base.complete(&req->base, err);
}

int crypto_ahash_op(struct ahash_request *req, int (*op)(struct ahash_request *))
{
	struct crypto_ahash *tfm = crypto_ahash_reqtfm(req);

	if (!((unsigned long)req->result & crypto_ahash_alignmask(tfm)))
		return op(req);

	int err = ahash_save_req(req, ahash_op_unaligned_done);
	if (err)
		return err;
	err = op(req);
	if (is_busy(err))
		return err;
	ahash_restore_req(req, err);
	return err;
}

void ahash_def_finup_done2(struct crypto_async_request *areq, int err)
{
	struct ahash_request *req = (struct ahash_request *)areq->data;

	if (err == -EINPROGRESS)
		return;
	ahash_restore_req(req, err);
	req->base.complete(&req->base, err);
}

int ahash_def_finup_finish1(struct ahash_request *req, int err)
{
	if (!err) {
		req->base.complete = ahash_def_finup_done2;
		err = crypto_ahash_reqtfm(req)->final(req);
		if (is_busy(err))
			return err;
	}
	ahash_restore_req(req, err);
	return err;
}

void ahash_def_finup_done1(struct crypto_async_request *areq, int err)
{
	struct ahash_request *req = (struct ahash_request *)areq->data;

	if (err == -EINPROGRESS) {
		ahash_notify_einprogress(req);
		return;
	}
	// The update completed elsewhere, perhaps where sleeping is not allowed.
	req->base.flags &= ~CRYPTO_TFM_REQ_MAY_SLEEP;
	err = ahash_def_finup_finish1(req, err);
	if (req->priv)
		return;
	req->base.complete(&req->base, err);
}

int ahash_def_finup(struct ahash_request *req)
{
	int err = ahash_save_req(req, ahash_def_finup_done1);
	if (err)
		return err;
	err = crypto_ahash_reqtfm(req)->update(req);
	if (is_busy(err))
		return err;
	return ahash_def_finup_finish1(req, err);
}

void crypto_ahash_exit_tfm(struct crypto_tfm *tfm)
{
	struct crypto_ahash *hash = __crypto_ahash_cast(tfm);
	__crypto_ahash_alg(tfm->__crt_alg)->exit_tfm(hash);
}

int crypto_ahash_init_tfm(struct crypto_tfm *tfm)
{
	struct crypto_ahash *hash = __crypto_ahash_cast(tfm);
	struct ahash_alg *alg = __crypto_ahash_alg(tfm->__crt_alg);

	hash->setkey = ahash_nosetkey;
	if (tfm->__crt_alg->cra_type != &crypto_ahash_type)
		return crypto_init_shash_ops_async(tfm);

	hash->init = alg->init;
	hash->update = alg->update;
	hash->final = alg->final;
	hash->finup = alg->finup ? alg->finup : ahash_def_finup;
	hash->digest = alg->digest;
	hash->export_ = alg->export_;
	hash->import = alg->import;
	if (alg->setkey) {
		hash->setkey = alg->setkey;
		ahash_set_needkey(hash);
	}
	if (alg->exit_tfm)
		tfm->exit = crypto_ahash_exit_tfm;
	return alg->init_tfm ? alg->init_tfm(hash) : 0;
}

unsigned int crypto_ahash_extsize(struct crypto_alg *alg)
{
	if (alg->cra_type != &crypto_ahash_type)
		return sizeof(struct crypto_shash *);
	return crypto_alg_extsize(alg);
}

void crypto_ahash_free_instance(struct crypto_instance *inst)
{
	struct ahash_instance *ahash = container_of(inst, struct ahash_instance, s.base);
	ahash->free(ahash);
}

void crypto_ahash_show(struct seq_file *m, struct crypto_alg *alg)
{
	seq_printf(m, "type         : ahash\n");
	seq_printf(m, "async        : %s\n", (alg->cra_flags & CRYPTO_ALG_ASYNC) ? "yes" : "no");
	seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
	seq_printf(m, "digestsize   : %u\n", __crypto_hash_alg_common(alg)->digestsize);
}

int crypto_ahash_report(struct sk_buff *skb, struct crypto_alg *alg)
{
	struct crypto_report_hash rhash;
	memset(&rhash, 0, sizeof(rhash));
	strscpy(rhash.type, "ahash", sizeof(rhash.type));
	rhash.blocksize = alg->cra_blocksize;
	rhash.digestsize = __crypto_hash_alg_common(alg)->digestsize;
	return nla_put(skb, CRYPTOCFGA_REPORT_HASH, sizeof(rhash), &rhash);
}

int ahash_prepare_alg(struct ahash_alg *alg)
{
	struct crypto_alg *base = &alg->halg.base;

	if (alg->halg.digestsize > HASH_MAX_DIGESTSIZE || alg->halg.statesize > HASH_MAX_STATESIZE ||
	    alg->halg.statesize == 0)
		return -EINVAL;
	base->cra_type = &crypto_ahash_type;
	base->cra_flags &= ~CRYPTO_ALG_TYPE_MASK;
	base->cra_flags |= CRYPTO_ALG_TYPE_AHASH;
	return 0;
}

} // namespace

const struct crypto_type crypto_ahash_type = {
	.ctxsize = nullptr,
	.extsize = crypto_ahash_extsize,
	.init = nullptr,
	.init_tfm = crypto_ahash_init_tfm,
	.show = crypto_ahash_show,
	.report = crypto_ahash_report,
	.free = crypto_ahash_free_instance,
	.type = CRYPTO_ALG_TYPE_AHASH,
	.maskclear = ~CRYPTO_ALG_TYPE_MASK,
	.maskset = CRYPTO_ALG_TYPE_AHASH_MASK,
	.tfmsize = offsetof(struct crypto_ahash, base),
};

extern "C" {

int crypto_hash_walk_first(struct ahash_request *req, struct crypto_hash_walk *walk)
{
	walk->total = req->nbytes;
	if (!walk->total) {
		walk->entrylen = 0;
		return 0;
	}
	walk->alignmask = crypto_ahash_alignmask(crypto_ahash_reqtfm(req));
	walk->sg = req->src;
	walk->flags = req->base.flags;
	return hash_walk_new_entry(walk);
}

int crypto_hash_walk_done(struct crypto_hash_walk *walk, int err)
{
	unsigned int alignmask = walk->alignmask;

	walk->data -= walk->offset;

	// After a misaligned head, the rest of the page goes as one piece.
	if (walk->entrylen && (walk->offset & alignmask) && !err) {
		walk->offset = (walk->offset + alignmask) & ~alignmask;
		unsigned int nbytes = ovrin::min(walk->entrylen, (unsigned int)PAGE_SIZE - walk->offset);
		if (nbytes) {
			walk->entrylen -= nbytes;
			walk->data += walk->offset;
			return nbytes;
		}
	}

	kunmap_atomic(walk->data);
	if (walk->flags & CRYPTO_TFM_REQ_MAY_SLEEP)
		_cond_resched();
	if (err)
		return err;

	if (walk->entrylen) {
		walk->offset = 0;
		walk->pg++;
		return hash_walk_next(walk);
	}
	if (!walk->total)
		return 0;

	walk->sg = sg_next(walk->sg);
	return hash_walk_new_entry(walk);
}

struct crypto_ahash *crypto_alloc_ahash(const char *alg_name, u32 type, u32 mask)
{
	return (struct crypto_ahash *)crypto_alloc_tfm(alg_name, &crypto_ahash_type, type, mask);
}

int crypto_has_ahash(const char *alg_name, u32 type, u32 mask)
{
	return crypto_type_has_alg(alg_name, &crypto_ahash_type, type, mask);
}

int crypto_ahash_setkey(struct crypto_ahash *tfm, const u8 *key, unsigned int keylen)
{
	int err;

	if ((unsigned long)key & crypto_ahash_alignmask(tfm))
		err = ahash_setkey_unaligned(tfm, key, keylen);
	else
		err = tfm->setkey(tfm, key, keylen);
	if (err) {
		ahash_set_needkey(tfm);
		return err;
	}
	crypto_tfm_clear_flags(crypto_ahash_tfm(tfm), CRYPTO_TFM_NEED_KEY);
	return 0;
}

int crypto_ahash_final(struct ahash_request *req)
{
	return crypto_ahash_op(req, crypto_ahash_reqtfm(req)->final);
}

int crypto_ahash_finup(struct ahash_request *req)
{
	return crypto_ahash_op(req, crypto_ahash_reqtfm(req)->finup);
}

int crypto_ahash_digest(struct ahash_request *req)
{
	struct crypto_ahash *tfm = crypto_ahash_reqtfm(req);
	if (crypto_ahash_get_flags(tfm) & CRYPTO_TFM_NEED_KEY)
		return -ENOKEY;
	return crypto_ahash_op(req, tfm->digest);
}

int crypto_register_ahash(struct ahash_alg *alg)
{
	int err = ahash_prepare_alg(alg);
	return err ? err : crypto_register_alg(&alg->halg.base);
}

void crypto_unregister_ahash(struct ahash_alg *alg)
{
	crypto_unregister_alg(&alg->halg.base);
}

int crypto_register_ahashes(struct ahash_alg *algs, int count)
{
	return ovrin::crypto_register_each(algs, count, crypto_register_ahash, crypto_unregister_ahash);
}

void crypto_unregister_ahashes(struct ahash_alg *algs, int count)
{
	for (int i = count - 1; i >= 0; --i)
		crypto_unregister_ahash(&algs[i]);
}

int ahash_register_instance(struct crypto_template *tmpl, struct ahash_instance *inst)
{
	if (WARN_ON(!inst->free))
		return -EINVAL;
	int err = ahash_prepare_alg(&inst->alg);
	return err ? err : crypto_register_instance(tmpl, ahash_crypto_instance(inst));
}

int crypto_grab_ahash(struct crypto_ahash_spawn *spawn, struct crypto_instance *inst, const char *name, u32 type,
		      u32 mask)
{
	spawn->base.frontend = &crypto_ahash_type;
	return crypto_grab_spawn(&spawn->base, inst, name, type, mask);
}

bool crypto_hash_alg_has_setkey(struct hash_alg_common *halg)
{
	struct crypto_alg *alg = &halg->base;

	if (alg->cra_type != &crypto_ahash_type)
		return crypto_shash_alg_has_setkey(__crypto_shash_alg(alg));
	return __crypto_ahash_alg(alg)->setkey != nullptr;
}

} // extern "C"
