// The synchronous compression type and its use through acomp handles: the
// request's lists are copied into one shared pair of scratch buffers, the
// flat operation runs there and the result is copied out.
#include <ovrin/crypto/acompress.h>
#include <ovrin/crypto/internal.h>
#include <ovrin/crypto/scatterwalk.h>
#include <ovrin/cryptouser.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/mmzone.h>
#include <ovrin/mutex.h>
#include <ovrin/netlink.h>
#include <ovrin/scatterlist.h>
#include <ovrin/seq_file.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/vmalloc.h>

namespace {

struct scomp_scratch {
	spinlock_t lock;
	u8 *src;
	u8 *dst;
};

struct scomp_scratch scomp_scratch;
unsigned int scomp_scratch_users;
struct mutex scomp_lock;
BSS_INIT_LIST_HEAD(scomp_lock, &scomp_lock.wait_list);

void crypto_scomp_free_scratches()
{
	vfree(scomp_scratch.src);
	vfree(scomp_scratch.dst);
	scomp_scratch.src = nullptr;
	scomp_scratch.dst = nullptr;
}

int crypto_scomp_init_tfm(struct crypto_tfm *)
{
	ovrin::mutex_guard guard(scomp_lock);

	if (!scomp_scratch_users) {
		scomp_scratch.src = (u8 *)vmalloc(SCOMP_SCRATCH_SIZE);
		scomp_scratch.dst = (u8 *)vmalloc(SCOMP_SCRATCH_SIZE);
		if (!scomp_scratch.src || !scomp_scratch.dst) {
			crypto_scomp_free_scratches();
			return -ENOMEM;
		}
	}
	scomp_scratch_users++;
	return 0;
}

void crypto_scomp_show(struct seq_file *m, struct crypto_alg *)
{
	seq_puts(m, "type         : scomp\n");
}

int crypto_scomp_report(struct sk_buff *skb, struct crypto_alg *)
{
	struct crypto_report_comp rscomp;

	memset(&rscomp, 0, sizeof(rscomp));
	strscpy(rscomp.type, "scomp", sizeof(rscomp.type));
	return nla_put(skb, CRYPTOCFGA_REPORT_COMPRESS, sizeof(rscomp), &rscomp);
}

struct crypto_scomp **wrapped_scomp(struct crypto_acomp *tfm)
{
	return (struct crypto_scomp **)acomp_tfm_ctx(tfm);
}

void crypto_exit_scomp_ops_async(struct crypto_tfm *tfm)
{
	struct crypto_scomp *scomp = *wrapped_scomp(__crypto_acomp_tfm(tfm));

	crypto_destroy_tfm(scomp, crypto_scomp_tfm(scomp));

	ovrin::mutex_guard guard(scomp_lock);
	if (!--scomp_scratch_users)
		crypto_scomp_free_scratches();
}

int scomp_acomp_comp_decomp(struct acomp_req *req, bool dir)
{
	struct crypto_acomp *tfm = crypto_acomp_reqtfm(req);
	struct crypto_scomp *scomp = *wrapped_scomp(tfm);
	void *ctx = *(void **)acomp_request_ctx(req);
	struct scomp_alg *alg = crypto_scomp_alg(scomp);

	if (!req->src || !req->slen || req->slen > SCOMP_SCRATCH_SIZE)
		return -EINVAL;
	if (req->dst && !req->dlen)
		return -EINVAL;
	if (!req->dlen || req->dlen > SCOMP_SCRATCH_SIZE)
		req->dlen = SCOMP_SCRATCH_SIZE;
	unsigned int capacity = req->dlen;

	spin_lock_bh(&scomp_scratch.lock);
	scatterwalk_map_and_copy(scomp_scratch.src, req->src, 0, req->slen, 0);
	int ret = dir ? alg->compress(scomp, scomp_scratch.src, req->slen, scomp_scratch.dst, &req->dlen, ctx)
		      : alg->decompress(scomp, scomp_scratch.src, req->slen, scomp_scratch.dst, &req->dlen, ctx);
	if (!ret) {
		if (!req->dst) {
			req->dst = sgl_alloc(req->dlen, GFP_ATOMIC, nullptr);
			if (!req->dst)
				ret = -ENOMEM;
		} else if (req->dlen > capacity) {
			ret = -ENOSPC;
		}
	}
	if (!ret)
		scatterwalk_map_and_copy(scomp_scratch.dst, req->dst, 0, req->dlen, 1);
	spin_unlock_bh(&scomp_scratch.lock);
	return ret;
}

int scomp_acomp_compress(struct acomp_req *req)
{
	return scomp_acomp_comp_decomp(req, true);
}

int scomp_acomp_decompress(struct acomp_req *req)
{
	return scomp_acomp_comp_decomp(req, false);
}

} // namespace

const struct crypto_type crypto_scomp_type = {
	.ctxsize = nullptr,
	.extsize = crypto_alg_extsize,
	.init = nullptr,
	.init_tfm = crypto_scomp_init_tfm,
	.show = crypto_scomp_show,
	.report = crypto_scomp_report,
	.free = nullptr,
	.type = CRYPTO_ALG_TYPE_SCOMPRESS,
	.maskclear = ~CRYPTO_ALG_TYPE_MASK,
	.maskset = CRYPTO_ALG_TYPE_MASK,
	.tfmsize = 0,
};

extern "C" {

unsigned int scomp_scratch_user_count(void)
{
	ovrin::mutex_guard guard(scomp_lock);
	return scomp_scratch_users;
}

int crypto_init_scomp_ops_async(struct crypto_tfm *tfm)
{
	struct crypto_alg *calg = tfm->__crt_alg;
	struct crypto_acomp *acomp = __crypto_acomp_tfm(tfm);

	if (!crypto_mod_get(calg))
		return -EAGAIN;

	auto *scomp = (struct crypto_scomp *)crypto_create_tfm_node(calg, &crypto_scomp_type, NUMA_NO_NODE);
	if (IS_ERR(scomp)) {
		crypto_mod_put(calg);
		return (int)PTR_ERR(scomp);
	}

	*wrapped_scomp(acomp) = scomp;
	tfm->exit = crypto_exit_scomp_ops_async;

	acomp->compress = scomp_acomp_compress;
	acomp->decompress = scomp_acomp_decompress;
	acomp->dst_free = sgl_free;
	acomp->reqsize = sizeof(void *);
	return 0;
}

struct acomp_req *crypto_acomp_scomp_alloc_ctx(struct acomp_req *req)
{
	struct crypto_scomp *scomp = *wrapped_scomp(crypto_acomp_reqtfm(req));
	void *ctx = crypto_scomp_alg(scomp)->alloc_ctx(scomp);
	if (IS_ERR(ctx)) {
		kfree(req);
		return nullptr;
	}
	*(void **)acomp_request_ctx(req) = ctx;
	return req;
}

void crypto_acomp_scomp_free_ctx(struct acomp_req *req)
{
	struct crypto_scomp *scomp = *wrapped_scomp(crypto_acomp_reqtfm(req));
	void *ctx = *(void **)acomp_request_ctx(req);
	if (ctx)
		crypto_scomp_alg(scomp)->free_ctx(scomp, ctx);
}

int crypto_register_scomp(struct scomp_alg *alg)
{
	struct crypto_alg *base = &alg->base;

	base->cra_type = &crypto_scomp_type;
	base->cra_flags &= ~CRYPTO_ALG_TYPE_MASK;
	base->cra_flags |= CRYPTO_ALG_TYPE_SCOMPRESS;
	return crypto_register_alg(base);
}

void crypto_unregister_scomp(struct scomp_alg *alg)
{
	crypto_unregister_alg(&alg->base);
}

int crypto_register_scomps(struct scomp_alg *algs, int count)
{
	return ovrin::crypto_register_each(algs, count, crypto_register_scomp, crypto_unregister_scomp);
}

void crypto_unregister_scomps(struct scomp_alg *algs, int count)
{
	for (int i = count - 1; i >= 0; --i)
		crypto_unregister_scomp(&algs[i]);
}

} // extern "C"
