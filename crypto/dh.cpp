// The "dh" key agreement: the secret carries x and the group (p, an
// optional subgroup order q, g); the public value is g^x mod p and the
// shared secret y^x mod p after the peer's y is checked.  The arithmetic
// is libgcrypt's.
#include <ovrin/crypto/dh.h>
#include <ovrin/crypto/kpp.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/mpi.h>
#include <ovrin/scatterlist.h>

namespace {

struct dh_ctx {
	MPI p;
	MPI q;
	MPI g;
	MPI xa;
};

struct dh_ctx *dh_get_ctx(struct crypto_kpp *tfm)
{
	return static_cast<struct dh_ctx *>(kpp_tfm_ctx(tfm));
}

void dh_clear_ctx(struct dh_ctx *ctx)
{
	mpi_free(ctx->p);
	mpi_free(ctx->q);
	mpi_free(ctx->g);
	mpi_free(ctx->xa);
	*ctx = {};
}

// Groups below 1536 bits are refused, counted on the bytes given.
int dh_check_params_length(unsigned int p_len)
{
	return p_len < 1536 ? -EINVAL : 0;
}

int dh_set_params(struct dh_ctx *ctx, const struct dh *params)
{
	if (dh_check_params_length(params->p_size << 3))
		return -EINVAL;
	ctx->p = mpi_read_raw_data(params->p, params->p_size);
	if (!ctx->p)
		return -EINVAL;
	if (params->q && params->q_size) {
		ctx->q = mpi_read_raw_data(params->q, params->q_size);
		if (!ctx->q)
			return -EINVAL;
	}
	ctx->g = mpi_read_raw_data(params->g, params->g_size);
	if (!ctx->g)
		return -EINVAL;
	return 0;
}

// The peer's value must lie in [2, p - 1] and, with q known, in the
// subgroup of order q.
int dh_is_pubkey_valid(struct dh_ctx *ctx, MPI y)
{
	if (!ctx->p)
		return -EINVAL;
	if (mpi_cmp_ui(y, 1) < 1 || mpi_cmp(y, ctx->p) >= 0)
		return -EINVAL;
	if (ctx->q) {
		MPI val = mpi_alloc(0);
		if (!val)
			return -ENOMEM;
		int ret = mpi_powm(val, y, ctx->q, ctx->p);
		if (ret) {
			mpi_free(val);
			return ret;
		}
		ret = mpi_cmp_ui(val, 1);
		mpi_free(val);
		if (ret != 0)
			return -EINVAL;
	}
	return 0;
}

// Filled at start-up, so it lives in the bss.
struct kpp_alg dh_alg;

} // namespace

extern "C" {

int dh_set_secret(struct crypto_kpp *tfm, const void *buf, unsigned int len)
{
	struct dh_ctx *ctx = dh_get_ctx(tfm);
	struct dh params;

	dh_clear_ctx(ctx);
	if (crypto_dh_decode_key(static_cast<const char *>(buf), len, &params) < 0)
		goto err;
	if (dh_set_params(ctx, &params) < 0)
		goto err;
	ctx->xa = mpi_read_raw_data(params.key, params.key_size);
	if (!ctx->xa)
		goto err;
	return 0;
err:
	dh_clear_ctx(ctx);
	return -EINVAL;
}

int dh_compute_value(struct kpp_request *req)
{
	struct dh_ctx *ctx = dh_get_ctx(crypto_kpp_reqtfm(req));
	MPI base, val = mpi_alloc(0);
	MPI y = nullptr;
	int ret, sign;

	if (!val)
		return -ENOMEM;
	if (!ctx->xa) {
		ret = -EINVAL;
		goto err_free_val;
	}
	if (req->src) {
		y = mpi_read_raw_from_sgl(req->src, req->src_len);
		if (!y) {
			ret = -EINVAL;
			goto err_free_val;
		}
		ret = dh_is_pubkey_valid(ctx, y);
		if (ret)
			goto err_free_y;
		base = y;
	} else {
		base = ctx->g;
	}
	ret = mpi_powm(val, base, ctx->xa, ctx->p);
	if (ret)
		goto err_free_y;
	ret = mpi_write_to_sgl(val, req->dst, req->dst_len, &sign);
	if (ret)
		goto err_free_y;
	if (sign < 0)
		ret = -EBADMSG;
err_free_y:
	mpi_free(y);
err_free_val:
	mpi_free(val);
	return ret;
}

unsigned int dh_max_size(struct crypto_kpp *tfm)
{
	return mpi_get_size(dh_get_ctx(tfm)->p);
}

void dh_exit_tfm(struct crypto_kpp *tfm)
{
	dh_clear_ctx(dh_get_ctx(tfm));
}

int dh_init(void)
{
	dh_alg = {};
	dh_alg.set_secret = dh_set_secret;
	dh_alg.generate_public_key = dh_compute_value;
	dh_alg.compute_shared_secret = dh_compute_value;
	dh_alg.max_size = dh_max_size;
	dh_alg.exit = dh_exit_tfm;
	dh_alg.base.cra_priority = 100;
	dh_alg.base.cra_ctxsize = sizeof(struct dh_ctx);
	ovrin::crypto_alg_names(dh_alg.base, "dh", "dh-generic");
	return crypto_register_kpp(&dh_alg);
}

void dh_exit(void)
{
	crypto_unregister_kpp(&dh_alg);
}

} // extern "C"

subsys_initcall(dh_init);
