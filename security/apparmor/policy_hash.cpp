// The hashes of policy: of each profile as it was read (its part of the
// stream, after the stream's version) and of each whole stream, which the
// policy files show and a stream loaded again is compared by.  The digest
// is set up at start-up, once the module has started; before that, and
// when it could not be had, nothing is hashed.
#include <ovrin/crypto/hash.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/compiler.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/unaligned.h>

#include "policy.h"
#include "policy_unpack.h"

namespace {

constinit struct crypto_shash *apparmor_tfm = nullptr;
constinit unsigned int apparmor_hash_size = 0;

} // namespace

extern "C" unsigned int aa_hash_size(void)
{
	return apparmor_hash_size;
}

extern "C" __cold unsigned char *aa_calc_hash(void *data, size_t len)
{
	if (!apparmor_tfm)
		return nullptr;
	auto *hash = static_cast<unsigned char *>(kzalloc(apparmor_hash_size, GFP_KERNEL));
	if (!hash)
		return static_cast<unsigned char *>(ERR_PTR(-ENOMEM));
	SHASH_DESC_ON_STACK(desc, apparmor_tfm);
	desc->tfm = apparmor_tfm;
	int error = crypto_shash_digest(desc, static_cast<const u8 *>(data), unsigned(len), hash);
	if (error) {
		kfree(hash);
		return static_cast<unsigned char *>(ERR_PTR(error));
	}
	return hash;
}

extern "C" __cold int aa_calc_profile_hash(struct aa_profile *profile, u32 version, void *start, size_t len)
{
	if (!aa_g_hash_policy || !apparmor_tfm)
		return 0;
	profile->hash = static_cast<unsigned char *>(kzalloc(apparmor_hash_size, GFP_KERNEL));
	if (!profile->hash)
		return -ENOMEM;
	u8 le[4];
	put_unaligned_le32(version, le);
	SHASH_DESC_ON_STACK(desc, apparmor_tfm);
	desc->tfm = apparmor_tfm;
	int error = crypto_shash_init(desc);
	if (!error)
		error = crypto_shash_update(desc, le, 4);
	if (!error)
		error = crypto_shash_update(desc, static_cast<const u8 *>(start), unsigned(len));
	if (!error)
		error = crypto_shash_final(desc, profile->hash);
	if (error) {
		kfree(profile->hash);
		profile->hash = nullptr;
	}
	return error;
}

extern "C" __cold int init_profile_hash(void)
{
	if (!apparmor_initialized)
		return 0;
	struct crypto_shash *tfm = crypto_alloc_shash("sha1", 0, 0);
	if (IS_ERR(tfm)) {
		int error = int(PTR_ERR(tfm));
		// Once, at start-up: no rate limit to keep.
		pr_err("AppArmor: failed to setup profile sha1 hashing: %d\n", error);
		return error;
	}
	apparmor_tfm = tfm;
	apparmor_hash_size = crypto_shash_digestsize(tfm);
	aa_info_message("AppArmor sha1 policy hashing enabled");
	return 0;
}
late_initcall(init_profile_hash);
