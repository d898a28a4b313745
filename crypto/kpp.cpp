// The key-agreement type: handles, registration and the /proc/crypto and
// report views.
#include <ovrin/crypto/internal.h>
#include <ovrin/crypto/kpp.h>
#include <ovrin/cryptouser.h>
#include <ovrin/netlink.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

namespace {

void crypto_kpp_exit_tfm(struct crypto_tfm *tfm)
{
	struct crypto_kpp *kpp = container_of(tfm, struct crypto_kpp, base);
	crypto_kpp_alg(kpp)->exit(kpp);
}

int crypto_kpp_init_tfm(struct crypto_tfm *tfm)
{
	struct crypto_kpp *kpp = container_of(tfm, struct crypto_kpp, base);
	struct kpp_alg *alg = crypto_kpp_alg(kpp);

	if (alg->exit)
		tfm->exit = crypto_kpp_exit_tfm;
	return alg->init ? alg->init(kpp) : 0;
}

void crypto_kpp_show(struct seq_file *m, struct crypto_alg *)
{
	seq_puts(m, "type         : kpp\n");
}

int crypto_kpp_report(struct sk_buff *skb, struct crypto_alg *)
{
	struct crypto_report_kpp rkpp;

	memset(&rkpp, 0, sizeof(rkpp));
	strscpy(rkpp.type, "kpp", sizeof(rkpp.type));
	return nla_put(skb, CRYPTOCFGA_REPORT_KPP, sizeof(rkpp), &rkpp);
}

} // namespace

const struct crypto_type crypto_kpp_type = {
	.ctxsize = nullptr,
	.extsize = crypto_alg_extsize,
	.init = nullptr,
	.init_tfm = crypto_kpp_init_tfm,
	.show = crypto_kpp_show,
	.report = crypto_kpp_report,
	.free = nullptr,
	.type = CRYPTO_ALG_TYPE_KPP,
	.maskclear = ~CRYPTO_ALG_TYPE_MASK,
	.maskset = CRYPTO_ALG_TYPE_MASK,
	.tfmsize = offsetof(struct crypto_kpp, base),
};

extern "C" {

struct crypto_kpp *crypto_alloc_kpp(const char *alg_name, u32 type, u32 mask)
{
	return (struct crypto_kpp *)crypto_alloc_tfm(alg_name, &crypto_kpp_type, type, mask);
}

int crypto_register_kpp(struct kpp_alg *alg)
{
	struct crypto_alg *base = &alg->base;

	base->cra_type = &crypto_kpp_type;
	base->cra_flags &= ~CRYPTO_ALG_TYPE_MASK;
	base->cra_flags |= CRYPTO_ALG_TYPE_KPP;
	return crypto_register_alg(base);
}

void crypto_unregister_kpp(struct kpp_alg *alg)
{
	crypto_unregister_alg(&alg->base);
}

} // extern "C"
