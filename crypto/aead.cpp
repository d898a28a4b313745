// The AEAD type: handles, key and tag-size setting, the encrypt and decrypt
// entry points, registration, and the helpers that wrap an AEAD into one
// making its own IVs from a per-handle random salt.
#include <ovrin/bug.h>
#include <ovrin/crypto/aead.h>
#include <ovrin/crypto/internal.h>
#include <ovrin/crypto/null.h>
#include <ovrin/crypto/rng.h>
#include <ovrin/crypto/skcipher.h>
#include <ovrin/cryptouser.h>
#include <ovrin/math.h>
#include <ovrin/netlink.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

namespace {

int setkey_unaligned(struct crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	unsigned long alignmask = crypto_tfm_alg_alignmask(crypto_aead_tfm(tfm));
	u8 *buffer = (u8 *)kmalloc(keylen + alignmask, GFP_ATOMIC);
	if (!buffer)
		return -ENOMEM;

	u8 *alignbuffer = (u8 *)(((unsigned long)buffer + alignmask) & ~alignmask);
	memcpy(alignbuffer, key, keylen);
	int ret = crypto_aead_alg(tfm)->setkey(tfm, alignbuffer, keylen);
	kfree_sensitive(buffer);
	return ret;
}

void crypto_aead_exit_tfm(struct crypto_tfm *tfm)
{
	struct crypto_aead *aead = __crypto_aead_cast(tfm);
	crypto_aead_alg(aead)->exit(aead);
}

int crypto_aead_init_tfm(struct crypto_tfm *tfm)
{
	struct crypto_aead *aead = __crypto_aead_cast(tfm);
	struct aead_alg *alg = crypto_aead_alg(aead);

	crypto_aead_set_flags(aead, CRYPTO_TFM_NEED_KEY);
	aead->authsize = alg->maxauthsize;
	if (alg->exit)
		tfm->exit = crypto_aead_exit_tfm;
	return alg->init ? alg->init(aead) : 0;
}

void crypto_aead_free_instance(struct crypto_instance *inst)
{
	struct aead_instance *aead = container_of(inst, struct aead_instance, s.base);
	aead->free(aead);
}

void crypto_aead_show(struct seq_file *m, struct crypto_alg *alg)
{
	struct aead_alg *aead = container_of(alg, struct aead_alg, base);

	seq_printf(m, "type         : aead\n");
	seq_printf(m, "async        : %s\n", (alg->cra_flags & CRYPTO_ALG_ASYNC) ? "yes" : "no");
	seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
	seq_printf(m, "ivsize       : %u\n", aead->ivsize);
	seq_printf(m, "maxauthsize  : %u\n", aead->maxauthsize);
	seq_printf(m, "geniv        : <none>\n");
}

int crypto_aead_report(struct sk_buff *skb, struct crypto_alg *alg)
{
	struct aead_alg *aead = container_of(alg, struct aead_alg, base);
	struct crypto_report_aead raead;

	memset(&raead, 0, sizeof(raead));
	strscpy(raead.type, "aead", sizeof(raead.type));
	strscpy(raead.geniv, "<none>", sizeof(raead.geniv));
	raead.blocksize = alg->cra_blocksize;
	raead.maxauthsize = aead->maxauthsize;
	raead.ivsize = aead->ivsize;
	return nla_put(skb, CRYPTOCFGA_REPORT_AEAD, sizeof(raead), &raead);
}

int aead_prepare_alg(struct aead_alg *alg)
{
	struct crypto_alg *base = &alg->base;

	if (ovrin::max(ovrin::max(alg->maxauthsize, alg->ivsize), alg->chunksize) > AEAD_MAX_SIZE)
		return -EINVAL;
	if (!alg->chunksize)
		alg->chunksize = base->cra_blocksize;

	base->cra_type = &crypto_aead_type;
	base->cra_flags &= ~CRYPTO_ALG_TYPE_MASK;
	base->cra_flags |= CRYPTO_ALG_TYPE_AEAD;
	return 0;
}

int aead_geniv_setkey(struct crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	auto *ctx = (struct aead_geniv_ctx *)crypto_aead_ctx(tfm);
	return crypto_aead_setkey(ctx->child, key, keylen);
}

int aead_geniv_setauthsize(struct crypto_aead *tfm, unsigned int authsize)
{
	auto *ctx = (struct aead_geniv_ctx *)crypto_aead_ctx(tfm);
	return crypto_aead_setauthsize(ctx->child, authsize);
}

void aead_geniv_free(struct aead_instance *inst)
{
	crypto_drop_aead((struct crypto_aead_spawn *)aead_instance_ctx(inst));
	kfree(inst);
}

} // namespace

const struct crypto_type crypto_aead_type = {
	.ctxsize = nullptr,
	.extsize = crypto_alg_extsize,
	.init = nullptr,
	.init_tfm = crypto_aead_init_tfm,
	.show = crypto_aead_show,
	.report = crypto_aead_report,
	.free = crypto_aead_free_instance,
	.type = CRYPTO_ALG_TYPE_AEAD,
	.maskclear = ~CRYPTO_ALG_TYPE_MASK,
	.maskset = CRYPTO_ALG_TYPE_MASK,
	.tfmsize = offsetof(struct crypto_aead, base),
};

extern "C" {

struct crypto_aead *crypto_alloc_aead(const char *alg_name, u32 type, u32 mask)
{
	return (struct crypto_aead *)crypto_alloc_tfm(alg_name, &crypto_aead_type, type, mask);
}

int crypto_grab_aead(struct crypto_aead_spawn *spawn, struct crypto_instance *inst, const char *name, u32 type,
		     u32 mask)
{
	spawn->base.frontend = &crypto_aead_type;
	return crypto_grab_spawn(&spawn->base, inst, name, type, mask);
}

int crypto_aead_setkey(struct crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	int err;

	if ((unsigned long)key & crypto_tfm_alg_alignmask(crypto_aead_tfm(tfm)))
		err = setkey_unaligned(tfm, key, keylen);
	else
		err = crypto_aead_alg(tfm)->setkey(tfm, key, keylen);
	if (err) {
		crypto_aead_set_flags(tfm, CRYPTO_TFM_NEED_KEY);
		return err;
	}
	crypto_aead_clear_flags(tfm, CRYPTO_TFM_NEED_KEY);
	return 0;
}

int crypto_aead_setauthsize(struct crypto_aead *tfm, unsigned int authsize)
{
	struct aead_alg *alg = crypto_aead_alg(tfm);

	if ((!authsize && alg->maxauthsize) || authsize > alg->maxauthsize)
		return -EINVAL;
	if (alg->setauthsize) {
		int err = alg->setauthsize(tfm, authsize);
		if (err)
			return err;
	}
	tfm->authsize = authsize;
	return 0;
}

int crypto_aead_encrypt(struct aead_request *req)
{
	struct crypto_aead *aead = crypto_aead_reqtfm(req);
	if (crypto_aead_get_flags(aead) & CRYPTO_TFM_NEED_KEY)
		return -ENOKEY;
	return crypto_aead_alg(aead)->encrypt(req);
}

int crypto_aead_decrypt(struct aead_request *req)
{
	struct crypto_aead *aead = crypto_aead_reqtfm(req);
	if (crypto_aead_get_flags(aead) & CRYPTO_TFM_NEED_KEY)
		return -ENOKEY;
	if (req->cryptlen < crypto_aead_authsize(aead))
		return -EINVAL;
	return crypto_aead_alg(aead)->decrypt(req);
}

int crypto_register_aead(struct aead_alg *alg)
{
	int err = aead_prepare_alg(alg);
	return err ? err : crypto_register_alg(&alg->base);
}

void crypto_unregister_aead(struct aead_alg *alg)
{
	crypto_unregister_alg(&alg->base);
}

int crypto_register_aeads(struct aead_alg *algs, int count)
{
	return ovrin::crypto_register_each(algs, count, crypto_register_aead, crypto_unregister_aead);
}

void crypto_unregister_aeads(struct aead_alg *algs, int count)
{
	for (int i = count - 1; i >= 0; --i)
		crypto_unregister_aead(&algs[i]);
}

int aead_register_instance(struct crypto_template *tmpl, struct aead_instance *inst)
{
	if (WARN_ON(!inst->free))
		return -EINVAL;
	int err = aead_prepare_alg(&inst->alg);
	return err ? err : crypto_register_instance(tmpl, aead_crypto_instance(inst));
}

struct aead_instance *aead_geniv_alloc(struct crypto_template *tmpl, struct rtattr **tb)
{
	u32 mask;
	int err = crypto_check_attr_type(tb, CRYPTO_ALG_TYPE_AEAD, &mask);
	if (err)
		return (struct aead_instance *)ERR_PTR(err);

	auto *inst = (struct aead_instance *)kzalloc(sizeof(struct aead_instance) + sizeof(struct crypto_aead_spawn),
						     GFP_KERNEL);
	if (!inst)
		return (struct aead_instance *)ERR_PTR(-ENOMEM);
	auto *spawn = (struct crypto_aead_spawn *)aead_instance_ctx(inst);

	err = crypto_grab_aead(spawn, aead_crypto_instance(inst), crypto_attr_alg_name(tb[1]), 0, mask);
	if (err)
		goto err_free_inst;
	{
		struct aead_alg *alg = crypto_spawn_aead_alg(spawn);
		err = -EINVAL;
		if (alg->ivsize < sizeof(u64))
			goto err_free_inst;
		err = crypto_inst_setname(aead_crypto_instance(inst), tmpl->name, &alg->base);
		if (err)
			goto err_free_inst;

		inst->alg.base.cra_priority = alg->base.cra_priority;
		inst->alg.base.cra_blocksize = alg->base.cra_blocksize;
		inst->alg.base.cra_alignmask = alg->base.cra_alignmask;
		inst->alg.base.cra_ctxsize = sizeof(struct aead_geniv_ctx);
		inst->alg.setkey = aead_geniv_setkey;
		inst->alg.setauthsize = aead_geniv_setauthsize;
		inst->alg.ivsize = alg->ivsize;
		inst->alg.maxauthsize = alg->maxauthsize;
		inst->free = aead_geniv_free;
	}
	return inst;

err_free_inst:
	aead_geniv_free(inst);
	return (struct aead_instance *)ERR_PTR(err);
}

int aead_init_geniv(struct crypto_aead *aead)
{
	auto *ctx = (struct aead_geniv_ctx *)crypto_aead_ctx(aead);

	spin_lock_init(&ctx->lock);

	int err = crypto_get_default_rng();
	if (err)
		return err;
	err = crypto_rng_get_bytes(crypto_default_rng, ctx->salt, crypto_aead_ivsize(aead));
	crypto_put_default_rng();
	if (err)
		return err;

	ctx->sknull = crypto_get_default_null_skcipher();
	if (IS_ERR(ctx->sknull))
		return (int)PTR_ERR(ctx->sknull);

	struct crypto_aead *child =
		crypto_spawn_aead((struct crypto_aead_spawn *)aead_instance_ctx(aead_alg_instance(aead)));
	if (IS_ERR(child)) {
		crypto_put_default_null_skcipher();
		return (int)PTR_ERR(child);
	}
	ctx->child = child;
	crypto_aead_set_reqsize(aead, crypto_aead_reqsize(child) + sizeof(struct aead_request));
	return 0;
}

void aead_exit_geniv(struct crypto_aead *tfm)
{
	auto *ctx = (struct aead_geniv_ctx *)crypto_aead_ctx(tfm);

	crypto_free_aead(ctx->child);
	crypto_put_default_null_skcipher();
}

} // extern "C"
