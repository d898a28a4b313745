// fs-verity: checking data pages as they are read.  Each page's hash is
// compared with the tree up to the root hash; tree pages already checked
// carry PG_checked, and the ascent stops at the first of them.
#include "fsverity_private.h"

#include <ovrin/bio.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/highmem.h>
#include <ovrin/math.h>
#include <ovrin/pagemap.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

namespace {

struct workqueue_struct *fsverity_read_workqueue;

// Where the hash of data page index sits at level: the tree block and
// the byte offset in it.
void hash_at_level(const struct merkle_tree_params *params, unsigned long index, unsigned level, unsigned long *hindex,
		   unsigned *hoffset)
{
	unsigned long position = index >> (level * params->log_arity);
	*hindex = (unsigned long)params->level_start[level] + (position >> params->log_arity);
	*hoffset = unsigned(position & ((1UL << params->log_arity) - 1)) << (params->log_blocksize - params->log_arity);
}

int cmp_hashes(const struct fsverity_info *vi, const u8 *want_hash, const u8 *real_hash, unsigned long index, int level)
{
	unsigned size = vi->tree_params.digest_size;
	// Digests are word-aligned and a multiple of words long.
	const u32 *a = reinterpret_cast<const u32 *>(want_hash), *b = reinterpret_cast<const u32 *>(real_hash);
	u32 diff = 0;
	for (unsigned i = 0; i < size / 4; i++)
		diff |= a[i] ^ b[i];
	if (!diff)
		return 0;
	fsverity_err(vi->inode, "FILE CORRUPTED! index=%lu, level=%d, want_hash=%s:%*phN, real_hash=%s:%*phN", index,
		     level, vi->tree_params.hash_alg->name, int(size), want_hash, vi->tree_params.hash_alg->name,
		     int(size), real_hash);
	return -EBADMSG;
}

void extract_hash(struct page *page, unsigned offset, unsigned size, u8 *out)
{
	const u8 *virt = static_cast<const u8 *>(kmap_atomic(page));
	memcpy(out, virt + offset, size);
	kunmap_atomic((void *)virt);
}

bool verify_page(struct inode *inode, const struct fsverity_info *vi, struct page *data_page,
		 unsigned long level0_ra_pages)
{
	const struct merkle_tree_params *params = &vi->tree_params;
	const unsigned hsize = params->digest_size;
	const unsigned long index = data_page->index;
	struct page *hpages[FS_VERITY_MAX_LEVELS];
	unsigned hoffsets[FS_VERITY_MAX_LEVELS];
	alignas(4) u8 _want_hash[FS_VERITY_MAX_DIGEST_SIZE];
	alignas(4) u8 real_hash[FS_VERITY_MAX_DIGEST_SIZE];
	u8 *want_hash = _want_hash;
	unsigned level;
	int err;

	if (WARN_ON_ONCE(!PageLocked(data_page) || PageUptodate(data_page)))
		return false;
	fsverity_dbg_ratelimited("fs-verity: Verifying data page %lu...\n", index);

	// Up the tree until a page already checked, or past the top (the
	// root hash).
	for (level = 0; level < params->num_levels; level++) {
		unsigned long hindex;
		unsigned hoffset;
		hash_at_level(params, index, level, &hindex, &hoffset);
		fsverity_dbg_ratelimited("fs-verity: Level %d: hindex=%lu, hoffset=%u\n", level, hindex, hoffset);
		struct page *hpage =
			inode->i_sb->s_vop->read_merkle_tree_page(inode, hindex, level == 0 ? level0_ra_pages : 0);
		if (IS_ERR(hpage)) {
			err = int(PTR_ERR(hpage));
			fsverity_err(inode, "Error %d reading Merkle tree page %lu", err, hindex);
			goto out;
		}
		if (PageChecked(hpage)) {
			extract_hash(hpage, hoffset, hsize, want_hash);
			put_page(hpage);
			fsverity_dbg_ratelimited("fs-verity: Hash page already checked, want %s:%*phN\n",
						 params->hash_alg->name, int(hsize), want_hash);
			goto descend;
		}
		fsverity_dbg_ratelimited("fs-verity: Hash page not yet checked\n");
		hpages[level] = hpage;
		hoffsets[level] = hoffset;
	}
	want_hash = const_cast<u8 *>(vi->root_hash);
	fsverity_dbg("fs-verity: Want root hash: %s:%*phN\n", params->hash_alg->name, int(hsize), want_hash);

descend:
	// Down again, checking each kept page against the hash above it.
	while (level > 0) {
		level--;
		struct page *hpage = hpages[level];
		err = fsverity_hash_page(params, inode, hpage, real_hash);
		if (!err)
			err = cmp_hashes(vi, want_hash, real_hash, index, int(level));
		if (err) {
			put_page(hpage);
			goto out; // the levels below are still kept
		}
		SetPageChecked(hpage);
		extract_hash(hpage, hoffsets[level], hsize, _want_hash);
		want_hash = _want_hash;
		put_page(hpage);
		fsverity_dbg("fs-verity: Verified hash page at level %d, now want %s:%*phN\n", level,
			     params->hash_alg->name, int(hsize), want_hash);
	}

	// Then the data itself.
	err = fsverity_hash_page(params, inode, data_page, real_hash);
	if (!err)
		err = cmp_hashes(vi, want_hash, real_hash, index, -1);
out:
	for (unsigned i = 0; i < level; i++)
		put_page(hpages[i]);
	return err == 0;
}

} // namespace

extern "C" {

bool fsverity_verify_page(struct page *page)
{
	struct inode *inode = page->mapping->host;
	const struct fsverity_info *vi = fsverity_get_info(inode);
	if (WARN_ON_ONCE(!vi))
		return false;
	return verify_page(inode, vi, page, 0);
}
EXPORT_SYMBOL(fsverity_verify_page);

void fsverity_verify_bio(struct bio *bio)
{
	if (WARN_ON_ONCE(bio_flagged(bio, BIO_CLONED)))
		return;
	struct bio_vec *bv;
	struct bvec_iter_all iter;
	struct inode *inode = nullptr;
	const struct fsverity_info *vi = nullptr;
	unsigned long max_ra_pages = 0;
	if (bio->bi_opf & REQ_RAHEAD)
		max_ra_pages = bio->bi_iter.bi_size >> (PAGE_SHIFT + 2); // a quarter of its pages
	bio_for_each_segment_all(bv, bio, iter) {
		struct page *page = bv->bv_page;
		if (!inode) {
			inode = page->mapping->host;
			vi = fsverity_get_info(inode);
			if (WARN_ON_ONCE(!vi))
				return;
		}
		if (PageError(page))
			continue;
		unsigned long level0_index = page->index >> vi->tree_params.log_arity;
		unsigned long ra = 0;
		if (level0_index < vi->tree_params.level0_blocks)
			ra = ovrin::min(max_ra_pages, vi->tree_params.level0_blocks - level0_index);
		if (!verify_page(inode, vi, page, ra))
			SetPageError(page);
	}
}
EXPORT_SYMBOL(fsverity_verify_bio);

void fsverity_enqueue_verify_work(struct work_struct *work)
{
	queue_work(fsverity_read_workqueue, work);
}
EXPORT_SYMBOL(fsverity_enqueue_verify_work);

int fsverity_init_workqueue(void)
{
	// High priority, one active item per processor: verification sits
	// between a read's completion and the reader.
	fsverity_read_workqueue = alloc_workqueue("fsverity_read_queue", WQ_HIGHPRI, num_online_cpus());
	return fsverity_read_workqueue ? 0 : -ENOMEM;
}

void fsverity_exit_workqueue(void)
{
	destroy_workqueue(fsverity_read_workqueue);
	fsverity_read_workqueue = nullptr;
}

} // extern "C"
