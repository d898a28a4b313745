// tmpfs files by handle: a handle is made from the inode's number and
// generation, and a handle is turned back into the file's dentry through
// the inode hash, for name_to_handle_at and open_by_handle_at.
#include "shmem_internal.h"
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/exportfs.h>
#include <ovrin/fs.h>

namespace {

// A handle is three words: the generation, then the inode number's low
// and high halves.  Nothing is kept for it: the inode is found again in
// the inode hash, which takes a tmpfs inode only once a handle names it.
constexpr int SHMEM_FH_WORDS = 3;

unsigned long shmem_fh_hash(u64 ino, u32 generation)
{
	return (unsigned long)(ino + generation);
}

int shmem_encode_fh(struct inode *inode, u32 *fh, int *len, struct inode *)
{
	if (*len < SHMEM_FH_WORDS) {
		*len = SHMEM_FH_WORDS;
		return FILEID_INVALID;
	}
	// One processor and nothing here sleeps: no other encoder can hash
	// the inode between the test and the insertion.
	if (hlist_unhashed(&inode->i_hash))
		__insert_inode_hash(inode, shmem_fh_hash(inode->i_ino, inode->i_generation));
	fh[0] = inode->i_generation;
	fh[1] = u32(inode->i_ino);
	fh[2] = u32(u64(inode->i_ino) >> 32);
	*len = SHMEM_FH_WORDS;
	return FILEID_INO32_GEN;
}

int shmem_match(struct inode *inode, void *data)
{
	const u32 *fh = static_cast<const u32 *>(data);
	u64 ino = (u64(fh[2]) << 32) | fh[1];
	return inode->i_ino == ino && inode->i_generation == fh[0];
}

// A connected dentry first; an unlinked file still open has only its
// unhashed one.
struct dentry *shmem_find_alias(struct inode *inode)
{
	struct dentry *alias = d_find_alias(inode);
	return alias ? alias : d_find_any_alias(inode);
}

// tmpfs has one form of handle: the type is not consulted.
struct dentry *shmem_fh_to_dentry(struct super_block *sb, struct fid *fid, int fh_len, int)
{
	if (fh_len < SHMEM_FH_WORDS)
		return nullptr;
	u32 *fh = reinterpret_cast<u32 *>(fid);
	u64 ino = (u64(fh[2]) << 32) | fh[1];
	struct inode *inode = ilookup5(sb, shmem_fh_hash(ino, fh[0]), shmem_match, fh);
	if (!inode)
		return nullptr;
	struct dentry *dentry = shmem_find_alias(inode);
	iput(inode);
	return dentry;
}

// Every directory keeps its pinned, connected dentry while it has a name,
// so a directory found by handle never needs its parent looked up.
struct dentry *shmem_get_parent(struct dentry *)
{
	return static_cast<struct dentry *>(ERR_PTR(-ESTALE));
}

} // namespace

extern "C" {

constinit const struct export_operations shmem_export_ops = {
	.encode_fh = shmem_encode_fh,
	.fh_to_dentry = shmem_fh_to_dentry,
	.get_parent = shmem_get_parent,
};

} // extern "C"
