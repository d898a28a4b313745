// fs-verity: turning verity on for a file: the tree is built over the
// file's blocks, stored through the file system's callbacks, and the
// descriptor with its root hash handed over last.
#include "fsverity_private.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/log2.h>
#include <ovrin/math.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/pagemap.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

// The hash of one source block of a level: a data page for level 0, a
// tree block of the level below otherwise.
int hash_one_block(struct file *filp, const struct merkle_tree_params *params, unsigned level, u64 index,
		   u64 blocks_left, u8 *out)
{
	struct inode *inode = file_inode(filp);
	struct page *page;
	if (level == 0) {
		page = read_mapping_page(inode->i_mapping, (unsigned long)index, filp);
		if (IS_ERR(page)) {
			int err = int(PTR_ERR(page));
			fsverity_err(inode, "Error %d reading data page %llu", err, index);
			return err;
		}
	} else {
		u64 tree_index = params->level_start[level - 1] + index;
		unsigned long ra = (unsigned long)ovrin::min<u64>(blocks_left, 32);
		page = inode->i_sb->s_vop->read_merkle_tree_page(inode, (unsigned long)tree_index, ra);
		if (IS_ERR(page)) {
			int err = int(PTR_ERR(page));
			fsverity_err(inode, "Error %d reading Merkle tree page %llu", err, tree_index);
			return err;
		}
	}
	int err = fsverity_hash_page(params, inode, page, out);
	put_page(page);
	return err;
}

int build_merkle_tree(struct file *filp, const struct merkle_tree_params *params, u8 *root_hash)
{
	struct inode *inode = file_inode(filp);
	if (inode->i_size == 0) {
		memset(root_hash, 0, params->digest_size); // no blocks, no tree
		return 0;
	}
	u8 *pending = static_cast<u8 *>(kmalloc(params->block_size, GFP_KERNEL));
	if (!pending)
		return -ENOMEM;
	u64 blocks = (u64(inode->i_size) + params->block_size - 1) >> params->log_blocksize;
	int err = 0;
	for (unsigned level = 0; level <= params->num_levels && !err; level++) {
		unsigned pending_size = 0;
		u64 dst = level < params->num_levels ? params->level_start[level] : 0;
		for (u64 i = 0; i < blocks; i++) {
			if (i % 10000 == 0 || i + 1 == blocks)
				fsverity_dbg("fs-verity: Hashing block %llu of %llu for level %u\n", i, blocks, level);
			u8 *out = level == params->num_levels ? root_hash : pending + pending_size;
			err = hash_one_block(filp, params, level, i, blocks - i, out);
			if (err)
				break;
			if (level == params->num_levels)
				break; // the root
			pending_size += params->digest_size;
			if (pending_size + params->digest_size > params->block_size || i + 1 == blocks) {
				memset(pending + pending_size, 0, params->block_size - pending_size);
				err = inode->i_sb->s_vop->write_merkle_tree_block(inode, pending, dst,
										  int(params->log_blocksize));
				if (err) {
					fsverity_err(inode, "Error %d writing Merkle tree block %llu", err, dst);
					break;
				}
				dst++;
				pending_size = 0;
			}
			if (fatal_signal_pending(current)) {
				err = -EINTR;
				break;
			}
			cond_resched();
		}
		blocks = (blocks + params->hashes_per_block - 1) >> params->log_arity;
	}
	kfree(pending);
	return err;
}

int enable_verity(struct file *filp, const struct fsverity_enable_arg *arg)
{
	struct inode *inode = file_inode(filp);
	const struct fsverity_operations *vops = inode->i_sb->s_vop;
	size_t desc_size = sizeof(struct fsverity_descriptor) + arg->sig_size;
	auto *desc = static_cast<struct fsverity_descriptor *>(kzalloc(desc_size, GFP_KERNEL));
	if (!desc)
		return -ENOMEM;
	desc->version = 1;
	desc->hash_algorithm = u8(arg->hash_algorithm);
	desc->log_blocksize = u8(ilog2(arg->block_size));
	struct merkle_tree_params params = {};
	struct fsverity_info *vi;
	int err = 0;
	if (copy_from_user(desc->salt, user_ptr<const u8>((unsigned long)arg->salt_ptr), arg->salt_size)) {
		err = -EFAULT;
		goto out;
	}
	desc->salt_size = u8(arg->salt_size);
	if (arg->sig_size) {
		if (copy_from_user(desc->signature, user_ptr<const u8>((unsigned long)arg->sig_ptr), arg->sig_size)) {
			err = -EFAULT;
			goto out;
		}
		fsverity_dbg("fs-verity: Storing a %u-byte PKCS#7 signature alongside the file\n", arg->sig_size);
	}
	desc->sig_size = fsverity_le32(arg->sig_size);
	desc->data_size = fsverity_le64(u64(inode->i_size));

	err = fsverity_init_merkle_tree_params(&params, inode, arg->hash_algorithm, desc->log_blocksize, desc->salt,
					       desc->salt_size);
	if (err)
		goto out;

	inode_lock(inode);
	if (IS_VERITY(inode))
		err = -EEXIST;
	else
		err = vops->begin_enable_verity(filp);
	inode_unlock(inode);
	if (err)
		goto out;

	// Writers stay out: write access is denied until the end.
	fsverity_dbg("fs-verity: Building Merkle tree...\n");
	err = build_merkle_tree(filp, &params, desc->root_hash);
	if (err) {
		fsverity_err(inode, "Error %d building Merkle tree", err);
		goto rollback;
	}
	fsverity_dbg("fs-verity: Done building Merkle tree.  Root hash is %s:%*phN\n", params.hash_alg->name,
		     int(params.digest_size), desc->root_hash);

	// The state a later open would make: everything is checked again.
	vi = fsverity_create_info(inode, desc, desc_size);
	if (IS_ERR(vi)) {
		err = int(PTR_ERR(vi));
		goto rollback;
	}

	inode_lock(inode);
	err = vops->end_enable_verity(filp, desc, desc_size, params.tree_size);
	inode_unlock(inode);
	if (err) {
		fsverity_err(inode, "%ps() failed with err %d", (void *)vops->end_enable_verity, err);
		fsverity_free_info(vi);
	} else if (WARN_ON(!IS_VERITY(inode))) {
		err = -EINVAL;
		fsverity_free_info(vi);
	} else {
		fsverity_set_info(inode, vi); // readers verify from here on
	}
	goto out;

rollback:
	inode_lock(inode);
	(void)vops->end_enable_verity(filp, nullptr, 0, params.tree_size);
	inode_unlock(inode);
out:
	kfree(params.hashstate);
	kfree(desc);
	return err;
}

} // namespace

extern "C" int fsverity_ioctl_enable(struct file *filp, user_ptr<const void> uarg)
{
	struct inode *inode = file_inode(filp);
	struct fsverity_enable_arg arg;
	if (copy_from_user(&arg, uarg.cast<const struct fsverity_enable_arg>(), sizeof(arg)))
		return -EFAULT;
	if (arg.version != 1)
		return -EINVAL;
	if (arg.__reserved1 || memchr_inv(arg.__reserved2, 0, sizeof(arg.__reserved2)))
		return -EINVAL;
	if (arg.block_size != PAGE_SIZE)
		return -EINVAL;
	if (arg.salt_size > FS_VERITY_MAX_SALT_SIZE)
		return -EMSGSIZE;
	if (arg.sig_size > FS_VERITY_MAX_SIGNATURE_SIZE)
		return -EMSGSIZE;

	// Write permission on the inode, though the file may be open read-only.
	int err = inode_permission(inode, MAY_WRITE);
	if (err)
		return err;
	if (inode->i_flags & IFLAG_APPEND)
		return -EPERM;
	if (S_ISDIR(inode->i_mode))
		return -EISDIR;
	if (!S_ISREG(inode->i_mode))
		return -EINVAL;

	err = mnt_want_write_file(filp);
	if (err)
		return err;
	err = deny_write_access(filp);
	if (!err) {
		err = enable_verity(filp, &arg);
		allow_write_access(filp);
	}
	mnt_drop_write_file(filp);
	return err;
}
EXPORT_SYMBOL(fsverity_ioctl_enable);
