// fs-verity's hash algorithms: the table of numbered algorithms, their
// transforms made on first use, the salted state and the hashing of tree
// and data blocks.
#include "fsverity_private.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/highmem.h>
#include <ovrin/log2.h>
#include <ovrin/math.h>
#include <ovrin/mutex.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// Set up at start-up (no initialised writable data).
struct mutex fsverity_hash_alg_init_mutex;

} // namespace

extern "C" {

// Index = the algorithm number stored in descriptors; the transforms are
// made on first use.
struct fsverity_hash_alg fsverity_hash_algs[3];

void fsverity_check_hash_algs(void)
{
	mutex_init(&fsverity_hash_alg_init_mutex);
	fsverity_hash_algs[FS_VERITY_HASH_ALG_SHA256] = {nullptr, "sha256", 32, 64};
	fsverity_hash_algs[FS_VERITY_HASH_ALG_SHA512] = {nullptr, "sha512", 64, 128};
	for (const struct fsverity_hash_alg &alg : fsverity_hash_algs) {
		if (!alg.name)
			continue;
		BUG_ON(alg.digest_size > FS_VERITY_MAX_DIGEST_SIZE);
		BUG_ON(!is_power_of_2(alg.digest_size));
		BUG_ON(!is_power_of_2(alg.block_size));
	}
}

struct fsverity_hash_alg *fsverity_get_hash_alg(const struct inode *inode, unsigned int num)
{
	if (num >= ARRAY_SIZE(fsverity_hash_algs) || !fsverity_hash_algs[num].name) {
		fsverity_warn(inode, "Unknown hash algorithm number: %u", num);
		return static_cast<struct fsverity_hash_alg *>(ERR_PTR(-EINVAL));
	}
	struct fsverity_hash_alg *alg = &fsverity_hash_algs[num];
	if (READ_ONCE(alg->tfm))
		return alg;

	ovrin::mutex_guard g(fsverity_hash_alg_init_mutex);
	if (alg->tfm)
		return alg;
	struct crypto_shash *tfm = crypto_alloc_shash(alg->name, 0, 0);
	if (IS_ERR(tfm)) {
		if (PTR_ERR(tfm) == -ENOENT) {
			fsverity_warn(inode, "Missing crypto API support for hash algorithm \"%s\"", alg->name);
			return static_cast<struct fsverity_hash_alg *>(ERR_PTR(-ENOPKG));
		}
		fsverity_err(inode, "Error allocating hash algorithm \"%s\": %ld", alg->name, PTR_ERR(tfm));
		return reinterpret_cast<struct fsverity_hash_alg *>(tfm);
	}
	if (crypto_shash_digestsize(tfm) != alg->digest_size || crypto_shash_blocksize(tfm) != alg->block_size) {
		fsverity_warn(inode, "Hash algorithm \"%s\" has sizes other than expected", alg->name);
		crypto_free_shash(tfm);
		return static_cast<struct fsverity_hash_alg *>(ERR_PTR(-EINVAL));
	}
	pr_info("fs-verity: %s using implementation \"%s\"\n", alg->name,
		crypto_shash_tfm(tfm)->__crt_alg->cra_driver_name);
	barrier(); // published whole
	WRITE_ONCE(alg->tfm, tfm);
	return alg;
}

u8 *fsverity_prepare_hash_state(struct fsverity_hash_alg *alg, const u8 *salt, size_t salt_size)
{
	if (!salt_size)
		return nullptr;
	u8 *hashstate = static_cast<u8 *>(kmalloc(crypto_shash_statesize(alg->tfm), GFP_KERNEL));
	size_t padded_size = round_up(salt_size, alg->block_size);
	u8 *padded = static_cast<u8 *>(kzalloc(padded_size, GFP_KERNEL));
	int err = -ENOMEM;
	if (hashstate && padded) {
		memcpy(padded, salt, salt_size);
		SHASH_DESC_ON_STACK(desc, alg->tfm);
		desc->tfm = alg->tfm;
		err = crypto_shash_init(desc);
		if (!err)
			err = crypto_shash_update(desc, padded, unsigned(padded_size));
		if (!err)
			err = crypto_shash_export(desc, hashstate);
		memzero_explicit(desc, sizeof(struct shash_desc) + crypto_shash_descsize(alg->tfm));
	}
	kfree(padded);
	if (err) {
		kfree(hashstate);
		return static_cast<u8 *>(ERR_PTR(err));
	}
	return hashstate;
}

int fsverity_hash_page(const struct merkle_tree_params *params, const struct inode *inode, struct page *page, u8 *out)
{
	struct crypto_shash *tfm = params->hash_alg->tfm;
	if (WARN_ON_ONCE(params->block_size != PAGE_SIZE))
		return -EINVAL;
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	const u8 *data = static_cast<const u8 *>(kmap_atomic(page));
	int err;
	if (params->hashstate) {
		err = crypto_shash_import(desc, params->hashstate);
		if (err) {
			kunmap_atomic((void *)data);
			fsverity_err(inode, "Error %d importing hash state", err);
			return err;
		}
		err = crypto_shash_finup(desc, data, PAGE_SIZE, out);
	} else {
		err = crypto_shash_digest(desc, data, PAGE_SIZE, out);
	}
	kunmap_atomic((void *)data);
	if (err)
		fsverity_err(inode, "Error %d computing page hash", err);
	return err;
}

int fsverity_hash_buffer(struct fsverity_hash_alg *alg, const void *data, size_t size, u8 *out)
{
	return crypto_shash_tfm_digest(alg->tfm, static_cast<const u8 *>(data), unsigned(size), out);
}

} // extern "C"
