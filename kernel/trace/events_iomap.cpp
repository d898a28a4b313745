// The extent-mapping library's events, each with the inode's device and
// number: pages read, a file range written back, released, invalidated or
// left cached by a direct write, each mapping an iteration got (its type
// and flags by name) and the iteration itself with its callers.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/blkdev.h>
#include <ovrin/fs.h>
#include <ovrin/iomap.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_iomap.h>

DEFINE_TRACEPOINT(iomap_readpage);
DEFINE_TRACEPOINT_ITER(iomap_readpage, (struct inode * inode, int nr_pages), (inode, nr_pages))
DEFINE_TRACEPOINT(iomap_readahead);
DEFINE_TRACEPOINT_ITER(iomap_readahead, (struct inode * inode, int nr_pages), (inode, nr_pages))
DEFINE_TRACEPOINT(iomap_writepage);
DEFINE_TRACEPOINT_ITER(iomap_writepage, (struct inode * inode, unsigned long off, unsigned int len), (inode, off, len))
DEFINE_TRACEPOINT(iomap_releasepage);
DEFINE_TRACEPOINT_ITER(iomap_releasepage, (struct inode * inode, unsigned long off, unsigned int len),
		       (inode, off, len))
DEFINE_TRACEPOINT(iomap_invalidatepage);
DEFINE_TRACEPOINT_ITER(iomap_invalidatepage, (struct inode * inode, unsigned long off, unsigned int len),
		       (inode, off, len))
DEFINE_TRACEPOINT(iomap_dio_invalidate_fail);
DEFINE_TRACEPOINT_ITER(iomap_dio_invalidate_fail, (struct inode * inode, unsigned long off, unsigned int len),
		       (inode, off, len))
DEFINE_TRACEPOINT(iomap_apply_dstmap);
DEFINE_TRACEPOINT_ITER(iomap_apply_dstmap, (struct inode * inode, const struct iomap *iomap), (inode, iomap))
DEFINE_TRACEPOINT(iomap_apply_srcmap);
DEFINE_TRACEPOINT_ITER(iomap_apply_srcmap, (struct inode * inode, const struct iomap *iomap), (inode, iomap))
DEFINE_TRACEPOINT(iomap_apply);
DEFINE_TRACEPOINT_ITER(iomap_apply,
		       (struct inode * inode, loff_t pos, loff_t length, unsigned int flags, const void *ops,
			void *actor, unsigned long caller),
		       (inode, pos, length, flags, ops, actor, caller))

namespace {

dev_t inode_dev(const struct inode *inode)
{
	return inode->i_sb ? inode->i_sb->s_dev : 0;
}

} // namespace

// The lines name the types, flags and operations by number.
static_assert(IOMAP_TYPE_HOLE == 0 && IOMAP_TYPE_DELALLOC == 1 && IOMAP_TYPE_MAPPED == 2 &&
	      IOMAP_TYPE_UNWRITTEN == 3 && IOMAP_TYPE_INLINE == 4);
static_assert(IOMAP_FLAG_NEW == 0x1 && IOMAP_FLAG_DIRTY == 0x2 && IOMAP_FLAG_SHARED == 0x4 &&
	      IOMAP_FLAG_MERGED == 0x8 && IOMAP_FLAG_BH == 0x10 && IOMAP_FLAG_SIZE_CHANGED == 0x100);
static_assert(IOMAP_OP_WRITE == 0x1 && IOMAP_OP_ZERO == 0x2 && IOMAP_OP_REPORT == 0x4 && IOMAP_OP_FAULT == 0x8 &&
	      IOMAP_OP_DIRECT == 0x10 && IOMAP_OP_NOWAIT == 0x20);

#define IOMAP_READPAGE_FIELDS(F)                                                                        \
	F(field, "dev_t", dev_t, dev, inode_dev(inode))                                                 \
	F(field, "u64", u64, ino, inode->i_ino)                                                         \
	F(field, "int", int, nr_pages, nr_pages)
TRACE_CLASS(iomap_readpage_class, "iomap", (struct inode *inode, int nr_pages), IOMAP_READPAGE_FIELDS,
	    "dev %d:%d ino 0x%llx nr_pages %d", ((unsigned int) ((REC->dev) >> 20)),
	    ((unsigned int) ((REC->dev) & ((1U << 20) - 1))), REC->ino, REC->nr_pages);
TRACE_EVENT_OF(iomap_readpage_class, iomap_readpage);
TRACE_EVENT_OF(iomap_readpage_class, iomap_readahead);

#define IOMAP_RANGE_FIELDS(F)                                                                           \
	F(field, "dev_t", dev_t, dev, inode_dev(inode))                                                 \
	F(field, "u64", u64, ino, inode->i_ino)                                                         \
	F(field, "loff_t", loff_t, size, inode->i_size)                                                 \
	F(field, "unsigned long", unsigned long, offset, off)                                           \
	F(field, "unsigned int", unsigned int, length, len)
TRACE_CLASS(iomap_range_class, "iomap", (struct inode *inode, unsigned long off, unsigned int len),
	    IOMAP_RANGE_FIELDS,
	    "dev %d:%d ino 0x%llx size 0x%llx offset %lx length %x", ((unsigned int) ((REC->dev) >> 20)),
	    ((unsigned int) ((REC->dev) & ((1U << 20) - 1))), REC->ino, REC->size, REC->offset, REC->length);
TRACE_EVENT_OF(iomap_range_class, iomap_writepage);
TRACE_EVENT_OF(iomap_range_class, iomap_releasepage);
TRACE_EVENT_OF(iomap_range_class, iomap_invalidatepage);
TRACE_EVENT_OF(iomap_range_class, iomap_dio_invalidate_fail);

#define IOMAP_FIELDS(F)                                                                                 \
	F(field, "dev_t", dev_t, dev, inode_dev(inode))                                                 \
	F(field, "u64", u64, ino, inode->i_ino)                                                         \
	F(field, "u64", u64, addr, iomap->addr)                                                         \
	F(field, "loff_t", loff_t, offset, iomap->offset)                                               \
	F(field, "u64", u64, length, iomap->length)                                                     \
	F(field, "u16", u16, type, iomap->type)                                                         \
	F(field, "u16", u16, flags, iomap->flags)                                                       \
	F(field, "dev_t", dev_t, bdev, iomap->bdev ? iomap->bdev->bd_dev : 0)
TRACE_CLASS(iomap_class, "iomap", (struct inode *inode, const struct iomap *iomap), IOMAP_FIELDS,
	    "dev %d:%d ino 0x%llx bdev %d:%d addr %lld offset %lld length %llu type %s flags %s",
	    ((unsigned int) ((REC->dev) >> 20)), ((unsigned int) ((REC->dev) & ((1U << 20) - 1))), REC->ino,
	    ((unsigned int) ((REC->bdev) >> 20)), ((unsigned int) ((REC->bdev) & ((1U << 20) - 1))), REC->addr,
	    REC->offset, REC->length, __print_symbolic(REC->type, { 0, "HOLE" }, { 1, "DELALLOC" }, { 2, "MAPPED" },
	    { 3, "UNWRITTEN" }, { 4, "INLINE" }), __print_flags(REC->flags, "|", { 0x1, "NEW" }, { 0x2, "DIRTY" },
	    { 0x4, "SHARED" }, { 0x8, "MERGED" }, { 0x10, "BH" }, { 0x100, "SIZE_CHANGED" }));
TRACE_EVENT_OF(iomap_class, iomap_apply_dstmap);
TRACE_EVENT_OF(iomap_class, iomap_apply_srcmap);

#define IOMAP_APPLY_FIELDS(F)                                                                           \
	F(field, "dev_t", dev_t, dev, inode_dev(inode))                                                 \
	F(field, "u64", u64, ino, inode->i_ino)                                                         \
	F(field, "loff_t", loff_t, pos, pos)                                                            \
	F(field, "loff_t", loff_t, length, length)                                                      \
	F(field, "unsigned int", unsigned int, flags, flags)                                            \
	F(field, "const void *", const void *, ops, ops)                                                \
	F(field, "void *", void *, actor, actor)                                                        \
	F(field, "unsigned long", unsigned long, caller, caller)
TRACE_CLASS(iomap_apply, "iomap",
	    (struct inode *inode, loff_t pos, loff_t length, unsigned int flags, const void *ops, void *actor, unsigned long caller),
	    IOMAP_APPLY_FIELDS,
	    "dev %d:%d ino 0x%llx pos %lld length %lld flags %s (0x%x) ops %ps caller %pS actor %ps",
	    ((unsigned int) ((REC->dev) >> 20)), ((unsigned int) ((REC->dev) & ((1U << 20) - 1))), REC->ino,
	    REC->pos, REC->length, __print_flags(REC->flags, "|", { 0x1, "WRITE" }, { 0x2, "ZERO" }, { 0x4, "REPORT" },
	    { 0x8, "FAULT" }, { 0x10, "DIRECT" }, { 0x20, "NOWAIT" }), REC->flags, REC->ops,
	    (void *)REC->caller, REC->actor);
TRACE_EVENT_OF(iomap_apply, iomap_apply);
// clang-format on
