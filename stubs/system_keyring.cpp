// Stands in for the system keyrings and the blacklist (certs/): the two
// trusted-keyring link checks and the hash blacklist look-up.  There are
// no trusted keys and nothing is blacklisted until those land.
#include <ovrin/crypto/public_key.h>
#include <ovrin/errno.h>
#include <ovrin/verification.h>

extern "C" {

int restrict_link_by_builtin_trusted(struct key *, const struct key_type *, const union key_payload *,
				     struct key *)
{
	return -ENOKEY;
}

int restrict_link_by_builtin_and_secondary_trusted(struct key *, const struct key_type *,
						   const union key_payload *, struct key *)
{
	return -ENOKEY;
}

int is_hash_blacklisted(const u8 *, size_t, const char *)
{
	return 0;
}

} // extern "C"
