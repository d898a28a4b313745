// PKCS#7 trust: whether some SignerInfo's signature chains, through the
// certificates the message carries, to a key held in a keyring.
#include <ovrin/crypto/pkcs7.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/sched.h>

namespace {

int verify_with(struct key *key, const struct public_key_signature *sig)
{
	int ret = verify_signature(key, sig);
	key_put(key);
	if (ret < 0)
		return ret == -ENOMEM ? -ENOMEM : -EKEYREJECTED;
	return 0;
}

int pkcs7_validate_trust_one(struct pkcs7_signed_info *sinfo, struct key *trust_keyring)
{
	struct public_key_signature *sig = sinfo->sig;
	struct x509_certificate *x509, *last = nullptr, *p;
	struct key *key;
	int ret;

	if (sinfo->unsupported_crypto)
		return -ENOPKG;

	for (x509 = sinfo->signer; x509; x509 = x509->signer) {
		if (x509->seen) {
			if (x509->verified)
				goto verified;
			return -ENOKEY;
		}
		x509->seen = true;
		// A key of the keyring that is this certificate's own.
		key = find_asymmetric_key(trust_keyring, x509->id, x509->skid, false);
		if (!IS_ERR(key)) {
			p = x509;
			goto matched;
		}
		if (PTR_ERR(key) == -ENOMEM)
			return -ENOMEM;
		if (x509 == x509->signer)
			return -ENOKEY; // a root the keyring does not hold
		last = x509;
		sig = last->sig;
		cond_resched();
	}

	// The key that signed the last certificate of the chain.
	if (last && (last->sig->auth_ids[0] || last->sig->auth_ids[1])) {
		key = find_asymmetric_key(trust_keyring, last->sig->auth_ids[0], last->sig->auth_ids[1], false);
		if (!IS_ERR(key)) {
			x509 = last;
			p = nullptr;
			goto matched;
		}
		if (PTR_ERR(key) != -ENOKEY)
			return PTR_ERR(key);
	}

	// The key that made the signature itself.
	key = find_asymmetric_key(trust_keyring, sinfo->sig->auth_ids[0], nullptr, false);
	if (!IS_ERR(key)) {
		x509 = nullptr;
		sig = sinfo->sig;
		p = nullptr;
		goto matched;
	}
	if (PTR_ERR(key) != -ENOKEY)
		return PTR_ERR(key);
	return -ENOKEY;

matched:
	ret = verify_with(key, sig);
	if (ret < 0)
		return ret;
verified:
	if (x509) {
		x509->verified = true;
		for (p = sinfo->signer; p != x509; p = p->signer)
			p->verified = true;
	}
	return 0;
}

} // namespace

extern "C" int pkcs7_validate_trust(struct pkcs7_message *msg, struct key *trust_keyring)
{
	struct pkcs7_signed_info *sinfo;
	struct x509_certificate *p;
	int cached_ret = -ENOKEY;

	for (p = msg->certs; p; p = p->next)
		p->seen = false;
	for (sinfo = msg->signed_infos; sinfo; sinfo = sinfo->next) {
		int ret = pkcs7_validate_trust_one(sinfo, trust_keyring);
		switch (ret) {
		case -ENOKEY:
			continue;
		case -ENOPKG:
			if (cached_ret == -ENOKEY)
				cached_ret = -ENOPKG;
			continue;
		case 0:
			cached_ret = 0;
			continue;
		default:
			return ret;
		}
	}
	return cached_ret;
}
EXPORT_SYMBOL_GPL(pkcs7_validate_trust);
