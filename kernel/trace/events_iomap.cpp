// The extent-mapping library's events, each with the inode's device and
// number: pages read, a file range written back, released, invalidated or
// left cached by a direct write, each mapping an iteration got (its type
// and flags by name) and the iteration itself with its callers.
#include <ovrin/blkdev.h>
#include <ovrin/fs.h>
#include <ovrin/iomap.h>
#include <ovrin/kdev_t.h>
#include <ovrin/trace_event_glue.h>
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

#define DEV_ARGS(d) "((unsigned int) ((REC->" d ") >> 20)), ((unsigned int) ((REC->" d ") & ((1U << 20) - 1)))"

constexpr struct trace_print_flags iomap_types[] = {
	{IOMAP_TYPE_HOLE, "HOLE"},	     {IOMAP_TYPE_DELALLOC, "DELALLOC"}, {IOMAP_TYPE_MAPPED, "MAPPED"},
	{IOMAP_TYPE_UNWRITTEN, "UNWRITTEN"}, {IOMAP_TYPE_INLINE, "INLINE"},	{0, nullptr},
};
constexpr struct trace_print_flags iomap_flags[] = {
	{IOMAP_FLAG_NEW, "NEW"},       {IOMAP_FLAG_DIRTY, "DIRTY"}, {IOMAP_FLAG_SHARED, "SHARED"},
	{IOMAP_FLAG_MERGED, "MERGED"}, {IOMAP_FLAG_BH, "BH"},	    {IOMAP_FLAG_SIZE_CHANGED, "SIZE_CHANGED"},
	{0, nullptr},
};
constexpr struct trace_print_flags iomap_ops[] = {
	{IOMAP_OP_WRITE, "WRITE"},   {IOMAP_OP_ZERO, "ZERO"},	{IOMAP_OP_REPORT, "REPORT"},
	{IOMAP_OP_FAULT, "FAULT"},   {IOMAP_OP_DIRECT, "DIRECT"}, {IOMAP_OP_NOWAIT, "NOWAIT"},
	{0, nullptr},
};

static_assert(IOMAP_TYPE_HOLE == 0 && IOMAP_TYPE_INLINE == 4 && IOMAP_FLAG_BH == 0x10 &&
	      IOMAP_FLAG_SIZE_CHANGED == 0x100 && IOMAP_OP_WRITE == 1 && IOMAP_OP_NOWAIT == 0x20);

dev_t inode_dev(const struct inode *inode)
{
	return inode->i_sb ? inode->i_sb->s_dev : 0;
}

// iomap_readpage, iomap_readahead
struct trace_event_raw_iomap_readpage_class {
	struct trace_entry ent;
	dev_t dev;
	u64 ino;
	int nr_pages;
	char __data[];
};

void trace_event_raw_event_iomap_readpage_class(void *data, struct inode *inode, int nr_pages)
{
	using R = trace_event_raw_iomap_readpage_class;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->dev = inode_dev(inode);
		e->ino = inode->i_ino;
		e->nr_pages = nr_pages;
	});
}

enum print_line_t trace_raw_output_iomap_readpage_class(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_iomap_readpage_class *>(iter->ent);
	return trace_event_output(iter, event, "dev %d:%d ino 0x%llx nr_pages %d\n", MAJOR(f->dev), MINOR(f->dev),
				  f->ino, f->nr_pages);
}

constexpr struct trace_event_fields trace_event_fields_iomap_readpage_class[] = {
	TRACE_FIELD(trace_event_raw_iomap_readpage_class, "dev_t", dev),
	TRACE_FIELD(trace_event_raw_iomap_readpage_class, "u64", ino),
	TRACE_FIELD(trace_event_raw_iomap_readpage_class, "int", nr_pages),
	{},
};

constexpr char print_fmt_iomap_readpage_class[] =
	"\"dev %d:%d ino 0x%llx nr_pages %d\", " DEV_ARGS("dev") ", REC->ino, REC->nr_pages";

// iomap_writepage, iomap_releasepage, iomap_invalidatepage, iomap_dio_invalidate_fail
struct trace_event_raw_iomap_range_class {
	struct trace_entry ent;
	dev_t dev;
	u64 ino;
	loff_t size;
	unsigned long offset;
	unsigned int length;
	char __data[];
};

void trace_event_raw_event_iomap_range_class(void *data, struct inode *inode, unsigned long off, unsigned int len)
{
	using R = trace_event_raw_iomap_range_class;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->dev = inode_dev(inode);
		e->ino = inode->i_ino;
		e->size = inode->i_size;
		e->offset = off;
		e->length = len;
	});
}

enum print_line_t trace_raw_output_iomap_range_class(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_iomap_range_class *>(iter->ent);
	return trace_event_output(iter, event, "dev %d:%d ino 0x%llx size 0x%llx offset %lx length %x\n",
				  MAJOR(f->dev), MINOR(f->dev), f->ino, (unsigned long long)f->size, f->offset,
				  f->length);
}

constexpr struct trace_event_fields trace_event_fields_iomap_range_class[] = {
	TRACE_FIELD(trace_event_raw_iomap_range_class, "dev_t", dev),
	TRACE_FIELD(trace_event_raw_iomap_range_class, "u64", ino),
	TRACE_FIELD(trace_event_raw_iomap_range_class, "loff_t", size),
	TRACE_FIELD(trace_event_raw_iomap_range_class, "unsigned long", offset),
	TRACE_FIELD(trace_event_raw_iomap_range_class, "unsigned int", length),
	{},
};

constexpr char print_fmt_iomap_range_class[] = "\"dev %d:%d ino 0x%llx size 0x%llx offset %lx length %x\", " DEV_ARGS(
	"dev") ", REC->ino, REC->size, REC->offset, REC->length";

// iomap_apply_dstmap, iomap_apply_srcmap
struct trace_event_raw_iomap_class {
	struct trace_entry ent;
	dev_t dev;
	u64 ino;
	u64 addr;
	loff_t offset;
	u64 length;
	u16 type;
	u16 flags;
	dev_t bdev;
	char __data[];
};

void trace_event_raw_event_iomap_class(void *data, struct inode *inode, const struct iomap *iomap)
{
	using R = trace_event_raw_iomap_class;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->dev = inode_dev(inode);
		e->ino = inode->i_ino;
		e->addr = iomap->addr;
		e->offset = iomap->offset;
		e->length = iomap->length;
		e->type = iomap->type;
		e->flags = iomap->flags;
		e->bdev = iomap->bdev ? iomap->bdev->bd_dev : 0;
	});
}

enum print_line_t trace_raw_output_iomap_class(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_iomap_class *>(iter->ent);
	const char *type = trace_print_symbols_seq(&iter->tmp_seq, f->type, iomap_types);
	const char *flags = trace_print_flags_seq(&iter->tmp_seq, "|", f->flags, iomap_flags);
	return trace_event_output(iter, event,
				  "dev %d:%d ino 0x%llx bdev %d:%d addr %lld offset %lld length %llu type %s flags %s\n",
				  MAJOR(f->dev), MINOR(f->dev), f->ino, MAJOR(f->bdev), MINOR(f->bdev), (long long)f->addr,
				  f->offset, f->length, type, flags);
}

constexpr struct trace_event_fields trace_event_fields_iomap_class[] = {
	TRACE_FIELD(trace_event_raw_iomap_class, "dev_t", dev),
	TRACE_FIELD(trace_event_raw_iomap_class, "u64", ino),
	TRACE_FIELD(trace_event_raw_iomap_class, "u64", addr),
	TRACE_FIELD(trace_event_raw_iomap_class, "loff_t", offset),
	TRACE_FIELD(trace_event_raw_iomap_class, "u64", length),
	TRACE_FIELD(trace_event_raw_iomap_class, "u16", type),
	TRACE_FIELD(trace_event_raw_iomap_class, "u16", flags),
	TRACE_FIELD(trace_event_raw_iomap_class, "dev_t", bdev),
	{},
};

constexpr char print_fmt_iomap_class[] =
	"\"dev %d:%d ino 0x%llx bdev %d:%d addr %lld offset %lld length %llu type %s flags %s\", " DEV_ARGS(
		"dev") ", REC->ino, " DEV_ARGS("bdev") ", REC->addr, REC->offset, REC->length, "
			   "__print_symbolic(REC->type, { 0, \"HOLE\" }, { 1, \"DELALLOC\" }, { 2, \"MAPPED\" }, "
			   "{ 3, \"UNWRITTEN\" }, { 4, \"INLINE\" }), __print_flags(REC->flags, \"|\", { 0x1, \"NEW\" }, "
			   "{ 0x2, \"DIRTY\" }, { 0x4, \"SHARED\" }, { 0x8, \"MERGED\" }, { 0x10, \"BH\" }, "
			   "{ 0x100, \"SIZE_CHANGED\" })";

// iomap_apply
struct trace_event_raw_iomap_apply {
	struct trace_entry ent;
	dev_t dev;
	u64 ino;
	loff_t pos;
	loff_t length;
	unsigned int flags;
	const void *ops;
	void *actor;
	unsigned long caller;
	char __data[];
};

void trace_event_raw_event_iomap_apply(void *data, struct inode *inode, loff_t pos, loff_t length, unsigned int flags,
				       const void *ops, void *actor, unsigned long caller)
{
	using R = trace_event_raw_iomap_apply;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->dev = inode_dev(inode);
		e->ino = inode->i_ino;
		e->pos = pos;
		e->length = length;
		e->flags = flags;
		e->ops = ops;
		e->actor = actor;
		e->caller = caller;
	});
}

enum print_line_t trace_raw_output_iomap_apply(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_iomap_apply *>(iter->ent);
	return trace_event_output(iter, event,
				  "dev %d:%d ino 0x%llx pos %lld length %lld flags %s (0x%x) ops %ps caller %pS actor %ps\n",
				  MAJOR(f->dev), MINOR(f->dev), f->ino, f->pos, f->length,
				  trace_print_flags_seq(&iter->tmp_seq, "|", f->flags, iomap_ops), f->flags, f->ops,
				  reinterpret_cast<void *>(f->caller), f->actor);
}

constexpr struct trace_event_fields trace_event_fields_iomap_apply[] = {
	TRACE_FIELD(trace_event_raw_iomap_apply, "dev_t", dev),
	TRACE_FIELD(trace_event_raw_iomap_apply, "u64", ino),
	TRACE_FIELD(trace_event_raw_iomap_apply, "loff_t", pos),
	TRACE_FIELD(trace_event_raw_iomap_apply, "loff_t", length),
	TRACE_FIELD(trace_event_raw_iomap_apply, "unsigned int", flags),
	TRACE_FIELD(trace_event_raw_iomap_apply, "const void *", ops),
	TRACE_FIELD(trace_event_raw_iomap_apply, "void *", actor),
	TRACE_FIELD(trace_event_raw_iomap_apply, "unsigned long", caller),
	{},
};

constexpr char print_fmt_iomap_apply[] =
	"\"dev %d:%d ino 0x%llx pos %lld length %lld flags %s (0x%x) ops %ps caller %pS actor %ps\", " DEV_ARGS(
		"dev") ", REC->ino, REC->pos, REC->length, __print_flags(REC->flags, \"|\", { 0x1, \"WRITE\" }, "
		       "{ 0x2, \"ZERO\" }, { 0x4, \"REPORT\" }, { 0x8, \"FAULT\" }, { 0x10, \"DIRECT\" }, "
		       "{ 0x20, \"NOWAIT\" }), REC->flags, REC->ops, (void *)REC->caller, REC->actor";

} // namespace

DEFINE_EVENT_CLASS_DESC(iomap_readpage_class, "iomap", (struct inode *, int));
DEFINE_EVENT_CALL(iomap_readpage_class, iomap_readpage);
DEFINE_EVENT_CALL(iomap_readpage_class, iomap_readahead);
DEFINE_EVENT_CLASS_DESC(iomap_range_class, "iomap", (struct inode *, unsigned long, unsigned int));
DEFINE_EVENT_CALL(iomap_range_class, iomap_writepage);
DEFINE_EVENT_CALL(iomap_range_class, iomap_releasepage);
DEFINE_EVENT_CALL(iomap_range_class, iomap_invalidatepage);
DEFINE_EVENT_CALL(iomap_range_class, iomap_dio_invalidate_fail);
DEFINE_EVENT_CLASS_DESC(iomap_class, "iomap", (struct inode *, const struct iomap *));
DEFINE_EVENT_CALL(iomap_class, iomap_apply_dstmap);
DEFINE_EVENT_CALL(iomap_class, iomap_apply_srcmap);
DEFINE_EVENT_CLASS_DESC(iomap_apply, "iomap", (struct inode *, loff_t, loff_t, unsigned int, const void *, void *,
					       unsigned long));
DEFINE_EVENT_CALL(iomap_apply, iomap_apply);
