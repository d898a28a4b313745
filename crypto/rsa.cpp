// The "rsa" public-key cipher: raw m^e mod n for encryption and c^d mod n
// (no CRT) for decryption over libgcrypt's integers, keys of 512 to 4096
// bits in PKCS#1 DER form, and the start-up step that registers it with
// the PKCS#1 padding template.
#include <ovrin/crypto/akcipher.h>
#include <ovrin/crypto/rsa.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/mpi.h>

namespace {

struct rsa_mpi_key {
	MPI n;
	MPI e;
	MPI d;
};

struct rsa_mpi_key *rsa_get_key(struct crypto_akcipher *tfm)
{
	return static_cast<struct rsa_mpi_key *>(akcipher_tfm_ctx(tfm));
}

void rsa_free_mpi_key(struct rsa_mpi_key *key)
{
	mpi_free(key->d);
	mpi_free(key->e);
	mpi_free(key->n);
	key->d = nullptr;
	key->e = nullptr;
	key->n = nullptr;
}

// Whole 32-bit limbs, so a 2040-bit modulus counts as 2048.
bool rsa_check_key_length(unsigned int len)
{
	switch (len) {
	case 512:
	case 1024:
	case 1536:
	case 2048:
	case 3072:
	case 4096:
		return true;
	default:
		return false;
	}
}

// m^exp mod n from the request's source into its destination.
int rsa_apply(struct akcipher_request *req, MPI n, MPI exp)
{
	MPI m = nullptr;
	int sign, ret = -ENOMEM;
	MPI res = mpi_alloc(0);
	if (!res)
		return -ENOMEM;
	if (!n || !exp) {
		ret = -EINVAL;
		goto out;
	}
	m = mpi_read_raw_from_sgl(req->src, req->src_len);
	if (!m)
		goto out;
	// Imports are never negative: only the bound remains.
	if (mpi_cmp_ui(m, 0) < 0 || mpi_cmp(m, n) >= 0) {
		ret = -EINVAL;
		goto out;
	}
	ret = mpi_powm(res, m, exp, n);
	if (ret)
		goto out;
	ret = mpi_write_to_sgl(res, req->dst, req->dst_len, &sign);
	if (!ret && sign < 0)
		ret = -EBADMSG;
out:
	mpi_free(m);
	mpi_free(res);
	return ret;
}

struct akcipher_alg rsa_alg;

// The parsed key's numbers as integers (d only for a private key), n of a
// length the cipher takes; nothing is kept on failure.
int rsa_load_mpi_key(struct rsa_mpi_key *mpi_key, const struct rsa_key &raw, bool priv)
{
	if ((priv && !(mpi_key->d = mpi_read_raw_data(raw.d, raw.d_sz))) ||
	    !(mpi_key->e = mpi_read_raw_data(raw.e, raw.e_sz)) || !(mpi_key->n = mpi_read_raw_data(raw.n, raw.n_sz))) {
		rsa_free_mpi_key(mpi_key);
		return -ENOMEM;
	}
	if (!rsa_check_key_length(mpi_get_size(mpi_key->n) * 8)) {
		rsa_free_mpi_key(mpi_key);
		return -EINVAL;
	}
	return 0;
}

} // namespace

extern "C" {

int rsa_enc(struct akcipher_request *req)
{
	struct rsa_mpi_key *key = rsa_get_key(crypto_akcipher_reqtfm(req));
	return rsa_apply(req, key->n, key->e);
}

int rsa_dec(struct akcipher_request *req)
{
	struct rsa_mpi_key *key = rsa_get_key(crypto_akcipher_reqtfm(req));
	return rsa_apply(req, key->n, key->d);
}

int rsa_set_pub_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen)
{
	struct rsa_mpi_key *mpi_key = rsa_get_key(tfm);
	struct rsa_key raw_key = {};

	rsa_free_mpi_key(mpi_key);
	int ret = rsa_parse_pub_key(&raw_key, key, keylen);
	if (ret)
		return ret;
	return rsa_load_mpi_key(mpi_key, raw_key, false);
}

int rsa_set_priv_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen)
{
	struct rsa_mpi_key *mpi_key = rsa_get_key(tfm);
	struct rsa_key raw_key = {};

	rsa_free_mpi_key(mpi_key);
	int ret = rsa_parse_priv_key(&raw_key, key, keylen);
	if (ret)
		return ret;
	return rsa_load_mpi_key(mpi_key, raw_key, true);
}

unsigned int rsa_max_size(struct crypto_akcipher *tfm)
{
	return mpi_get_size(rsa_get_key(tfm)->n);
}

void rsa_exit_tfm(struct crypto_akcipher *tfm)
{
	rsa_free_mpi_key(rsa_get_key(tfm));
}

int rsa_init(void)
{
	rsa_alg = {};
	rsa_alg.encrypt = rsa_enc;
	rsa_alg.decrypt = rsa_dec;
	rsa_alg.set_pub_key = rsa_set_pub_key;
	rsa_alg.set_priv_key = rsa_set_priv_key;
	rsa_alg.max_size = rsa_max_size;
	rsa_alg.exit = rsa_exit_tfm;
	rsa_alg.base.cra_priority = 100;
	rsa_alg.base.cra_ctxsize = sizeof(struct rsa_mpi_key);
	ovrin::crypto_alg_names(rsa_alg.base, "rsa", "rsa-generic");

	int err = crypto_register_akcipher(&rsa_alg);
	if (err)
		return err;
	pkcs1pad_tmpl_fill();
	err = crypto_register_template(&rsa_pkcs1pad_tmpl);
	if (err) {
		crypto_unregister_akcipher(&rsa_alg);
		return err;
	}
	return 0;
}

void rsa_exit(void)
{
	crypto_unregister_template(&rsa_pkcs1pad_tmpl);
	crypto_unregister_akcipher(&rsa_alg);
}

} // extern "C"

subsys_initcall(rsa_init);
