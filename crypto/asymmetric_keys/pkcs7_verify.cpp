// PKCS#7 verification: each SignerInfo's digest (over 0x31 and the
// authenticated attributes when it has them), the rules of the message's
// purpose, its signature with the signer certificate carried in the
// message, and the chain of certificates inside the message.
#include <ovrin/bitops.h>
#include <ovrin/crypto/hash.h>
#include <ovrin/crypto/pkcs7.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

int pkcs7_digest(struct pkcs7_message *msg, struct pkcs7_signed_info *sinfo)
{
	struct public_key_signature *sig = sinfo->sig;
	struct crypto_shash *tfm;
	struct shash_desc *desc;
	int ret;

	if (sig->digest)
		return 0;
	if (!sig->hash_algo)
		return -ENOPKG;
	tfm = crypto_alloc_shash(sig->hash_algo, 0, 0);
	if (IS_ERR(tfm))
		return PTR_ERR(tfm) == -ENOENT ? -ENOPKG : PTR_ERR(tfm);
	ret = -ENOMEM;
	sig->digest_size = crypto_shash_digestsize(tfm);
	sig->digest = static_cast<u8 *>(kmalloc(sig->digest_size, GFP_KERNEL));
	if (!sig->digest)
		goto error_no_desc;
	desc = static_cast<struct shash_desc *>(kzalloc(crypto_shash_descsize(tfm) + sizeof(*desc), GFP_KERNEL));
	if (!desc)
		goto error_no_desc;
	desc->tfm = tfm;

	ret = crypto_shash_digest(desc, static_cast<const u8 *>(msg->data), static_cast<unsigned int>(msg->data_len),
				  sig->digest);
	if (ret < 0)
		goto error;

	if (sinfo->authattrs) {
		if (!sinfo->msgdigest) {
			pr_warn("PKCS7: Sig %u: No messageDigest\n", sinfo->index);
			ret = -EKEYREJECTED;
			goto error;
		}
		if (sinfo->msgdigest_len != sig->digest_size) {
			pr_warn("PKCS7: Sig %u: Invalid digest size (%u)\n", sinfo->index, sinfo->msgdigest_len);
			ret = -EBADMSG;
			goto error;
		}
		if (memcmp(sig->digest, sinfo->msgdigest, sinfo->msgdigest_len) != 0) {
			pr_warn("PKCS7: Sig %u: Message digest doesn't match\n", sinfo->index);
			ret = -EKEYREJECTED;
			goto error;
		}
		// The signature covers the attributes as a SET OF, not as the
		// [0] they are tagged with in the message.
		static const u8 tag = ASN1_CONS_BIT | ASN1_SET;
		memset(sig->digest, 0, sig->digest_size);
		ret = crypto_shash_init(desc);
		if (ret < 0)
			goto error;
		ret = crypto_shash_update(desc, &tag, 1);
		if (ret < 0)
			goto error;
		ret = crypto_shash_finup(desc, static_cast<const u8 *>(sinfo->authattrs), sinfo->authattrs_len,
					 sig->digest);
	}
error:
	kfree_sensitive(desc);
error_no_desc:
	crypto_free_shash(tfm);
	return ret;
}

// Walks from a SignerInfo's signer up the chain inside the message.
int pkcs7_verify_sig_chain(struct pkcs7_message *msg, struct pkcs7_signed_info *sinfo)
{
	struct x509_certificate *x509 = sinfo->signer, *p;
	int ret;

	for (p = msg->certs; p; p = p->next)
		p->seen = false;
	for (;;) {
		pr_debug("PKCS7: verify %s: %*phN\n", x509->subject, int(x509->raw_serial_size), x509->raw_serial);
		x509->seen = true;
		if (x509->blacklisted) {
			pr_debug("PKCS7: - blacklisted\n");
			// The SignerInfo and everything from the signer down.
			sinfo->blacklisted = true;
			for (p = sinfo->signer; p != x509; p = p->signer)
				p->blacklisted = true;
			return 0;
		}
		if (x509->unsupported_key)
			return 0;
		if (x509->self_signed) {
			if (x509->unsupported_sig)
				return 0;
			x509->signer = x509;
			pr_debug("PKCS7: - self-signed\n");
			return 0;
		}
		const struct asymmetric_key_id *auth0 = x509->sig->auth_ids[0], *auth1 = x509->sig->auth_ids[1];
		if (auth0) {
			pr_debug("PKCS7: - want %*phN\n", int(auth0->len), auth0->data);
			for (p = msg->certs; p; p = p->next) {
				pr_debug("PKCS7: - cmp [%u] %*phN\n", p->index, int(p->id->len), p->id->data);
				if (asymmetric_key_id_same(p->id, auth0))
					break;
			}
			if (p && auth1 && !asymmetric_key_id_same(p->skid, auth1)) {
				pr_warn("PKCS7: Sig %u: X.509 chain contains auth-skid nonmatch (%u->%u)\n",
					sinfo->index, x509->index, p->index);
				return -EKEYREJECTED;
			}
		} else if (auth1) {
			pr_debug("PKCS7: - want %*phN\n", int(auth1->len), auth1->data);
			for (p = msg->certs; p; p = p->next) {
				if (!p->skid)
					continue;
				pr_debug("PKCS7: - cmp [%u] %*phN\n", p->index, int(p->skid->len), p->skid->data);
				if (asymmetric_key_id_same(p->skid, auth1))
					break;
			}
		} else {
			p = nullptr;
		}
		if (!p) {
			pr_debug("PKCS7: - top\n");
			return 0; // the top of what the message carries
		}
		if (p->seen) {
			pr_warn("PKCS7: Sig %u: X.509 chain contains loop\n", sinfo->index);
			return 0;
		}
		pr_debug("PKCS7: - subject %s\n", p->subject);
		ret = public_key_verify_signature(p->pub, x509->sig);
		if (ret < 0)
			return ret;
		x509->signer = p;
		if (x509 == p)
			return 0;
		x509 = p;
		cond_resched();
	}
}

int pkcs7_verify_one(struct pkcs7_message *msg, struct pkcs7_signed_info *sinfo)
{
	struct x509_certificate *x509;
	unsigned int certix = 1;
	int ret = pkcs7_digest(msg, sinfo);
	if (ret)
		return ret;

	for (x509 = msg->certs; x509; x509 = x509->next, certix++) {
		if (!asymmetric_key_id_same(x509->id, sinfo->sig->auth_ids[0]))
			continue;
		if (strcmp(x509->pub->pkey_algo, sinfo->sig->pkey_algo) != 0) {
			pr_warn("PKCS7: Sig %u: X.509 algo and PKCS#7 sig algo don't match\n", sinfo->index);
			continue;
		}
		sinfo->signer = x509;
		break;
	}
	if (!x509) {
		const struct asymmetric_key_id *want = sinfo->sig->auth_ids[0];
		pr_debug("PKCS7: Sig %u: Issuing X.509 cert not found (#%*phN)\n", sinfo->index,
			 want ? int(want->len) : 0, want ? want->data : nullptr);
		return 0; // left for the trust check
	}
	if (test_bit(sinfo_has_signing_time, &sinfo->aa_set)) {
		if (sinfo->signing_time < x509->valid_from || sinfo->signing_time > x509->valid_to) {
			pr_warn("PKCS7: Message signed outside of X.509 validity window\n");
			return -EKEYREJECTED;
		}
	}
	ret = public_key_verify_signature(sinfo->signer->pub, sinfo->sig);
	if (ret < 0)
		return ret;
	return pkcs7_verify_sig_chain(msg, sinfo);
}

} // namespace

extern "C" {

int pkcs7_verify(struct pkcs7_message *msg, enum key_being_used_for usage)
{
	struct pkcs7_signed_info *sinfo;
	int actual_ret = -ENOPKG;

	switch (usage) {
	case VERIFYING_MODULE_SIGNATURE:
		if (msg->data_type != OID_data) {
			pr_warn("PKCS7: Invalid module sig (not pkcs7-data)\n");
			return -EKEYREJECTED;
		}
		if (msg->have_authattrs) {
			pr_warn("PKCS7: Invalid module sig (has authattrs)\n");
			return -EKEYREJECTED;
		}
		break;
	case VERIFYING_FIRMWARE_SIGNATURE:
		if (msg->data_type != OID_data) {
			pr_warn("PKCS7: Invalid firmware sig (not pkcs7-data)\n");
			return -EKEYREJECTED;
		}
		if (!msg->have_authattrs) {
			pr_warn("PKCS7: Invalid firmware sig (missing authattrs)\n");
			return -EKEYREJECTED;
		}
		break;
	case VERIFYING_KEXEC_PE_SIGNATURE:
		if (msg->data_type != OID_msIndirectData) {
			pr_warn("PKCS7: Invalid kexec sig (not Authenticode)\n");
			return -EKEYREJECTED;
		}
		break;
	case VERIFYING_UNSPECIFIED_SIGNATURE:
		if (msg->data_type != OID_data) {
			pr_warn("PKCS7: Invalid unspecified sig (not pkcs7-data)\n");
			return -EKEYREJECTED;
		}
		break;
	default:
		return -EINVAL;
	}

	for (sinfo = msg->signed_infos; sinfo; sinfo = sinfo->next) {
		int ret = pkcs7_verify_one(msg, sinfo);
		if (sinfo->blacklisted) {
			if (actual_ret == -ENOPKG)
				actual_ret = -EKEYREJECTED;
			continue;
		}
		if (ret < 0) {
			if (ret == -ENOPKG) {
				sinfo->unsupported_crypto = true;
				continue;
			}
			return ret;
		}
		actual_ret = 0;
	}
	return actual_ret;
}
EXPORT_SYMBOL_GPL(pkcs7_verify);

int pkcs7_supply_detached_data(struct pkcs7_message *msg, const void *data, size_t datalen)
{
	if (msg->data) {
		pr_warn("PKCS7: Data already supplied\n");
		return -EINVAL;
	}
	msg->data = data;
	msg->data_len = datalen;
	return 0;
}
EXPORT_SYMBOL_GPL(pkcs7_supply_detached_data);

int pkcs7_get_digest(struct pkcs7_message *msg, const u8 **buf, u32 *len, enum hash_algo *hash_algo)
{
	struct pkcs7_signed_info *sinfo = msg->signed_infos;
	if (!sinfo || sinfo->next)
		return -EBADMSG;
	int ret = pkcs7_digest(msg, sinfo);
	if (ret)
		return ret;
	*buf = sinfo->sig->digest;
	*len = sinfo->sig->digest_size;
	for (int i = 0; i < HASH_ALGO__LAST; i++)
		if (strcmp(hash_algo_name[i], sinfo->sig->hash_algo) == 0) {
			*hash_algo = static_cast<enum hash_algo>(i);
			break;
		}
	return 0;
}

} // extern "C"
