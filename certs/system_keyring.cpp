// The system's trusted keyrings: ".builtin_trusted_keys", filled at
// start-up from the compiled-in certificate list (empty here), and
// ".secondary_trusted_keys", which holds the built-in keyring and admits
// keys a trusted key signed; and the detached PKCS#7 signature check
// against them.
#include <ovrin/cred.h>
#include <ovrin/crypto/pkcs7.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/verification.h>

struct key *builtin_trusted_keys;
struct key *secondary_trusted_keys;

namespace {

// The compiled-in certificates: none in this system.
const u8 system_certificate_list[1] = {};
constexpr unsigned long system_certificate_list_size = 0;

} // namespace

extern "C" {

int restrict_link_by_builtin_trusted(struct key *dest_keyring, const struct key_type *type,
				     const union key_payload *payload, struct key *)
{
	return restrict_link_by_signature(dest_keyring, type, payload, builtin_trusted_keys);
}

int restrict_link_by_builtin_and_secondary_trusted(struct key *dest_keyring, const struct key_type *type,
						   const union key_payload *payload, struct key *)
{
	// The built-in keyring itself may be linked into the secondary one.
	if (type == &key_type_keyring && dest_keyring == secondary_trusted_keys &&
	    payload == &builtin_trusted_keys->payload)
		return 0;
	return restrict_link_by_signature(dest_keyring, type, payload, secondary_trusted_keys);
}

int system_trusted_keyring_init(void)
{
	pr_notice("Initialise system trusted keyrings\n");
	builtin_trusted_keys = keyring_alloc(".builtin_trusted_keys", GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, current_cred(),
					     0x1f0b0000, KEY_ALLOC_NOT_IN_QUOTA, nullptr, nullptr);
	if (IS_ERR(builtin_trusted_keys))
		panic("Can't allocate builtin trusted keyring\n");
	auto *restriction = static_cast<struct key_restriction *>(kzalloc(sizeof(struct key_restriction), GFP_KERNEL));
	if (!restriction)
		panic("Can't allocate secondary trusted keyring restriction\n");
	restriction->check = restrict_link_by_builtin_and_secondary_trusted;
	secondary_trusted_keys =
		keyring_alloc(".secondary_trusted_keys", GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, current_cred(), 0x1f0f0000,
			      KEY_ALLOC_NOT_IN_QUOTA, restriction, nullptr);
	if (IS_ERR(secondary_trusted_keys))
		panic("Can't allocate secondary trusted keyring\n");
	if (key_link(secondary_trusted_keys, builtin_trusted_keys) < 0)
		panic("Can't link trusted keyrings\n");
	return 0;
}

int load_certificate_list(const u8 cert_list[], unsigned long list_size, const struct key *keyring)
{
	const u8 *p = cert_list, *end = cert_list + list_size;
	while (p < end) {
		// Each a SEQUENCE with a two-byte length.
		if (end - p < 4 || p[0] != 0x30 || p[1] != 0x82)
			goto dodgy_cert;
		size_t plen = 4 + ((size_t(p[2]) << 8) | p[3]);
		if (plen > size_t(end - p))
			goto dodgy_cert;
		{
			key_ref_t key = key_create_or_update(
				make_key_ref(keyring, true), "asymmetric", nullptr, p, plen, 0x1f030000,
				KEY_ALLOC_NOT_IN_QUOTA | KEY_ALLOC_BUILT_IN | KEY_ALLOC_BYPASS_RESTRICTION);
			if (IS_ERR(key)) {
				pr_err("Problem loading in-kernel X.509 certificate (%ld)\n", PTR_ERR(key));
			} else {
				pr_notice("Loaded X.509 cert '%s'\n", key_ref_to_ptr(key)->description);
				key_ref_put(key);
			}
		}
		p += plen;
	}
	return 0;
dodgy_cert:
	pr_err("Problem parsing in-kernel X.509 certificate list\n");
	return 0;
}

int load_system_certificate_list(void)
{
	pr_notice("Loading compiled-in X.509 certificates\n");
	return load_certificate_list(system_certificate_list, system_certificate_list_size, builtin_trusted_keys);
}

int verify_pkcs7_message_sig(const void *data, size_t len, struct pkcs7_message *pkcs7, struct key *trusted_keys,
			     enum key_being_used_for usage,
			     int (*view_content)(void *ctx, const void *data, size_t len, size_t asn1hdrlen), void *ctx)
{
	int ret;
	if (data) {
		if (pkcs7->data) {
			pr_err("PKCS#7 signature with non-detached data\n");
			return -EBADMSG;
		}
		ret = pkcs7_supply_detached_data(pkcs7, data, len);
		if (ret < 0)
			return ret;
	}
	ret = pkcs7_verify(pkcs7, usage);
	if (ret < 0)
		return ret;
	if (!trusted_keys)
		trusted_keys = builtin_trusted_keys;
	else if (trusted_keys == VERIFY_USE_SECONDARY_KEYRING)
		trusted_keys = secondary_trusted_keys;
	else if (trusted_keys == VERIFY_USE_PLATFORM_KEYRING)
		return -ENOKEY;
	ret = pkcs7_validate_trust(pkcs7, trusted_keys);
	if (ret < 0)
		return ret;
	if (view_content) {
		size_t asn1hdrlen;
		ret = pkcs7_get_content_data(pkcs7, &data, &len, &asn1hdrlen);
		if (ret < 0)
			return ret;
		ret = view_content(ctx, data, len, asn1hdrlen);
	}
	return ret;
}

int verify_pkcs7_signature(const void *data, size_t len, const void *raw_pkcs7, size_t pkcs7_len,
			   struct key *trusted_keys, enum key_being_used_for usage,
			   int (*view_content)(void *ctx, const void *data, size_t len, size_t asn1hdrlen), void *ctx)
{
	struct pkcs7_message *pkcs7 = pkcs7_parse_message(raw_pkcs7, pkcs7_len);
	if (IS_ERR(pkcs7))
		return PTR_ERR(pkcs7);
	int ret = verify_pkcs7_message_sig(data, len, pkcs7, trusted_keys, usage, view_content, ctx);
	pkcs7_free_message(pkcs7);
	return ret;
}
EXPORT_SYMBOL_GPL(verify_pkcs7_signature);

} // extern "C"

device_initcall(system_trusted_keyring_init);
late_initcall(load_system_certificate_list);
