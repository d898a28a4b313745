// Certificates as keys: the digest of the signed part (checked against
// the blacklist), whether a certificate signs itself, and the "x509"
// parser that turns a certificate into an asymmetric key's payload.
#include <ovrin/crypto/hash.h>
#include <ovrin/crypto/x509.h>
#include <ovrin/errno.h>
#include <ovrin/hex.h>
#include <ovrin/init.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/verification.h>

namespace {

struct asymmetric_key_parser x509_key_parser;

} // namespace

extern "C" {

int x509_get_sig_params(struct x509_certificate *cert)
{
	struct public_key_signature *sig = cert->sig;
	struct crypto_shash *tfm;
	struct shash_desc *desc;
	int ret;

	sig->data = cert->tbs;
	sig->data_size = cert->tbs_size;
	if (!cert->pub->pkey_algo)
		cert->unsupported_key = true;
	if (!sig->pkey_algo)
		cert->unsupported_sig = true;
	if (!sig->hash_algo) {
		cert->unsupported_sig = true;
		return 0;
	}
	sig->s = static_cast<u8 *>(kmemdup(cert->raw_sig, cert->raw_sig_size, GFP_KERNEL));
	if (!sig->s)
		return -ENOMEM;
	sig->s_size = cert->raw_sig_size;

	tfm = crypto_alloc_shash(sig->hash_algo, 0, 0);
	if (IS_ERR(tfm)) {
		if (PTR_ERR(tfm) == -ENOENT) {
			cert->unsupported_sig = true;
			return 0;
		}
		return PTR_ERR(tfm);
	}
	size_t desc_size = crypto_shash_descsize(tfm) + sizeof(*desc);
	sig->digest_size = crypto_shash_digestsize(tfm);
	ret = -ENOMEM;
	sig->digest = static_cast<u8 *>(kmalloc(sig->digest_size, GFP_KERNEL));
	if (!sig->digest)
		goto error;
	desc = static_cast<struct shash_desc *>(kzalloc(desc_size, GFP_KERNEL));
	if (!desc)
		goto error;
	desc->tfm = tfm;
	ret = crypto_shash_digest(desc, static_cast<const u8 *>(cert->tbs), cert->tbs_size, sig->digest);
	if (ret < 0)
		goto error_2;
	ret = is_hash_blacklisted(sig->digest, sig->digest_size, "tbs");
	if (ret == -EKEYREJECTED) {
		pr_err("X.509: Cert %*phN is blacklisted\n", static_cast<int>(sig->digest_size), sig->digest);
		cert->blacklisted = true;
		ret = 0;
	}
error_2:
	kfree_sensitive(desc);
error:
	crypto_free_shash(tfm);
	return ret;
}

int x509_check_for_self_signed(struct x509_certificate *cert)
{
	int ret = 0;

	if (cert->raw_subject_size != cert->raw_issuer_size ||
	    memcmp(cert->raw_subject, cert->raw_issuer, cert->raw_issuer_size) != 0)
		return 0;
	if (cert->sig->auth_ids[0] || cert->sig->auth_ids[1]) {
		bool a = asymmetric_key_id_same(cert->skid, cert->sig->auth_ids[1]);
		bool b = asymmetric_key_id_same(cert->id, cert->sig->auth_ids[0]);
		if (!a && !b)
			return 0;
		if (a != b && cert->sig->auth_ids[0] && cert->sig->auth_ids[1])
			return -EKEYREJECTED;
	}
	if (strcmp(cert->pub->pkey_algo, cert->sig->pkey_algo) != 0)
		return -EKEYREJECTED;
	if (cert->unsupported_sig)
		return 0;
	ret = public_key_verify_signature(cert->pub, cert->sig);
	if (ret < 0) {
		if (ret == -ENOPKG) {
			cert->unsupported_sig = true;
			ret = 0;
		}
		return ret;
	}
	cert->self_signed = true;
	return 0;
}

int x509_key_preparse(struct key_preparsed_payload *prep)
{
	struct asymmetric_key_ids *kids;
	struct x509_certificate *cert;
	const char *q;
	size_t srlen, sulen;
	char *desc = nullptr, *p;
	int ret;

	cert = x509_cert_parse(prep->data, prep->datalen);
	if (IS_ERR(cert))
		return PTR_ERR(cert);
	ret = -ENOPKG;
	if (cert->unsupported_key)
		goto error_free_cert;
	cert->pub->id_type = "X509";
	if (cert->unsupported_sig) {
		public_key_signature_free(cert->sig);
		cert->sig = nullptr;
	}
	ret = -EKEYREJECTED;
	if (cert->blacklisted)
		goto error_free_cert;

	// "<subject>: <subject key identifier, or serial number, in hex>"
	if (cert->raw_skid) {
		srlen = cert->raw_skid_size;
		q = static_cast<const char *>(cert->raw_skid);
	} else {
		srlen = cert->raw_serial_size;
		q = static_cast<const char *>(cert->raw_serial);
	}
	ret = -ENOMEM;
	sulen = strlen(cert->subject);
	desc = static_cast<char *>(kmalloc(sulen + 2 + srlen * 2 + 1, GFP_KERNEL));
	if (!desc)
		goto error_free_cert;
	p = static_cast<char *>(memcpy(desc, cert->subject, sulen)) + sulen;
	*p++ = ':';
	*p++ = ' ';
	p = bin2hex(p, q, srlen);
	*p = 0;

	kids = static_cast<struct asymmetric_key_ids *>(kmalloc(sizeof(struct asymmetric_key_ids), GFP_KERNEL));
	if (!kids)
		goto error_free_desc;
	kids->id[0] = cert->id;
	kids->id[1] = cert->skid;

	__module_get(public_key_subtype.owner);
	prep->payload.data[asym_subtype] = const_cast<struct asymmetric_key_subtype *>(&public_key_subtype);
	prep->payload.data[asym_key_ids] = kids;
	prep->payload.data[asym_crypto] = cert->pub;
	prep->payload.data[asym_auth] = cert->sig;
	prep->description = desc;
	prep->quotalen = 100;

	// The payload owns these now.
	cert->pub = nullptr;
	cert->id = nullptr;
	cert->skid = nullptr;
	cert->sig = nullptr;
	desc = nullptr;
	ret = 0;

error_free_desc:
	kfree(desc);
error_free_cert:
	x509_free_certificate(cert);
	return ret;
}

int x509_key_init(void)
{
	x509_key_parser.name = "x509";
	x509_key_parser.parse = x509_key_preparse;
	return register_asymmetric_key_parser(&x509_key_parser);
}

void x509_key_exit(void)
{
	unregister_asymmetric_key_parser(&x509_key_parser);
}

} // extern "C"

device_initcall(x509_key_init);
