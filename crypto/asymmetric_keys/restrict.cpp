// Link restrictions for asymmetric keys: a key is admitted only when its
// certificate was signed by a trusted key (one in a trust keyring, or a
// given key or keyring), the restriction texts keyctl installs, and the
// "ca_keys=" boot option that narrows the accepted signer.
#include <ovrin/bitops.h>
#include <ovrin/crypto/public_key.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// "ca_keys=": an identifier of up to 10 bytes, or the built-in keys only.
union {
	struct asymmetric_key_id id;
	unsigned char room[sizeof(struct asymmetric_key_id) + 10];
} cakey;
struct asymmetric_key_id *ca_keyid;
bool use_builtin_keys;

const struct public_key_signature *payload_sig(const union key_payload *payload)
{
	return static_cast<const struct public_key_signature *>(payload->data[asym_auth]);
}

// The signature of a key being linked: only asymmetric keys have one
// (-EOPNOTSUPP), a certificate carrying none cannot be checked (-ENOPKG),
// and one naming no signer can be matched to none (-ENOKEY).
int signed_asymmetric_key(const struct key_type *type, const union key_payload *payload,
			  const struct public_key_signature **sigp)
{
	if (type != &key_type_asymmetric)
		return -EOPNOTSUPP;
	const struct public_key_signature *sig = payload_sig(payload);
	if (!sig)
		return -ENOPKG;
	if (!sig->auth_ids[0] && !sig->auth_ids[1])
		return -ENOKEY;
	*sigp = sig;
	return 0;
}

// Whether a key's identifiers are the ones a signature names.
bool key_matches_signer(const struct key *key, const struct public_key_signature *sig)
{
	const struct asymmetric_key_ids *kids = asymmetric_key_ids(key);
	if (!kids)
		return false;
	auto *id0 = static_cast<const struct asymmetric_key_id *>(kids->id[0]);
	auto *id1 = static_cast<const struct asymmetric_key_id *>(kids->id[1]);
	const struct asymmetric_key_id *a0 = sig->auth_ids[0], *a1 = sig->auth_ids[1];
	if (!a0 || !a1) {
		const struct asymmetric_key_id *one = a0 ? a0 : a1;
		return asymmetric_key_id_same(id0, one) || asymmetric_key_id_same(id1, one);
	}
	return asymmetric_key_id_same(id1, a1) && (asymmetric_key_id_same(id0, a0) || asymmetric_key_id_same(id1, a0));
}

int key_or_keyring_common(struct key *dest_keyring, const struct key_type *type, const union key_payload *payload,
			  struct key *trusted, bool check_dest)
{
	struct key *key = nullptr;

	if (!dest_keyring)
		return -ENOKEY;
	if (dest_keyring->type != &key_type_keyring)
		return -EOPNOTSUPP;
	if (!trusted && !check_dest)
		return -ENOKEY;
	const struct public_key_signature *sig;
	int ret = signed_asymmetric_key(type, payload, &sig);
	if (ret)
		return ret;

	if (trusted) {
		if (trusted->type == &key_type_keyring) {
			key = find_asymmetric_key(trusted, sig->auth_ids[0], sig->auth_ids[1], false);
			if (IS_ERR(key))
				key = nullptr;
		} else if (trusted->type == &key_type_asymmetric) {
			if (key_matches_signer(trusted, sig))
				key = __key_get(trusted);
		} else {
			return -EOPNOTSUPP;
		}
	}
	if (check_dest && !key) {
		key = find_asymmetric_key(dest_keyring, sig->auth_ids[0], sig->auth_ids[1], false);
		if (IS_ERR(key))
			key = nullptr;
	}
	if (!key)
		return -ENOKEY;
	ret = key_validate(key);
	if (ret == 0)
		ret = verify_signature(key, sig);
	key_put(key);
	return ret;
}

} // namespace

extern "C" {

int ca_keys_setup(char *str)
{
	if (!str)
		return 1;
	if (strncmp(str, "id:", 3) == 0) {
		size_t hexlen = strlen(str + 3) / 2;
		if (hexlen == 0 || hexlen > sizeof(cakey.room) - sizeof(struct asymmetric_key_id)) {
			pr_err("ASYM: Missing or invalid ca_keys id\n");
			return 1;
		}
		if (__asymmetric_key_hex_to_key_id(str + 3, &cakey.id, hexlen) < 0)
			pr_err("ASYM: Unparsable ca_keys id hex string\n");
		else
			ca_keyid = &cakey.id;
	} else if (strcmp(str, "builtin") == 0) {
		use_builtin_keys = true;
	}
	return 1;
}

int restrict_link_by_signature(struct key *dest_keyring, const struct key_type *type, const union key_payload *payload,
			       struct key *trust_keyring)
{
	if (!trust_keyring)
		return -ENOKEY;
	const struct public_key_signature *sig;
	int ret = signed_asymmetric_key(type, payload, &sig);
	if (ret)
		return ret;
	if (ca_keyid && !asymmetric_key_id_partial(sig->auth_ids[1], ca_keyid))
		return -EPERM;
	struct key *key = find_asymmetric_key(trust_keyring, sig->auth_ids[0], sig->auth_ids[1], false);
	if (IS_ERR(key))
		return -ENOKEY;
	if (use_builtin_keys && !test_bit(KEY_FLAG_BUILTIN, &key->flags))
		ret = -ENOKEY;
	else
		ret = verify_signature(key, sig);
	key_put(key);
	return ret;
}
EXPORT_SYMBOL_GPL(restrict_link_by_signature);

int restrict_link_by_key_or_keyring(struct key *dest_keyring, const struct key_type *type,
				    const union key_payload *payload, struct key *trusted)
{
	return key_or_keyring_common(dest_keyring, type, payload, trusted, false);
}
EXPORT_SYMBOL_GPL(restrict_link_by_key_or_keyring);

int restrict_link_by_key_or_keyring_chain(struct key *dest_keyring, const struct key_type *type,
					  const union key_payload *payload, struct key *trusted)
{
	return key_or_keyring_common(dest_keyring, type, payload, trusted, true);
}
EXPORT_SYMBOL_GPL(restrict_link_by_key_or_keyring_chain);

struct key_restriction *asymmetric_restriction_alloc(key_restrict_link_func_t check, struct key *key)
{
	auto *keyres = static_cast<struct key_restriction *>(kzalloc(sizeof(struct key_restriction), GFP_KERNEL));
	if (!keyres)
		return static_cast<struct key_restriction *>(ERR_PTR(-ENOMEM));
	keyres->check = check;
	keyres->key = key;
	keyres->keytype = &key_type_asymmetric;
	return keyres;
}

struct key_restriction *asymmetric_lookup_restriction(const char *restriction)
{
	if (strcmp("builtin_trusted", restriction) == 0)
		return asymmetric_restriction_alloc(restrict_link_by_builtin_trusted, nullptr);
	if (strcmp("builtin_and_secondary_trusted", restriction) == 0)
		return asymmetric_restriction_alloc(restrict_link_by_builtin_and_secondary_trusted, nullptr);

	char *parse_buf = kstrndup(restriction, 4096, GFP_KERNEL);
	if (!parse_buf)
		return static_cast<struct key_restriction *>(ERR_PTR(-ENOMEM));
	struct key_restriction *ret = static_cast<struct key_restriction *>(ERR_PTR(-EINVAL));
	char *next = parse_buf;
	char *restrict_method = strsep(&next, ":");
	if (strcmp(restrict_method, "key_or_keyring") == 0 && next) {
		char *key_text = strsep(&next, ":");
		key_serial_t serial;
		key_restrict_link_func_t link_fn = restrict_link_by_key_or_keyring;
		bool valid = kstrtos32(key_text, 0, &serial) >= 0;
		if (valid && next) {
			if (strcmp(next, "chain") == 0)
				link_fn = restrict_link_by_key_or_keyring_chain;
			else
				valid = false;
		}
		if (valid) {
			struct key *key = nullptr;
			if (serial != 0 || link_fn != restrict_link_by_key_or_keyring_chain) {
				key = key_lookup(serial);
				if (IS_ERR(key)) {
					ret = static_cast<struct key_restriction *>(ERR_PTR(PTR_ERR(key)));
					key = nullptr;
					valid = false;
				}
			}
			if (valid) {
				ret = asymmetric_restriction_alloc(link_fn, key);
				if (IS_ERR(ret))
					key_put(key);
			}
		}
	}
	kfree(parse_buf);
	return ret;
}

} // extern "C"

__setup("ca_keys=", ca_keys_setup);
