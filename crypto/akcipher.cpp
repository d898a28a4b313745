// The public-key cipher type: handles, registration with the -ENOSYS
// defaults for what an algorithm leaves out, template instances and
// spawns, and the /proc/crypto and report views.
#include <ovrin/bug.h>
#include <ovrin/crypto/akcipher.h>
#include <ovrin/crypto/internal.h>
#include <ovrin/cryptouser.h>
#include <ovrin/errno.h>
#include <ovrin/netlink.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

namespace {

void crypto_akcipher_exit_tfm(struct crypto_tfm *tfm)
{
	struct crypto_akcipher *akcipher = __crypto_akcipher_tfm(tfm);
	crypto_akcipher_alg(akcipher)->exit(akcipher);
}

int crypto_akcipher_init_tfm(struct crypto_tfm *tfm)
{
	struct crypto_akcipher *akcipher = __crypto_akcipher_tfm(tfm);
	struct akcipher_alg *alg = crypto_akcipher_alg(akcipher);

	if (alg->exit)
		tfm->exit = crypto_akcipher_exit_tfm;
	return alg->init ? alg->init(akcipher) : 0;
}

void crypto_akcipher_free_instance(struct crypto_instance *inst)
{
	struct akcipher_instance *akcipher = container_of(inst, struct akcipher_instance, s.base);
	akcipher->free(akcipher);
}

void crypto_akcipher_show(struct seq_file *m, struct crypto_alg *)
{
	seq_puts(m, "type         : akcipher\n");
}

int crypto_akcipher_report(struct sk_buff *skb, struct crypto_alg *)
{
	struct crypto_report_akcipher rakcipher;

	memset(&rakcipher, 0, sizeof(rakcipher));
	strscpy(rakcipher.type, "akcipher", sizeof(rakcipher.type));
	return nla_put(skb, CRYPTOCFGA_REPORT_AKCIPHER, sizeof(rakcipher), &rakcipher);
}

int akcipher_default_op(struct akcipher_request *)
{
	return -ENOSYS;
}

int akcipher_default_set_key(struct crypto_akcipher *, const void *, unsigned int)
{
	return -ENOSYS;
}

void akcipher_prepare_alg(struct akcipher_alg *alg)
{
	struct crypto_alg *base = &alg->base;

	base->cra_type = &crypto_akcipher_type;
	base->cra_flags &= ~CRYPTO_ALG_TYPE_MASK;
	base->cra_flags |= CRYPTO_ALG_TYPE_AKCIPHER;
}

} // namespace

const struct crypto_type crypto_akcipher_type = {
	.ctxsize = nullptr,
	.extsize = crypto_alg_extsize,
	.init = nullptr,
	.init_tfm = crypto_akcipher_init_tfm,
	.show = crypto_akcipher_show,
	.report = crypto_akcipher_report,
	.free = crypto_akcipher_free_instance,
	.type = CRYPTO_ALG_TYPE_AKCIPHER,
	.maskclear = ~CRYPTO_ALG_TYPE_MASK,
	.maskset = CRYPTO_ALG_TYPE_MASK,
	.tfmsize = offsetof(struct crypto_akcipher, base),
};

extern "C" {

struct crypto_akcipher *crypto_alloc_akcipher(const char *alg_name, u32 type, u32 mask)
{
	return (struct crypto_akcipher *)crypto_alloc_tfm(alg_name, &crypto_akcipher_type, type, mask);
}

int crypto_grab_akcipher(struct crypto_akcipher_spawn *spawn, struct crypto_instance *inst, const char *name, u32 type,
			 u32 mask)
{
	spawn->base.frontend = &crypto_akcipher_type;
	return crypto_grab_spawn(&spawn->base, inst, name, type, mask);
}

int crypto_register_akcipher(struct akcipher_alg *alg)
{
	if (!alg->sign)
		alg->sign = akcipher_default_op;
	if (!alg->verify)
		alg->verify = akcipher_default_op;
	if (!alg->encrypt)
		alg->encrypt = akcipher_default_op;
	if (!alg->decrypt)
		alg->decrypt = akcipher_default_op;
	if (!alg->set_priv_key)
		alg->set_priv_key = akcipher_default_set_key;
	akcipher_prepare_alg(alg);
	return crypto_register_alg(&alg->base);
}

void crypto_unregister_akcipher(struct akcipher_alg *alg)
{
	crypto_unregister_alg(&alg->base);
}

int akcipher_register_instance(struct crypto_template *tmpl, struct akcipher_instance *inst)
{
	if (WARN_ON(!inst->free))
		return -EINVAL;
	akcipher_prepare_alg(&inst->alg);
	return crypto_register_instance(tmpl, akcipher_crypto_instance(inst));
}

} // extern "C"
