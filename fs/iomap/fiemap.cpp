// Extent reports from extent mappings: the FIEMAP request and the legacy
// block-number look-up (bmap).
#include <ovrin/fs.h>
#include <ovrin/ioctl.h>
#include <ovrin/iomap.h>
#include <ovrin/limits.h>
#include <ovrin/pagemap.h>
#include <ovrin/string.h>
#include <uapi/ovrin/fs.h>

namespace {

int iomap_to_fiemap(struct fiemap_extent_info *fi, const struct iomap *iomap, u32 flags)
{
	switch (iomap->type) {
	case IOMAP_TYPE_HOLE:
		return 0;
	case IOMAP_TYPE_DELALLOC:
		flags |= FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN;
		break;
	case IOMAP_TYPE_UNWRITTEN:
		flags |= FIEMAP_EXTENT_UNWRITTEN;
		break;
	case IOMAP_TYPE_INLINE:
		flags |= FIEMAP_EXTENT_DATA_INLINE;
		break;
	default:
		break;
	}
	if (iomap->flags & IOMAP_FLAG_MERGED)
		flags |= FIEMAP_EXTENT_MERGED;
	if (iomap->flags & IOMAP_FLAG_SHARED)
		flags |= FIEMAP_EXTENT_SHARED;
	return fiemap_fill_next_extent(fi, u64(iomap->offset), iomap->addr != IOMAP_NULL_ADDR ? iomap->addr : 0,
				       iomap->length, flags);
}

struct fiemap_ctx {
	struct fiemap_extent_info *fi;
	struct iomap prev; // seen, not yet reported: the last one gets the last flag
};

loff_t iomap_fiemap_actor(struct inode *, loff_t, loff_t length, void *data, struct iomap *iomap, struct iomap *)
{
	auto *ctx = static_cast<struct fiemap_ctx *>(data);
	if (iomap->type == IOMAP_TYPE_HOLE)
		return length;
	int ret = iomap_to_fiemap(ctx->fi, &ctx->prev, 0);
	ctx->prev = *iomap;
	switch (ret) {
	case 0:
		return length;
	case 1: // the caller's array is full
		return 0;
	default:
		return ret;
	}
}

loff_t iomap_bmap_actor(struct inode *inode, loff_t pos, loff_t, void *data, struct iomap *iomap, struct iomap *)
{
	auto *bno = static_cast<sector_t *>(data);
	if (iomap->type == IOMAP_TYPE_MAPPED)
		*bno = (u64(pos - iomap->offset) + iomap->addr) >> inode->i_blkbits;
	return 0;
}

} // namespace

extern "C" int iomap_fiemap(struct inode *inode, struct fiemap_extent_info *fi, u64 start, u64 len,
			    const struct iomap_ops *ops)
{
	struct fiemap_ctx ctx;
	memset(&ctx, 0, sizeof ctx);
	ctx.fi = fi;
	ctx.prev.type = IOMAP_TYPE_HOLE;

	int ret = fiemap_prep(inode, fi, start, &len, 0);
	if (ret)
		return ret;

	while (len > 0) {
		loff_t done =
			iomap_apply(inode, loff_t(start), loff_t(len), IOMAP_OP_REPORT, ops, &ctx, iomap_fiemap_actor);
		// Nothing of the kind asked for: nothing to report, not an error.
		if (done == -ENOENT)
			break;
		if (done < 0)
			return int(done);
		if (done == 0)
			break;
		start += u64(done);
		len -= u64(done);
	}

	if (ctx.prev.type != IOMAP_TYPE_HOLE) {
		ret = iomap_to_fiemap(fi, &ctx.prev, FIEMAP_EXTENT_LAST);
		if (ret < 0)
			return ret;
	}
	return 0;
}

extern "C" sector_t iomap_bmap(struct address_space *mapping, sector_t bno, const struct iomap_ops *ops)
{
	struct inode *inode = mapping->host;
	loff_t pos = loff_t(bno) << inode->i_blkbits;
	unsigned blocksize = 1U << inode->i_blkbits;
	sector_t found = 0;

	if (filemap_write_and_wait_range(mapping, 0, LLONG_MAX))
		return 0;
	if (iomap_apply(inode, pos, blocksize, 0, ops, &found, iomap_bmap_actor))
		return 0;
	return found;
}
