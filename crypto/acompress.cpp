// The asynchronous compression type: handles (wrapping a flat compressor
// when that is what the lookup found), requests, registration and the
// /proc/crypto and report views.
#include <ovrin/crypto/acompress.h>
#include <ovrin/crypto/internal.h>
#include <ovrin/cryptouser.h>
#include <ovrin/netlink.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

namespace {

void crypto_acomp_exit_tfm(struct crypto_tfm *tfm)
{
	struct crypto_acomp *acomp = __crypto_acomp_tfm(tfm);
	crypto_acomp_alg(acomp)->exit(acomp);
}

int crypto_acomp_init_tfm(struct crypto_tfm *tfm)
{
	struct crypto_acomp *acomp = __crypto_acomp_tfm(tfm);
	struct acomp_alg *alg = crypto_acomp_alg(acomp);

	if (tfm->__crt_alg->cra_type != &crypto_acomp_type)
		return crypto_init_scomp_ops_async(tfm);

	acomp->compress = alg->compress;
	acomp->decompress = alg->decompress;
	acomp->dst_free = alg->dst_free;
	acomp->reqsize = alg->reqsize;
	if (alg->exit)
		tfm->exit = crypto_acomp_exit_tfm;
	return alg->init ? alg->init(acomp) : 0;
}

unsigned int crypto_acomp_extsize(struct crypto_alg *alg)
{
	unsigned int extsize = crypto_alg_extsize(alg);
	if (alg->cra_type != &crypto_acomp_type)
		extsize += sizeof(struct crypto_scomp *);
	return extsize;
}

void crypto_acomp_show(struct seq_file *m, struct crypto_alg *)
{
	seq_puts(m, "type         : acomp\n");
}

int crypto_acomp_report(struct sk_buff *skb, struct crypto_alg *)
{
	struct crypto_report_acomp racomp;

	memset(&racomp, 0, sizeof(racomp));
	strscpy(racomp.type, "acomp", sizeof(racomp.type));
	return nla_put(skb, CRYPTOCFGA_REPORT_ACOMP, sizeof(racomp), &racomp);
}

} // namespace

const struct crypto_type crypto_acomp_type = {
	.ctxsize = nullptr,
	.extsize = crypto_acomp_extsize,
	.init = nullptr,
	.init_tfm = crypto_acomp_init_tfm,
	.show = crypto_acomp_show,
	.report = crypto_acomp_report,
	.free = nullptr,
	.type = CRYPTO_ALG_TYPE_ACOMPRESS,
	.maskclear = ~CRYPTO_ALG_TYPE_MASK,
	.maskset = CRYPTO_ALG_TYPE_ACOMPRESS_MASK,
	.tfmsize = offsetof(struct crypto_acomp, base),
};

extern "C" {

struct crypto_acomp *crypto_alloc_acomp(const char *alg_name, u32 type, u32 mask)
{
	return (struct crypto_acomp *)crypto_alloc_tfm(alg_name, &crypto_acomp_type, type, mask);
}

struct crypto_acomp *crypto_alloc_acomp_node(const char *alg_name, u32 type, u32 mask, int node)
{
	return (struct crypto_acomp *)crypto_alloc_tfm_node(alg_name, &crypto_acomp_type, type, mask, node);
}

struct acomp_req *acomp_request_alloc(struct crypto_acomp *acomp)
{
	struct crypto_tfm *tfm = crypto_acomp_tfm(acomp);
	auto *req = (struct acomp_req *)kzalloc(sizeof(struct acomp_req) + acomp->reqsize, GFP_KERNEL);
	if (!req)
		return nullptr;
	req->base.tfm = tfm;
	if (tfm->__crt_alg->cra_type != &crypto_acomp_type)
		return crypto_acomp_scomp_alloc_ctx(req);
	return req;
}

void acomp_request_free(struct acomp_req *req)
{
	struct crypto_acomp *acomp = crypto_acomp_reqtfm(req);
	struct crypto_tfm *tfm = crypto_acomp_tfm(acomp);

	if (tfm->__crt_alg->cra_type != &crypto_acomp_type)
		crypto_acomp_scomp_free_ctx(req);
	if (req->flags & CRYPTO_ACOMP_ALLOC_OUTPUT) {
		acomp->dst_free(req->dst);
		req->dst = nullptr;
	}
	kfree_sensitive(req);
}

int crypto_register_acomp(struct acomp_alg *alg)
{
	struct crypto_alg *base = &alg->base;

	base->cra_type = &crypto_acomp_type;
	base->cra_flags &= ~CRYPTO_ALG_TYPE_MASK;
	base->cra_flags |= CRYPTO_ALG_TYPE_ACOMPRESS;
	return crypto_register_alg(base);
}

void crypto_unregister_acomp(struct acomp_alg *alg)
{
	crypto_unregister_alg(&alg->base);
}

int crypto_register_acomps(struct acomp_alg *algs, int count)
{
	return ovrin::crypto_register_each(algs, count, crypto_register_acomp, crypto_unregister_acomp);
}

void crypto_unregister_acomps(struct acomp_alg *algs, int count)
{
	for (int i = count - 1; i >= 0; --i)
		crypto_unregister_acomp(&algs[i]);
}

} // extern "C"
