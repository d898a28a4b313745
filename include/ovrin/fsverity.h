// fs-verity: read-only files whose every data page is checked against a
// Merkle tree of hashes up to a root hash kept in a small descriptor.  The
// file system keeps the descriptor and the tree (fsverity_operations,
// reached through the superblock's s_vop) and calls the entry points
// below from its ioctl, open, setattr, read and eviction paths.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fs.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <uapi/ovrin/fsverity.h>

struct bio;
struct dentry;
struct iattr;
struct page;
struct work_struct;
struct fsverity_info;

// An inode whose verity flag the file system has set.
#define IFLAG_VERITY 0x10000

struct fsverity_operations {
	// Prepares to enable verity; called under the inode lock; a negative
	// errno refuses.
	int (*begin_enable_verity)(struct file *filp);
	// With a descriptor: stores it (desc_size bytes) and sets the inode's
	// verity flag; with NULL (size 0): rolls a failed enable back.
	int (*end_enable_verity)(struct file *filp, const void *desc, size_t desc_size, u64 merkle_tree_size);
	// With a NULL buffer and size 0 the descriptor's size; otherwise
	// copies it and returns its size.
	int (*get_verity_descriptor)(struct inode *inode, void *buf, size_t bufsize);
	// A referenced page of the tree, or an error pointer.
	struct page *(*read_merkle_tree_page)(struct inode *inode, unsigned long index, unsigned long num_ra_pages);
	// Stores one tree block.
	int (*write_merkle_tree_block)(struct inode *inode, const void *buf, u64 index, int log_blocksize);
};

inline bool IS_VERITY(const struct inode *inode)
{
	return inode->i_flags & IFLAG_VERITY;
}

// Set once (a compare-and-exchange from NULL) and read without a lock:
// one processor, so ordering needs only the compiler's.
inline struct fsverity_info *fsverity_get_info(const struct inode *inode)
{
	struct fsverity_info *vi = READ_ONCE(inode->i_verity_info);
	barrier();
	return vi;
}

__BEGIN_DECLS
// Set through "fs/verity/require_signatures": open refuses unsigned files.
extern int fsverity_require_signatures;

int fsverity_ioctl_enable(struct file *filp, user_ptr<const void> uarg);
int fsverity_ioctl_measure(struct file *filp, user_ptr<void> uarg);
// Loads the inode's verity state on the first open of a verity file;
// refuses opening it for writing (-EPERM).
int fsverity_file_open(struct inode *inode, struct file *filp);
// A size change of a verity file: -EPERM.
int fsverity_prepare_setattr(struct dentry *dentry, struct iattr *attr);
void fsverity_cleanup_inode(struct inode *inode);

// A locked data page, not yet up to date: true if its contents match the
// tree.
bool fsverity_verify_page(struct page *page);
// Every page of a completed read bio of a verity file; a page that fails
// gets its error bit.
void fsverity_verify_bio(struct bio *bio);
void fsverity_enqueue_verify_work(struct work_struct *work);

int fsverity_init(void);
__END_DECLS
