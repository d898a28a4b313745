// The symmetric cipher type: handles, key setting with an alignment bounce
// and the need-key state, the encrypt and decrypt entry points,
// registration, and simple instances that build a mode on a single-block
// cipher.
#include <ovrin/bug.h>
#include <ovrin/crypto/internal.h>
#include <ovrin/crypto/skcipher.h>
#include <ovrin/cryptouser.h>
#include <ovrin/netlink.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

namespace {

void skcipher_set_needkey(struct crypto_skcipher *tfm)
{
	if (crypto_skcipher_alg(tfm)->max_keysize != 0)
		crypto_skcipher_set_flags(tfm, CRYPTO_TFM_NEED_KEY);
}

int skcipher_setkey_unaligned(struct crypto_skcipher *tfm, const u8 *key, unsigned int keylen)
{
	unsigned long alignmask = crypto_skcipher_alignmask(tfm);
	u8 *buffer = (u8 *)kmalloc(keylen + alignmask, GFP_ATOMIC);
	if (!buffer)
		return -ENOMEM;

	u8 *alignbuffer = (u8 *)(((unsigned long)buffer + alignmask) & ~alignmask);
	memcpy(alignbuffer, key, keylen);
	int ret = crypto_skcipher_alg(tfm)->setkey(tfm, alignbuffer, keylen);
	kfree_sensitive(buffer);
	return ret;
}

void crypto_skcipher_exit_tfm(struct crypto_tfm *tfm)
{
	struct crypto_skcipher *skcipher = __crypto_skcipher_cast(tfm);
	crypto_skcipher_alg(skcipher)->exit(skcipher);
}

int crypto_skcipher_init_tfm(struct crypto_tfm *tfm)
{
	struct crypto_skcipher *skcipher = __crypto_skcipher_cast(tfm);
	struct skcipher_alg *alg = crypto_skcipher_alg(skcipher);

	skcipher_set_needkey(skcipher);
	if (alg->exit)
		tfm->exit = crypto_skcipher_exit_tfm;
	return alg->init ? alg->init(skcipher) : 0;
}

void crypto_skcipher_free_instance(struct crypto_instance *inst)
{
	struct skcipher_instance *skcipher = container_of(inst, struct skcipher_instance, s.base);
	skcipher->free(skcipher);
}

void crypto_skcipher_show(struct seq_file *m, struct crypto_alg *alg)
{
	struct skcipher_alg *skcipher = container_of(alg, struct skcipher_alg, base);

	seq_printf(m, "type         : skcipher\n");
	seq_printf(m, "async        : %s\n", (alg->cra_flags & CRYPTO_ALG_ASYNC) ? "yes" : "no");
	seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
	seq_printf(m, "min keysize  : %u\n", skcipher->min_keysize);
	seq_printf(m, "max keysize  : %u\n", skcipher->max_keysize);
	seq_printf(m, "ivsize       : %u\n", skcipher->ivsize);
	seq_printf(m, "chunksize    : %u\n", skcipher->chunksize);
	seq_printf(m, "walksize     : %u\n", skcipher->walksize);
}

int crypto_skcipher_report(struct sk_buff *skb, struct crypto_alg *alg)
{
	struct skcipher_alg *skcipher = container_of(alg, struct skcipher_alg, base);
	struct crypto_report_blkcipher rblkcipher;

	memset(&rblkcipher, 0, sizeof(rblkcipher));
	strscpy(rblkcipher.type, "skcipher", sizeof(rblkcipher.type));
	strscpy(rblkcipher.geniv, "<none>", sizeof(rblkcipher.geniv));
	rblkcipher.blocksize = alg->cra_blocksize;
	rblkcipher.min_keysize = skcipher->min_keysize;
	rblkcipher.max_keysize = skcipher->max_keysize;
	rblkcipher.ivsize = skcipher->ivsize;
	return nla_put(skb, CRYPTOCFGA_REPORT_BLKCIPHER, sizeof(rblkcipher), &rblkcipher);
}

int skcipher_prepare_alg(struct skcipher_alg *alg)
{
	struct crypto_alg *base = &alg->base;

	if (alg->ivsize > SKCIPHER_MAX_SIZE || alg->chunksize > SKCIPHER_MAX_SIZE || alg->walksize > SKCIPHER_MAX_SIZE)
		return -EINVAL;
	if (!alg->chunksize)
		alg->chunksize = base->cra_blocksize;
	if (!alg->walksize)
		alg->walksize = alg->chunksize;

	base->cra_type = &crypto_skcipher_type;
	base->cra_flags &= ~CRYPTO_ALG_TYPE_MASK;
	base->cra_flags |= CRYPTO_ALG_TYPE_SKCIPHER;
	return 0;
}

} // namespace

const struct crypto_type crypto_skcipher_type = {
	.ctxsize = nullptr,
	.extsize = crypto_alg_extsize,
	.init = nullptr,
	.init_tfm = crypto_skcipher_init_tfm,
	.show = crypto_skcipher_show,
	.report = crypto_skcipher_report,
	.free = crypto_skcipher_free_instance,
	.type = CRYPTO_ALG_TYPE_SKCIPHER,
	.maskclear = ~CRYPTO_ALG_TYPE_MASK,
	.maskset = CRYPTO_ALG_TYPE_MASK,
	.tfmsize = offsetof(struct crypto_skcipher, base),
};

extern "C" {

int skcipher_setkey_simple(struct crypto_skcipher *tfm, const u8 *key, unsigned int keylen)
{
	struct crypto_cipher *cipher = skcipher_cipher_simple(tfm);

	crypto_cipher_clear_flags(cipher, CRYPTO_TFM_REQ_MASK);
	crypto_cipher_set_flags(cipher, crypto_skcipher_get_flags(tfm) & CRYPTO_TFM_REQ_MASK);
	return crypto_cipher_setkey(cipher, key, keylen);
}

int skcipher_init_tfm_simple(struct crypto_skcipher *tfm)
{
	struct skcipher_instance *inst = skcipher_alg_instance(tfm);
	auto *spawn = (struct crypto_cipher_spawn *)skcipher_instance_ctx(inst);
	auto *ctx = (struct skcipher_ctx_simple *)crypto_skcipher_ctx(tfm);

	struct crypto_cipher *cipher = crypto_spawn_cipher(spawn);
	if (IS_ERR(cipher))
		return PTR_ERR(cipher);
	ctx->cipher = cipher;
	return 0;
}

void skcipher_exit_tfm_simple(struct crypto_skcipher *tfm)
{
	crypto_free_cipher(skcipher_cipher_simple(tfm));
}

void skcipher_free_instance_simple(struct skcipher_instance *inst)
{
	crypto_drop_cipher((struct crypto_cipher_spawn *)skcipher_instance_ctx(inst));
	kfree(inst);
}

struct crypto_skcipher *crypto_alloc_skcipher(const char *alg_name, u32 type, u32 mask)
{
	return (struct crypto_skcipher *)crypto_alloc_tfm(alg_name, &crypto_skcipher_type, type, mask);
}

struct crypto_sync_skcipher *crypto_alloc_sync_skcipher(const char *alg_name, u32 type, u32 mask)
{
	// Only synchronous algorithms, whose requests fit on the stack.
	mask |= CRYPTO_ALG_ASYNC;
	auto *tfm = (struct crypto_skcipher *)crypto_alloc_tfm(alg_name, &crypto_skcipher_type, type, mask);
	if (!IS_ERR(tfm) && WARN_ON(crypto_skcipher_reqsize(tfm) > MAX_SYNC_SKCIPHER_REQSIZE)) {
		crypto_free_skcipher(tfm);
		return (struct crypto_sync_skcipher *)ERR_PTR(-EINVAL);
	}
	return (struct crypto_sync_skcipher *)tfm;
}

int crypto_has_skcipher(const char *alg_name, u32 type, u32 mask)
{
	return crypto_type_has_alg(alg_name, &crypto_skcipher_type, type, mask);
}

int crypto_grab_skcipher(struct crypto_skcipher_spawn *spawn, struct crypto_instance *inst, const char *name, u32 type,
			 u32 mask)
{
	spawn->base.frontend = &crypto_skcipher_type;
	return crypto_grab_spawn(&spawn->base, inst, name, type, mask);
}

int crypto_skcipher_setkey(struct crypto_skcipher *tfm, const u8 *key, unsigned int keylen)
{
	struct skcipher_alg *cipher = crypto_skcipher_alg(tfm);
	int err;

	if (keylen < cipher->min_keysize || keylen > cipher->max_keysize)
		return -EINVAL;
	if ((unsigned long)key & crypto_skcipher_alignmask(tfm))
		err = skcipher_setkey_unaligned(tfm, key, keylen);
	else
		err = cipher->setkey(tfm, key, keylen);
	if (err) {
		skcipher_set_needkey(tfm);
		return err;
	}
	crypto_skcipher_clear_flags(tfm, CRYPTO_TFM_NEED_KEY);
	return 0;
}

int crypto_skcipher_encrypt(struct skcipher_request *req)
{
	struct crypto_skcipher *tfm = crypto_skcipher_reqtfm(req);
	if (crypto_skcipher_get_flags(tfm) & CRYPTO_TFM_NEED_KEY)
		return -ENOKEY;
	return crypto_skcipher_alg(tfm)->encrypt(req);
}

int crypto_skcipher_decrypt(struct skcipher_request *req)
{
	struct crypto_skcipher *tfm = crypto_skcipher_reqtfm(req);
	if (crypto_skcipher_get_flags(tfm) & CRYPTO_TFM_NEED_KEY)
		return -ENOKEY;
	return crypto_skcipher_alg(tfm)->decrypt(req);
}

int crypto_register_skcipher(struct skcipher_alg *alg)
{
	int err = skcipher_prepare_alg(alg);
	return err ? err : crypto_register_alg(&alg->base);
}

void crypto_unregister_skcipher(struct skcipher_alg *alg)
{
	crypto_unregister_alg(&alg->base);
}

int crypto_register_skciphers(struct skcipher_alg *algs, int count)
{
	return ovrin::crypto_register_each(algs, count, crypto_register_skcipher, crypto_unregister_skcipher);
}

void crypto_unregister_skciphers(struct skcipher_alg *algs, int count)
{
	for (int i = count - 1; i >= 0; --i)
		crypto_unregister_skcipher(&algs[i]);
}

int skcipher_register_instance(struct crypto_template *tmpl, struct skcipher_instance *inst)
{
	if (WARN_ON(!inst->free))
		return -EINVAL;
	int err = skcipher_prepare_alg(&inst->alg);
	return err ? err : crypto_register_instance(tmpl, skcipher_crypto_instance(inst));
}

struct skcipher_instance *skcipher_alloc_instance_simple(struct crypto_template *tmpl, struct rtattr **tb)
{
	u32 mask;
	int err = crypto_check_attr_type(tb, CRYPTO_ALG_TYPE_SKCIPHER, &mask);
	if (err)
		return (struct skcipher_instance *)ERR_PTR(err);

	auto *inst = (struct skcipher_instance *)kzalloc(
		sizeof(struct skcipher_instance) + sizeof(struct crypto_cipher_spawn), GFP_KERNEL);
	if (!inst)
		return (struct skcipher_instance *)ERR_PTR(-ENOMEM);
	auto *spawn = (struct crypto_cipher_spawn *)skcipher_instance_ctx(inst);

	err = crypto_grab_cipher(spawn, skcipher_crypto_instance(inst), crypto_attr_alg_name(tb[1]), 0, mask);
	if (err)
		goto err_free_inst;
	{
		struct crypto_alg *cipher_alg = crypto_spawn_cipher_alg(spawn);
		err = crypto_inst_setname(skcipher_crypto_instance(inst), tmpl->name, cipher_alg);
		if (err)
			goto err_free_inst;

		inst->free = skcipher_free_instance_simple;
		inst->alg.base.cra_blocksize = cipher_alg->cra_blocksize;
		inst->alg.base.cra_alignmask = cipher_alg->cra_alignmask;
		inst->alg.base.cra_priority = cipher_alg->cra_priority;
		inst->alg.min_keysize = cipher_alg->cra_u.cipher.cia_min_keysize;
		inst->alg.max_keysize = cipher_alg->cra_u.cipher.cia_max_keysize;
		inst->alg.ivsize = cipher_alg->cra_blocksize;
		inst->alg.base.cra_ctxsize = sizeof(struct skcipher_ctx_simple);
		inst->alg.setkey = skcipher_setkey_simple;
		inst->alg.init = skcipher_init_tfm_simple;
		inst->alg.exit = skcipher_exit_tfm_simple;
	}
	return inst;

err_free_inst:
	skcipher_free_instance_simple(inst);
	return (struct skcipher_instance *)ERR_PTR(err);
}

} // extern "C"
