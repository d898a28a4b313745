// fs-verity's shared internals: the hash algorithm table, the tree
// geometry of one file and the per-inode state.
#pragma once

#include <ovrin/crypto/hash.h>
#include <ovrin/fsverity.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <uapi/ovrin/fsverity.h>

#define FS_VERITY_MAX_LEVELS 8
#define FS_VERITY_MAX_DIGEST_SIZE 64
#define FS_VERITY_MAX_SALT_SIZE 32
#define FS_VERITY_MAX_SIGNATURE_SIZE (16128)
#define FS_VERITY_MAX_DESCRIPTOR_SIZE 16384

struct fsverity_hash_alg {
	struct crypto_shash *tfm; // made on first use, never freed
	const char *name;
	unsigned int digest_size;
	unsigned int block_size;
};

struct merkle_tree_params {
	struct fsverity_hash_alg *hash_alg;
	// The hash state after the zero-padded salt (NULL without salt).
	u8 *hashstate;
	unsigned int digest_size;
	unsigned int block_size;
	unsigned int hashes_per_block;
	unsigned int log_blocksize;
	unsigned int log_arity;
	unsigned int num_levels;
	u64 tree_size;
	unsigned long level0_blocks;
	u64 level_start[FS_VERITY_MAX_LEVELS];
};

struct fsverity_info {
	struct merkle_tree_params tree_params;
	alignas(4) u8 root_hash[FS_VERITY_MAX_DIGEST_SIZE];
	alignas(4) u8 measurement[FS_VERITY_MAX_DIGEST_SIZE];
	const struct inode *inode;
};

__BEGIN_DECLS
extern struct fsverity_hash_alg fsverity_hash_algs[3];

struct fsverity_hash_alg *fsverity_get_hash_alg(const struct inode *inode, unsigned int num);
u8 *fsverity_prepare_hash_state(struct fsverity_hash_alg *alg, const u8 *salt, size_t salt_size);
int fsverity_hash_page(const struct merkle_tree_params *params, const struct inode *inode, struct page *page, u8 *out);
int fsverity_hash_buffer(struct fsverity_hash_alg *alg, const void *data, size_t size, u8 *out);
void fsverity_check_hash_algs(void);

int fsverity_init_merkle_tree_params(struct merkle_tree_params *params, const struct inode *inode,
				     unsigned int hash_algorithm, unsigned int log_blocksize, const u8 *salt,
				     size_t salt_size);
struct fsverity_info *fsverity_create_info(const struct inode *inode, struct fsverity_descriptor *desc,
					   size_t desc_size);
void fsverity_set_info(struct inode *inode, struct fsverity_info *vi);
void fsverity_free_info(struct fsverity_info *vi);
int fsverity_init_info_cache(void);

int fsverity_verify_signature(const struct fsverity_info *vi, const struct fsverity_descriptor *desc, size_t desc_size);
int fsverity_init_signature(void);
int fsverity_init_workqueue(void);
void fsverity_exit_workqueue(void);

extern struct ratelimit_state fsverity_msg_rs;
// Debug records ("fs-verity: ..."), off unless dynamic debug turns them on.
__printf(1, 2) void fsverity_dbg(const char *fmt, ...);
__printf(1, 2) void fsverity_dbg_ratelimited(const char *fmt, ...);
__printf(3, 4) void fsverity_msg(const struct inode *inode, const char *level, const char *fmt, ...);
__END_DECLS

#define fsverity_warn(inode, fmt, ...) fsverity_msg((inode), KERN_WARNING, fmt, ##__VA_ARGS__)
#define fsverity_err(inode, fmt, ...) fsverity_msg((inode), KERN_ERR, fmt, ##__VA_ARGS__)

// The stored records are little-endian.
inline u64 fsverity_le64(u64 v)
{
	return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? v : __builtin_bswap64(v);
}
inline u32 fsverity_le32(u32 v)
{
	return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? v : __builtin_bswap32(v);
}
inline u16 fsverity_le16(u16 v)
{
	return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? v : __builtin_bswap16(v);
}
