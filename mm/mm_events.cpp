// The address-space, LRU, page-cache and shrinker events.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mmap.h>
#include <ovrin/page-flags.h>
#include <ovrin/sched.h>
#include <ovrin/trace_event_glue.h>
#include <ovrin/trace_mm.h>

DEFINE_TRACEPOINT(vm_unmapped_area);
DEFINE_TRACEPOINT_ITER(vm_unmapped_area, (unsigned long addr, const struct vm_unmapped_area_info *info),
		       (addr, info))
DEFINE_TRACEPOINT(mm_lru_insertion);
DEFINE_TRACEPOINT_ITER(mm_lru_insertion, (struct page * page, int lru), (page, lru))
DEFINE_TRACEPOINT(mm_lru_activate);
DEFINE_TRACEPOINT_ITER(mm_lru_activate, (struct page * page), (page))
DEFINE_TRACEPOINT(mm_filemap_add_to_page_cache);
DEFINE_TRACEPOINT_ITER(mm_filemap_add_to_page_cache, (struct page * page), (page))
DEFINE_TRACEPOINT(mm_filemap_delete_from_page_cache);
DEFINE_TRACEPOINT_ITER(mm_filemap_delete_from_page_cache, (struct page * page), (page))
DEFINE_TRACEPOINT(filemap_set_wb_err);
DEFINE_TRACEPOINT_ITER(filemap_set_wb_err, (struct address_space * mapping, unsigned int eseq), (mapping, eseq))
DEFINE_TRACEPOINT(file_check_and_advance_wb_err);
DEFINE_TRACEPOINT_ITER(file_check_and_advance_wb_err, (struct file * file, unsigned int old), (file, old))
DEFINE_TRACEPOINT(mm_shrink_slab_start);
DEFINE_TRACEPOINT_ITER(mm_shrink_slab_start,
		       (struct shrinker * shr, void *shrink, int nid, long nr_objects_to_shrink, unsigned int gfp_flags,
			unsigned long cache_items, unsigned long long delta, unsigned long total_scan, int priority),
		       (shr, shrink, nid, nr_objects_to_shrink, gfp_flags, cache_items, delta, total_scan, priority))
DEFINE_TRACEPOINT(mm_shrink_slab_end);
DEFINE_TRACEPOINT_ITER(mm_shrink_slab_end,
		       (struct shrinker * shr, int nid, void *shrink, long unused_scan, long new_scan, int retval,
			long total_scan),
		       (shr, nid, shrink, unused_scan, new_scan, retval, total_scan))

namespace {

const char *gfp_text(struct trace_iterator *iter, unsigned long gfp)
{
	return gfp ? trace_print_flags_seq(&iter->tmp_seq, "|", gfp, gfpflag_names) : "none";
}

bool page_bit(const struct page *page, int bit)
{
	return (page->flags >> bit) & 1;
}

// The inode and device of a cached page's or a mapping's file.
void host_of(struct address_space *mapping, unsigned long *ino, dev_t *dev)
{
	struct inode *host = mapping ? mapping->host : nullptr;
	*ino = host ? host->i_ino : 0;
	*dev = host && host->i_sb ? host->i_sb->s_dev : 0;
}

// vm_unmapped_area
struct trace_event_raw_vm_unmapped_area {
	struct trace_entry ent;
	unsigned long addr;
	unsigned long total_vm;
	unsigned long flags;
	unsigned long length;
	unsigned long low_limit;
	unsigned long high_limit;
	unsigned long align_mask;
	unsigned long align_offset;
	char __data[];
};

void trace_event_raw_event_vm_unmapped_area(void *data, unsigned long addr, const struct vm_unmapped_area_info *info)
{
	using R = trace_event_raw_vm_unmapped_area;
	struct mm_struct *mm = current->mm;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->addr = addr;
		e->total_vm = mm ? mm->total_vm : 0;
		e->flags = info->flags;
		e->length = info->length;
		e->low_limit = info->low_limit;
		e->high_limit = info->high_limit;
		e->align_mask = info->align_mask;
		e->align_offset = info->align_offset;
	});
}

enum print_line_t trace_raw_output_vm_unmapped_area(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_vm_unmapped_area *>(iter->ent);
	bool err = IS_ERR_VALUE(f->addr);
	return trace_event_output(iter, event,
				  "addr=0x%lx err=%ld total_vm=0x%lx flags=0x%lx len=0x%lx lo=0x%lx hi=0x%lx mask=0x%lx "
				  "ofs=0x%lx\n\n",
				  err ? 0 : f->addr, err ? long(f->addr) : 0, f->total_vm, f->flags, f->length,
				  f->low_limit, f->high_limit, f->align_mask, f->align_offset);
}

constexpr struct trace_event_fields trace_event_fields_vm_unmapped_area[] = {
	TRACE_FIELD(trace_event_raw_vm_unmapped_area, "unsigned long", addr),
	TRACE_FIELD(trace_event_raw_vm_unmapped_area, "unsigned long", total_vm),
	TRACE_FIELD(trace_event_raw_vm_unmapped_area, "unsigned long", flags),
	TRACE_FIELD(trace_event_raw_vm_unmapped_area, "unsigned long", length),
	TRACE_FIELD(trace_event_raw_vm_unmapped_area, "unsigned long", low_limit),
	TRACE_FIELD(trace_event_raw_vm_unmapped_area, "unsigned long", high_limit),
	TRACE_FIELD(trace_event_raw_vm_unmapped_area, "unsigned long", align_mask),
	TRACE_FIELD(trace_event_raw_vm_unmapped_area, "unsigned long", align_offset),
	{},
};

constexpr char print_fmt_vm_unmapped_area[] =
	"\"addr=0x%lx err=%ld total_vm=0x%lx flags=0x%lx len=0x%lx lo=0x%lx hi=0x%lx mask=0x%lx ofs=0x%lx\\n\", "
	"IS_ERR_VALUE(REC->addr) ? 0 : REC->addr, IS_ERR_VALUE(REC->addr) ? REC->addr : 0, REC->total_vm, "
	"REC->flags, REC->length, REC->low_limit, REC->high_limit, REC->align_mask, REC->align_offset";

// mm_lru_insertion
struct trace_event_raw_mm_lru_insertion {
	struct trace_entry ent;
	struct page *page;
	unsigned long pfn;
	int lru;
	unsigned long flags;
	char __data[];
};

void trace_event_raw_event_mm_lru_insertion(void *data, struct page *page, int lru)
{
	using R = trace_event_raw_mm_lru_insertion;
	unsigned long flags = PageAnon(page) ? 0x2 : 0x4;
	if (page_mapped(page))
		flags |= 0x1;
	if (PageSwapCache(page))
		flags |= 0x8;
	if (page_bit(page, PG_swapbacked))
		flags |= 0x10;
	if (page_bit(page, PG_mappedtodisk))
		flags |= 0x20;
	if (page_bit(page, PG_private) || page_bit(page, PG_private_2))
		flags |= 0x40;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->page = page;
		e->pfn = page_to_pfn(page);
		e->lru = lru;
		e->flags = flags;
	});
}

enum print_line_t trace_raw_output_mm_lru_insertion(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_lru_insertion *>(iter->ent);
	unsigned long fl = f->flags;
	return trace_event_output(iter, event, "page=%p pfn=%lu lru=%d flags=%s%s%s%s%s%s\n", f->page, f->pfn, f->lru,
				  fl & 0x1 ? "M" : " ", fl & 0x2 ? "a" : "f", fl & 0x8 ? "s" : " ",
				  fl & 0x10 ? "b" : " ", fl & 0x20 ? "d" : " ", fl & 0x40 ? "B" : " ");
}

constexpr struct trace_event_fields trace_event_fields_mm_lru_insertion[] = {
	TRACE_FIELD(trace_event_raw_mm_lru_insertion, "struct page *", page),
	TRACE_FIELD(trace_event_raw_mm_lru_insertion, "unsigned long", pfn),
	TRACE_FIELD(trace_event_raw_mm_lru_insertion, "int", lru),
	TRACE_FIELD(trace_event_raw_mm_lru_insertion, "unsigned long", flags),
	{},
};

constexpr char print_fmt_mm_lru_insertion[] =
	"\"page=%p pfn=%lu lru=%d flags=%s%s%s%s%s%s\", REC->page, REC->pfn, REC->lru, REC->flags & 0x0001u ? "
	"\"M\" : \" \", REC->flags & 0x0002u ? \"a\" : \"f\", REC->flags & 0x0008u ? \"s\" : \" \", "
	"REC->flags & 0x0010u ? \"b\" : \" \", REC->flags & 0x0020u ? \"d\" : \" \", "
	"REC->flags & 0x0040u ? \"B\" : \" \"";

// mm_lru_activate
struct trace_event_raw_mm_lru_activate {
	struct trace_entry ent;
	struct page *page;
	unsigned long pfn;
	char __data[];
};

void trace_event_raw_event_mm_lru_activate(void *data, struct page *page)
{
	using R = trace_event_raw_mm_lru_activate;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->page = page;
		e->pfn = page_to_pfn(page);
	});
}

enum print_line_t trace_raw_output_mm_lru_activate(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_lru_activate *>(iter->ent);
	return trace_event_output(iter, event, "page=%p pfn=%lu\n", f->page, f->pfn);
}

constexpr struct trace_event_fields trace_event_fields_mm_lru_activate[] = {
	TRACE_FIELD(trace_event_raw_mm_lru_activate, "struct page *", page),
	TRACE_FIELD(trace_event_raw_mm_lru_activate, "unsigned long", pfn),
	{},
};

constexpr char print_fmt_mm_lru_activate[] = "\"page=%p pfn=%lu\", REC->page, REC->pfn";

// mm_filemap_add_to_page_cache, mm_filemap_delete_from_page_cache
struct trace_event_raw_mm_filemap_op_page_cache {
	struct trace_entry ent;
	unsigned long pfn;
	unsigned long i_ino;
	unsigned long index;
	dev_t s_dev;
	char __data[];
};

void trace_event_raw_event_mm_filemap_op_page_cache(void *data, struct page *page)
{
	using R = trace_event_raw_mm_filemap_op_page_cache;
	unsigned long ino;
	dev_t dev;
	host_of(page->mapping, &ino, &dev);
	trace_event_write<R>(data, 0, [&](R *e) {
		e->pfn = page_to_pfn(page);
		e->i_ino = ino;
		e->index = page->index;
		e->s_dev = dev;
	});
}

enum print_line_t trace_raw_output_mm_filemap_op_page_cache(struct trace_iterator *iter, int,
							    struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_filemap_op_page_cache *>(iter->ent);
	return trace_event_output(iter, event, "dev %d:%d ino %lx page=%p pfn=%lu ofs=%lu\n", int(MAJOR(f->s_dev)),
				  int(MINOR(f->s_dev)), f->i_ino, pfn_to_page(f->pfn), f->pfn, f->index << PAGE_SHIFT);
}

constexpr struct trace_event_fields trace_event_fields_mm_filemap_op_page_cache[] = {
	TRACE_FIELD(trace_event_raw_mm_filemap_op_page_cache, "unsigned long", pfn),
	TRACE_FIELD(trace_event_raw_mm_filemap_op_page_cache, "unsigned long", i_ino),
	TRACE_FIELD(trace_event_raw_mm_filemap_op_page_cache, "unsigned long", index),
	TRACE_FIELD(trace_event_raw_mm_filemap_op_page_cache, "dev_t", s_dev),
	{},
};

constexpr char print_fmt_mm_filemap_op_page_cache[] =
	"\"dev %d:%d ino %lx page=%p pfn=%lu ofs=%lu\", ((unsigned int) ((REC->s_dev) >> 20)), "
	"((unsigned int) ((REC->s_dev) & ((1U << 20) - 1))), REC->i_ino, pfn_to_page(REC->pfn), REC->pfn, "
	"REC->index << 12";

// filemap_set_wb_err
struct trace_event_raw_filemap_set_wb_err {
	struct trace_entry ent;
	unsigned long i_ino;
	dev_t s_dev;
	unsigned int errseq;
	char __data[];
};

void trace_event_raw_event_filemap_set_wb_err(void *data, struct address_space *mapping, unsigned int eseq)
{
	using R = trace_event_raw_filemap_set_wb_err;
	unsigned long ino;
	dev_t dev;
	host_of(mapping, &ino, &dev);
	trace_event_write<R>(data, 0, [&](R *e) {
		e->i_ino = ino;
		e->s_dev = dev;
		e->errseq = eseq;
	});
}

enum print_line_t trace_raw_output_filemap_set_wb_err(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_filemap_set_wb_err *>(iter->ent);
	return trace_event_output(iter, event, "dev=%d:%d ino=0x%lx errseq=0x%x\n", int(MAJOR(f->s_dev)),
				  int(MINOR(f->s_dev)), f->i_ino, f->errseq);
}

constexpr struct trace_event_fields trace_event_fields_filemap_set_wb_err[] = {
	TRACE_FIELD(trace_event_raw_filemap_set_wb_err, "unsigned long", i_ino),
	TRACE_FIELD(trace_event_raw_filemap_set_wb_err, "dev_t", s_dev),
	TRACE_FIELD(trace_event_raw_filemap_set_wb_err, "errseq_t", errseq),
	{},
};

constexpr char print_fmt_filemap_set_wb_err[] =
	"\"dev=%d:%d ino=0x%lx errseq=0x%x\", ((unsigned int) ((REC->s_dev) >> 20)), "
	"((unsigned int) ((REC->s_dev) & ((1U << 20) - 1))), REC->i_ino, REC->errseq";

// file_check_and_advance_wb_err
struct trace_event_raw_file_check_and_advance_wb_err {
	struct trace_entry ent;
	struct file *file;
	unsigned long i_ino;
	dev_t s_dev;
	unsigned int old;
	unsigned int new_;
	char __data[];
};

void trace_event_raw_event_file_check_and_advance_wb_err(void *data, struct file *file, unsigned int old)
{
	using R = trace_event_raw_file_check_and_advance_wb_err;
	unsigned long ino;
	dev_t dev;
	host_of(file->f_mapping, &ino, &dev);
	trace_event_write<R>(data, 0, [&](R *e) {
		e->file = file;
		e->i_ino = ino;
		e->s_dev = dev;
		e->old = old;
		e->new_ = file->f_wb_err;
	});
}

enum print_line_t trace_raw_output_file_check_and_advance_wb_err(struct trace_iterator *iter, int,
								 struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_file_check_and_advance_wb_err *>(iter->ent);
	return trace_event_output(iter, event, "file=%p dev=%d:%d ino=0x%lx old=0x%x new=0x%x\n", f->file,
				  int(MAJOR(f->s_dev)), int(MINOR(f->s_dev)), f->i_ino, f->old, f->new_);
}

constexpr struct trace_event_fields trace_event_fields_file_check_and_advance_wb_err[] = {
	TRACE_FIELD(trace_event_raw_file_check_and_advance_wb_err, "struct file *", file),
	TRACE_FIELD(trace_event_raw_file_check_and_advance_wb_err, "unsigned long", i_ino),
	TRACE_FIELD(trace_event_raw_file_check_and_advance_wb_err, "dev_t", s_dev),
	TRACE_FIELD(trace_event_raw_file_check_and_advance_wb_err, "errseq_t", old),
	{.type = "errseq_t", .name = "new", .size = 4, .align = 4, .is_signed = 0, .filter_type = FILTER_OTHER},
	{},
};

constexpr char print_fmt_file_check_and_advance_wb_err[] =
	"\"file=%p dev=%d:%d ino=0x%lx old=0x%x new=0x%x\", REC->file, ((unsigned int) ((REC->s_dev) >> 20)), "
	"((unsigned int) ((REC->s_dev) & ((1U << 20) - 1))), REC->i_ino, REC->old, REC->new";

// mm_shrink_slab_start
struct trace_event_raw_mm_shrink_slab_start {
	struct trace_entry ent;
	struct shrinker *shr;
	void *shrink;
	int nid;
	long nr_objects_to_shrink;
	unsigned long gfp_flags;
	unsigned long cache_items;
	unsigned long long delta;
	unsigned long total_scan;
	int priority;
	char __data[];
};

void trace_event_raw_event_mm_shrink_slab_start(void *data, struct shrinker *shr, void *shrink, int nid,
						long nr_objects_to_shrink, unsigned int gfp_flags,
						unsigned long cache_items, unsigned long long delta,
						unsigned long total_scan, int priority)
{
	using R = trace_event_raw_mm_shrink_slab_start;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->shr = shr;
		e->shrink = shrink;
		e->nid = nid;
		e->nr_objects_to_shrink = nr_objects_to_shrink;
		e->gfp_flags = gfp_flags;
		e->cache_items = cache_items;
		e->delta = delta;
		e->total_scan = total_scan;
		e->priority = priority;
	});
}

enum print_line_t trace_raw_output_mm_shrink_slab_start(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_shrink_slab_start *>(iter->ent);
	return trace_event_output(iter, event,
				  "%pS %p: nid: %d objects to shrink %ld gfp_flags %s cache items %ld delta %lld "
				  "total_scan %ld priority %d\n",
				  f->shrink, f->shr, f->nid, f->nr_objects_to_shrink, gfp_text(iter, f->gfp_flags),
				  long(f->cache_items), static_cast<long long>(f->delta), long(f->total_scan), f->priority);
}

constexpr struct trace_event_fields trace_event_fields_mm_shrink_slab_start[] = {
	TRACE_FIELD(trace_event_raw_mm_shrink_slab_start, "struct shrinker *", shr),
	TRACE_FIELD(trace_event_raw_mm_shrink_slab_start, "void *", shrink),
	TRACE_FIELD(trace_event_raw_mm_shrink_slab_start, "int", nid),
	TRACE_FIELD(trace_event_raw_mm_shrink_slab_start, "long", nr_objects_to_shrink),
	TRACE_FIELD(trace_event_raw_mm_shrink_slab_start, "unsigned long", gfp_flags),
	TRACE_FIELD(trace_event_raw_mm_shrink_slab_start, "unsigned long", cache_items),
	TRACE_FIELD(trace_event_raw_mm_shrink_slab_start, "unsigned long long", delta),
	TRACE_FIELD(trace_event_raw_mm_shrink_slab_start, "unsigned long", total_scan),
	TRACE_FIELD(trace_event_raw_mm_shrink_slab_start, "int", priority),
	{},
};

constexpr char print_fmt_mm_shrink_slab_start[] =
	"\"%pS %p: nid: %d objects to shrink %ld gfp_flags %s cache items %ld delta %lld total_scan %ld priority %d\", "
	"REC->shrink, REC->shr, REC->nid, REC->nr_objects_to_shrink, (REC->gfp_flags) ? "
	"__print_flags(REC->gfp_flags, \"|\", gfpflag_string) : \"none\", REC->cache_items, REC->delta, "
	"REC->total_scan, REC->priority";

// mm_shrink_slab_end
struct trace_event_raw_mm_shrink_slab_end {
	struct trace_entry ent;
	struct shrinker *shr;
	int nid;
	void *shrink;
	long unused_scan;
	long new_scan;
	int retval;
	long total_scan;
	char __data[];
};

void trace_event_raw_event_mm_shrink_slab_end(void *data, struct shrinker *shr, int nid, void *shrink,
					      long unused_scan, long new_scan, int retval, long total_scan)
{
	using R = trace_event_raw_mm_shrink_slab_end;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->shr = shr;
		e->nid = nid;
		e->shrink = shrink;
		e->unused_scan = unused_scan;
		e->new_scan = new_scan;
		e->retval = retval;
		e->total_scan = total_scan;
	});
}

enum print_line_t trace_raw_output_mm_shrink_slab_end(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_shrink_slab_end *>(iter->ent);
	return trace_event_output(iter, event,
				  "%pS %p: nid: %d unused scan count %ld new scan count %ld total_scan %ld last shrinker "
				  "return val %d\n",
				  f->shrink, f->shr, f->nid, f->unused_scan, f->new_scan, f->total_scan, f->retval);
}

constexpr struct trace_event_fields trace_event_fields_mm_shrink_slab_end[] = {
	TRACE_FIELD(trace_event_raw_mm_shrink_slab_end, "struct shrinker *", shr),
	TRACE_FIELD(trace_event_raw_mm_shrink_slab_end, "int", nid),
	TRACE_FIELD(trace_event_raw_mm_shrink_slab_end, "void *", shrink),
	TRACE_FIELD(trace_event_raw_mm_shrink_slab_end, "long", unused_scan),
	TRACE_FIELD(trace_event_raw_mm_shrink_slab_end, "long", new_scan),
	TRACE_FIELD(trace_event_raw_mm_shrink_slab_end, "int", retval),
	TRACE_FIELD(trace_event_raw_mm_shrink_slab_end, "long", total_scan),
	{},
};

constexpr char print_fmt_mm_shrink_slab_end[] =
	"\"%pS %p: nid: %d unused scan count %ld new scan count %ld total_scan %ld last shrinker return val %d\", "
	"REC->shrink, REC->shr, REC->nid, REC->unused_scan, REC->new_scan, REC->total_scan, REC->retval";

} // namespace

DEFINE_EVENT_CLASS_DESC(vm_unmapped_area, "mmap");
DEFINE_EVENT_CALL(vm_unmapped_area, vm_unmapped_area);
DEFINE_EVENT_CLASS_DESC(mm_lru_insertion, "pagemap");
DEFINE_EVENT_CALL(mm_lru_insertion, mm_lru_insertion);
DEFINE_EVENT_CLASS_DESC(mm_lru_activate, "pagemap");
DEFINE_EVENT_CALL(mm_lru_activate, mm_lru_activate);
DEFINE_EVENT_CLASS_DESC(mm_filemap_op_page_cache, "filemap");
DEFINE_EVENT_CALL(mm_filemap_op_page_cache, mm_filemap_add_to_page_cache);
DEFINE_EVENT_CALL(mm_filemap_op_page_cache, mm_filemap_delete_from_page_cache);
DEFINE_EVENT_CLASS_DESC(filemap_set_wb_err, "filemap");
DEFINE_EVENT_CALL(filemap_set_wb_err, filemap_set_wb_err);
DEFINE_EVENT_CLASS_DESC(file_check_and_advance_wb_err, "filemap");
DEFINE_EVENT_CALL(file_check_and_advance_wb_err, file_check_and_advance_wb_err);
DEFINE_EVENT_CLASS_DESC(mm_shrink_slab_start, "vmscan");
DEFINE_EVENT_CALL(mm_shrink_slab_start, mm_shrink_slab_start);
DEFINE_EVENT_CLASS_DESC(mm_shrink_slab_end, "vmscan");
DEFINE_EVENT_CALL(mm_shrink_slab_end, mm_shrink_slab_end);
// clang-format on
