// fs-verity: the tree geometry of a file, the per-inode state made from
// its descriptor when the file is opened, the measurement report, the
// truncation and write guards, messages and start-up.
#include "fsverity_private.h"

#include <asm/cmpxchg.h>
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/dynamic_debug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/log2.h>
#include <ovrin/ratelimit.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

struct kmem_cache *fsverity_info_cachep;
struct ratelimit_state fsverity_dbg_rs;

} // namespace

extern "C" {

// At most 10 messages per 5 seconds (set at start-up); the same for the
// debug records of each page read.
struct ratelimit_state fsverity_msg_rs;

// The debug records share one switch: "fs-verity" records of this file.
// Asked first, so that a read pays no rate limit while they are off.
static bool fsverity_dbg_on(struct _ddebug **dd)
{
	DEFINE_DYNAMIC_DEBUG_METADATA(fsverity_dd, "fs-verity: %pV");
	*dd = &fsverity_dd;
	return DYNAMIC_DEBUG_BRANCH(fsverity_dd);
}

static void fsverity_vdbg(struct _ddebug *dd, const char *fmt, va_list *args)
{
	struct va_format vaf = {fmt, args};
	__dynamic_pr_debug(dd, "%pV", &vaf);
}

void fsverity_dbg(const char *fmt, ...)
{
	struct _ddebug *dd;
	if (!fsverity_dbg_on(&dd))
		return;
	va_list args;
	va_start(args, fmt);
	fsverity_vdbg(dd, fmt, &args);
	va_end(args);
}

void fsverity_dbg_ratelimited(const char *fmt, ...)
{
	struct _ddebug *dd;
	if (!fsverity_dbg_on(&dd) || !__ratelimit(&fsverity_dbg_rs))
		return;
	va_list args;
	va_start(args, fmt);
	fsverity_vdbg(dd, fmt, &args);
	va_end(args);
}

void fsverity_msg(const struct inode *inode, const char *level, const char *fmt, ...)
{
	if (!__ratelimit(&fsverity_msg_rs))
		return;
	va_list args;
	va_start(args, fmt);
	struct va_format vaf = {fmt, &args};
	if (inode)
		printk("%sfs-verity (%s, inode %lu): %pV\n", level, inode->i_sb->s_id, inode->i_ino, &vaf);
	else
		printk("%sfs-verity: %pV\n", level, &vaf);
	va_end(args);
}

int fsverity_init_merkle_tree_params(struct merkle_tree_params *params, const struct inode *inode,
				     unsigned int hash_algorithm, unsigned int log_blocksize, const u8 *salt,
				     size_t salt_size)
{
	memset(params, 0, sizeof(*params));
	struct fsverity_hash_alg *alg = fsverity_get_hash_alg(inode, hash_algorithm);
	if (IS_ERR(alg))
		return int(PTR_ERR(alg));
	params->hash_alg = alg;
	params->digest_size = alg->digest_size;
	u8 *state = fsverity_prepare_hash_state(alg, salt, salt_size);
	int err;
	if (IS_ERR(state)) {
		err = int(PTR_ERR(state));
		fsverity_err(inode, "Error %d preparing hash state", err);
		memset(params, 0, sizeof(*params));
		return err;
	}
	params->hashstate = state;

	err = -EINVAL;
	if (log_blocksize != PAGE_SHIFT) {
		fsverity_warn(inode, "Unsupported log_blocksize: %u", log_blocksize);
		goto fail;
	}
	params->log_blocksize = log_blocksize;
	params->block_size = 1U << log_blocksize;
	if (WARN_ON(!is_power_of_2(params->digest_size)))
		goto fail;
	if (params->block_size < 2 * params->digest_size) {
		fsverity_warn(inode, "Merkle tree block size (%u) too small for hash algorithm \"%s\"",
			      params->block_size, alg->name);
		goto fail;
	}
	params->log_arity = log_blocksize - ilog2(params->digest_size);
	params->hashes_per_block = 1U << params->log_arity;

	{
		// Block counts per level, from the level above the data up.
		u64 blocks_in_level[FS_VERITY_MAX_LEVELS];
		u64 blocks = (u64(inode->i_size) + params->block_size - 1) >> log_blocksize;
		while (blocks > 1) {
			if (params->num_levels >= FS_VERITY_MAX_LEVELS) {
				fsverity_err(inode, "Too many levels in Merkle tree");
				goto fail;
			}
			blocks = (blocks + params->hashes_per_block - 1) >> params->log_arity;
			blocks_in_level[params->num_levels++] = blocks;
		}
		params->level0_blocks = params->num_levels ? (unsigned long)blocks_in_level[0] : 0;
		// The root is stored first, the level above the data last.
		u64 offset = 0;
		for (int level = int(params->num_levels) - 1; level >= 0; level--) {
			params->level_start[level] = offset;
			offset += blocks_in_level[level];
		}
		params->tree_size = offset << log_blocksize;
	}
	return 0;

fail:
	kfree(params->hashstate);
	memset(params, 0, sizeof(*params));
	return err;
}

static int compute_file_measurement(struct fsverity_hash_alg *alg, struct fsverity_descriptor *desc, u8 *measurement)
{
	u32 sig_size = desc->sig_size;
	desc->sig_size = 0;
	int err = fsverity_hash_buffer(alg, desc, sizeof(*desc), measurement);
	desc->sig_size = sig_size;
	return err;
}

struct fsverity_info *fsverity_create_info(const struct inode *inode, struct fsverity_descriptor *desc,
					   size_t desc_size)
{
	if (desc_size < sizeof(*desc)) {
		fsverity_err(inode, "Unrecognized descriptor size: %zu bytes", desc_size);
		return static_cast<struct fsverity_info *>(ERR_PTR(-EINVAL));
	}
	if (desc->version != 1) {
		fsverity_err(inode, "Unrecognized descriptor version: %u", desc->version);
		return static_cast<struct fsverity_info *>(ERR_PTR(-EINVAL));
	}
	if (memchr_inv(desc->__reserved, 0, sizeof(desc->__reserved))) {
		fsverity_err(inode, "Reserved bits set in descriptor");
		return static_cast<struct fsverity_info *>(ERR_PTR(-EINVAL));
	}
	if (desc->salt_size > sizeof(desc->salt)) {
		fsverity_err(inode, "Invalid salt_size: %u", desc->salt_size);
		return static_cast<struct fsverity_info *>(ERR_PTR(-EINVAL));
	}
	if (fsverity_le64(desc->data_size) != u64(inode->i_size)) {
		fsverity_err(inode, "Wrong data_size: %llu (desc) != %lld (inode)", fsverity_le64(desc->data_size),
			     inode->i_size);
		return static_cast<struct fsverity_info *>(ERR_PTR(-EINVAL));
	}

	auto *vi = static_cast<struct fsverity_info *>(kmem_cache_zalloc(fsverity_info_cachep, GFP_KERNEL));
	if (!vi)
		return static_cast<struct fsverity_info *>(ERR_PTR(-ENOMEM));
	vi->inode = inode;
	int err = fsverity_init_merkle_tree_params(&vi->tree_params, inode, desc->hash_algorithm, desc->log_blocksize,
						   desc->salt, desc->salt_size);
	if (err) {
		fsverity_err(inode, "Error %d initializing Merkle tree parameters", err);
		goto out;
	}
	memcpy(vi->root_hash, desc->root_hash, vi->tree_params.digest_size);
	err = compute_file_measurement(vi->tree_params.hash_alg, desc, vi->measurement);
	if (err) {
		fsverity_err(inode, "Error %d computing file measurement", err);
		goto out;
	}
	fsverity_dbg("fs-verity: Computed file measurement: %s:%*phN\n", vi->tree_params.hash_alg->name,
		     int(vi->tree_params.digest_size), vi->measurement);
	err = fsverity_verify_signature(vi, desc, desc_size);
out:
	if (err) {
		fsverity_free_info(vi);
		return static_cast<struct fsverity_info *>(ERR_PTR(err));
	}
	return vi;
}

void fsverity_set_info(struct inode *inode, struct fsverity_info *vi)
{
	barrier(); // the state is whole before it can be seen
	if (cmpxchg(&inode->i_verity_info, (struct fsverity_info *)nullptr, vi))
		fsverity_free_info(vi); // another opener installed its state first
}

void fsverity_free_info(struct fsverity_info *vi)
{
	if (!vi)
		return;
	kfree(vi->tree_params.hashstate);
	kmem_cache_free(fsverity_info_cachep, vi);
}

static int ensure_verity_info(struct inode *inode)
{
	if (fsverity_get_info(inode))
		return 0;
	const struct fsverity_operations *vops = inode->i_sb->s_vop;
	int res = vops->get_verity_descriptor(inode, nullptr, 0);
	if (res < 0) {
		fsverity_err(inode, "Error %d getting verity descriptor size", res);
		return res;
	}
	if (res > FS_VERITY_MAX_DESCRIPTOR_SIZE) {
		fsverity_err(inode, "Verity descriptor is too large (%d bytes)", res);
		return -EMSGSIZE;
	}
	auto *desc = static_cast<struct fsverity_descriptor *>(kmalloc(size_t(res), GFP_KERNEL));
	if (!desc)
		return -ENOMEM;
	int size = vops->get_verity_descriptor(inode, desc, size_t(res));
	if (size < 0) {
		fsverity_err(inode, "Error %d reading verity descriptor", size);
		kfree(desc);
		return size;
	}
	if (size > res) { // the descriptor grew under us: never read past the buffer
		kfree(desc);
		return -EINVAL;
	}
	struct fsverity_info *vi = fsverity_create_info(inode, desc, size_t(size));
	kfree(desc);
	if (IS_ERR(vi))
		return int(PTR_ERR(vi));
	fsverity_set_info(inode, vi);
	return 0;
}

int fsverity_file_open(struct inode *inode, struct file *filp)
{
	if (!IS_VERITY(inode))
		return 0;
	if (filp->f_mode & FMODE_WRITE) {
		fsverity_dbg("fs-verity: Denying opening verity file (ino %lu) for write\n", inode->i_ino);
		return -EPERM;
	}
	return ensure_verity_info(inode);
}
EXPORT_SYMBOL(fsverity_file_open);

int fsverity_prepare_setattr(struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	if (IS_VERITY(inode) && (attr->ia_valid & IA_SIZE)) {
		fsverity_dbg("fs-verity: Denying truncate of verity file (ino %lu)\n", inode->i_ino);
		return -EPERM;
	}
	return 0;
}
EXPORT_SYMBOL(fsverity_prepare_setattr);

void fsverity_cleanup_inode(struct inode *inode)
{
	fsverity_free_info(inode->i_verity_info);
	inode->i_verity_info = nullptr;
}
EXPORT_SYMBOL(fsverity_cleanup_inode);

int fsverity_ioctl_measure(struct file *filp, user_ptr<void> uarg)
{
	const struct fsverity_info *vi = fsverity_get_info(file_inode(filp));
	if (!vi)
		return -ENODATA; // not a verity file
	const struct fsverity_hash_alg *alg = vi->tree_params.hash_alg;
	auto udigest = uarg.cast<struct fsverity_digest>();
	struct fsverity_digest arg;
	if (copy_from_user(&arg, udigest, sizeof(arg)))
		return -EFAULT;
	if (arg.digest_size < alg->digest_size)
		return -EOVERFLOW;
	arg.digest_algorithm = u16(alg - fsverity_hash_algs);
	arg.digest_size = u16(alg->digest_size);
	if (copy_to_user(udigest, &arg, sizeof(arg)))
		return -EFAULT;
	if (copy_to_user((uarg + sizeof(arg)).cast<u8>(), vi->measurement, alg->digest_size))
		return -EFAULT;
	return 0;
}
EXPORT_SYMBOL(fsverity_ioctl_measure);

int fsverity_init_info_cache(void)
{
	fsverity_info_cachep = kmem_cache_create_usercopy(
		"fsverity_info", sizeof(struct fsverity_info), 8, SLAB_RECLAIM_ACCOUNT,
		offsetof(struct fsverity_info, measurement), sizeof(fsverity_info::measurement), nullptr);
	return fsverity_info_cachep ? 0 : -ENOMEM;
}

int __init fsverity_init(void)
{
	if (fsverity_info_cachep)
		return 0; // already up
	fsverity_msg_rs.interval = DEFAULT_RATELIMIT_INTERVAL;
	fsverity_msg_rs.burst = DEFAULT_RATELIMIT_BURST;
	fsverity_dbg_rs.interval = DEFAULT_RATELIMIT_INTERVAL;
	fsverity_dbg_rs.burst = DEFAULT_RATELIMIT_BURST;
	fsverity_check_hash_algs();
	int err = fsverity_init_info_cache();
	if (err)
		return err;
	err = fsverity_init_workqueue();
	if (err)
		goto err_cache;
	err = fsverity_init_signature();
	if (err)
		goto err_wq;
	fsverity_dbg("fs-verity: Initialized fs-verity\n");
	return 0;
err_wq:
	fsverity_exit_workqueue();
err_cache:
	kmem_cache_destroy(fsverity_info_cachep);
	fsverity_info_cachep = nullptr;
	return err;
}
late_initcall(fsverity_init);

} // extern "C"
