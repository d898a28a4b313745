// The address-space, LRU, page-cache and shrinker events.
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mmap.h>
#include <ovrin/page-flags.h>
#include <ovrin/sched.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_mm.h>

DEFINE_TRACEPOINT(vm_unmapped_area);
DEFINE_TRACEPOINT_ITER(vm_unmapped_area, (unsigned long addr, const struct vm_unmapped_area_info *info), (addr, info))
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

// The inode number and device of a cached page's or a mapping's file.
unsigned long host_ino(const struct address_space *mapping)
{
	struct inode *host = mapping ? mapping->host : nullptr;
	return host ? host->i_ino : 0;
}

dev_t host_dev(const struct address_space *mapping)
{
	struct inode *host = mapping ? mapping->host : nullptr;
	return host && host->i_sb ? host->i_sb->s_dev : 0;
}

unsigned long current_total_vm()
{
	struct mm_struct *mm = current->mm;
	return mm ? mm->total_vm : 0;
}

// The page's kind and state bits as the LRU insertion line names them.
unsigned long lru_flags(struct page *page)
{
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
	return flags;
}

} // namespace

// vm_unmapped_area
#define VM_UNMAPPED_AREA_FIELDS(F)                                             \
	F(field, "unsigned long", unsigned long, addr, addr)                   \
	F(field, "unsigned long", unsigned long, total_vm, current_total_vm()) \
	F(field, "unsigned long", unsigned long, flags, info->flags)           \
	F(field, "unsigned long", unsigned long, length, info->length)         \
	F(field, "unsigned long", unsigned long, low_limit, info->low_limit)   \
	F(field, "unsigned long", unsigned long, high_limit, info->high_limit) \
	F(field, "unsigned long", unsigned long, align_mask, info->align_mask) \
	F(field, "unsigned long", unsigned long, align_offset, info->align_offset)
TRACE_CLASS_RECORD(vm_unmapped_area, VM_UNMAPPED_AREA_FIELDS);
namespace {
enum print_line_t trace_raw_output_vm_unmapped_area(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_vm_unmapped_area *>(iter->ent);
	bool err = IS_ERR_VALUE(f->addr);
	return trace_event_output(
		iter, event,
		"addr=0x%lx err=%ld total_vm=0x%lx flags=0x%lx len=0x%lx lo=0x%lx hi=0x%lx mask=0x%lx "
		"ofs=0x%lx\n\n",
		err ? 0 : f->addr, err ? long(f->addr) : 0, f->total_vm, f->flags, f->length, f->low_limit,
		f->high_limit, f->align_mask, f->align_offset);
}
} // namespace
TRACE_CLASS_RENDERED(
	vm_unmapped_area, "mmap", (unsigned long addr, const struct vm_unmapped_area_info *info),
	VM_UNMAPPED_AREA_FIELDS,
	"\"addr=0x%lx err=%ld total_vm=0x%lx flags=0x%lx len=0x%lx lo=0x%lx hi=0x%lx mask=0x%lx ofs=0x%lx\\n\", "
	"IS_ERR_VALUE(REC->addr) ? 0 : REC->addr, IS_ERR_VALUE(REC->addr) ? REC->addr : 0, REC->total_vm, "
	"REC->flags, REC->length, REC->low_limit, REC->high_limit, REC->align_mask, REC->align_offset");
TRACE_EVENT_OF(vm_unmapped_area, vm_unmapped_area);

// mm_lru_insertion
#define MM_LRU_INSERTION_FIELDS(F)                                       \
	F(field, "struct page *", struct page *, page, page)             \
	F(field, "unsigned long", unsigned long, pfn, page_to_pfn(page)) \
	F(field, "int", int, lru, lru)                                   \
	F(field, "unsigned long", unsigned long, flags, lru_flags(page))
TRACE_CLASS_RECORD(mm_lru_insertion, MM_LRU_INSERTION_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_lru_insertion(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_lru_insertion *>(iter->ent);
	unsigned long fl = f->flags;
	return trace_event_output(iter, event, "page=%p pfn=%lu lru=%d flags=%s%s%s%s%s%s\n", f->page, f->pfn, f->lru,
				  fl & 0x1 ? "M" : " ", fl & 0x2 ? "a" : "f", fl & 0x8 ? "s" : " ",
				  fl & 0x10 ? "b" : " ", fl & 0x20 ? "d" : " ", fl & 0x40 ? "B" : " ");
}
} // namespace
TRACE_CLASS_RENDERED(
	mm_lru_insertion, "pagemap", (struct page * page, int lru), MM_LRU_INSERTION_FIELDS,
	"\"page=%p pfn=%lu lru=%d flags=%s%s%s%s%s%s\", REC->page, REC->pfn, REC->lru, REC->flags & 0x0001u ? "
	"\"M\" : \" \", REC->flags & 0x0002u ? \"a\" : \"f\", REC->flags & 0x0008u ? \"s\" : \" \", "
	"REC->flags & 0x0010u ? \"b\" : \" \", REC->flags & 0x0020u ? \"d\" : \" \", "
	"REC->flags & 0x0040u ? \"B\" : \" \"");
TRACE_EVENT_OF(mm_lru_insertion, mm_lru_insertion);

// mm_lru_activate
#define MM_LRU_ACTIVATE_FIELDS(F)                            \
	F(field, "struct page *", struct page *, page, page) \
	F(field, "unsigned long", unsigned long, pfn, page_to_pfn(page))
TRACE_CLASS_RECORD(mm_lru_activate, MM_LRU_ACTIVATE_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_lru_activate(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_lru_activate *>(iter->ent);
	return trace_event_output(iter, event, "page=%p pfn=%lu\n", f->page, f->pfn);
}
} // namespace
TRACE_CLASS_RENDERED(mm_lru_activate, "pagemap", (struct page * page), MM_LRU_ACTIVATE_FIELDS,
		     "\"page=%p pfn=%lu\", REC->page, REC->pfn");
TRACE_EVENT_OF(mm_lru_activate, mm_lru_activate);

// mm_filemap_add_to_page_cache, mm_filemap_delete_from_page_cache
#define MM_FILEMAP_OP_PAGE_CACHE_FIELDS(F)                                       \
	F(field, "unsigned long", unsigned long, pfn, page_to_pfn(page))         \
	F(field, "unsigned long", unsigned long, i_ino, host_ino(page->mapping)) \
	F(field, "unsigned long", unsigned long, index, page->index)             \
	F(field, "dev_t", dev_t, s_dev, host_dev(page->mapping))
TRACE_CLASS_RECORD(mm_filemap_op_page_cache, MM_FILEMAP_OP_PAGE_CACHE_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_filemap_op_page_cache(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_filemap_op_page_cache *>(iter->ent);
	return trace_event_output(iter, event, "dev %d:%d ino %lx page=%p pfn=%lu ofs=%lu\n", int(MAJOR(f->s_dev)),
				  int(MINOR(f->s_dev)), f->i_ino, pfn_to_page(f->pfn), f->pfn, f->index << PAGE_SHIFT);
}
} // namespace
TRACE_CLASS_RENDERED(mm_filemap_op_page_cache, "filemap", (struct page * page), MM_FILEMAP_OP_PAGE_CACHE_FIELDS,
		     "\"dev %d:%d ino %lx page=%p pfn=%lu ofs=%lu\", ((unsigned int) ((REC->s_dev) >> 20)), "
		     "((unsigned int) ((REC->s_dev) & ((1U << 20) - 1))), REC->i_ino, pfn_to_page(REC->pfn), REC->pfn, "
		     "REC->index << 12");
TRACE_EVENT_OF(mm_filemap_op_page_cache, mm_filemap_add_to_page_cache);
TRACE_EVENT_OF(mm_filemap_op_page_cache, mm_filemap_delete_from_page_cache);

// filemap_set_wb_err
#define FILEMAP_SET_WB_ERR_FIELDS(F)                                       \
	F(field, "unsigned long", unsigned long, i_ino, host_ino(mapping)) \
	F(field, "dev_t", dev_t, s_dev, host_dev(mapping))                 \
	F(field, "errseq_t", unsigned int, errseq, eseq)
TRACE_CLASS_RECORD(filemap_set_wb_err, FILEMAP_SET_WB_ERR_FIELDS);
namespace {
enum print_line_t trace_raw_output_filemap_set_wb_err(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_filemap_set_wb_err *>(iter->ent);
	return trace_event_output(iter, event, "dev=%d:%d ino=0x%lx errseq=0x%x\n", int(MAJOR(f->s_dev)),
				  int(MINOR(f->s_dev)), f->i_ino, f->errseq);
}
} // namespace
TRACE_CLASS_RENDERED(filemap_set_wb_err, "filemap", (struct address_space * mapping, unsigned int eseq),
		     FILEMAP_SET_WB_ERR_FIELDS,
		     "\"dev=%d:%d ino=0x%lx errseq=0x%x\", ((unsigned int) ((REC->s_dev) >> 20)), "
		     "((unsigned int) ((REC->s_dev) & ((1U << 20) - 1))), REC->i_ino, REC->errseq");
TRACE_EVENT_OF(filemap_set_wb_err, filemap_set_wb_err);

namespace {

// file_check_and_advance_wb_err: its record and field table are written
// out, as the published field "new" cannot be a member's name.
struct trace_event_raw_file_check_and_advance_wb_err {
	struct trace_entry ent;
	struct file *file;
	unsigned long i_ino;
	dev_t s_dev;
	unsigned int old;
	unsigned int new_;
	char __data[];
};

constexpr struct trace_event_fields trace_event_fields_file_check_and_advance_wb_err[] = {
	TRACE_FIELD(trace_event_raw_file_check_and_advance_wb_err, "struct file *", file),
	TRACE_FIELD(trace_event_raw_file_check_and_advance_wb_err, "unsigned long", i_ino),
	TRACE_FIELD(trace_event_raw_file_check_and_advance_wb_err, "dev_t", s_dev),
	TRACE_FIELD(trace_event_raw_file_check_and_advance_wb_err, "errseq_t", old),
	{.type = "errseq_t", .name = "new", .size = 4, .align = 4, .is_signed = 0, .filter_type = FILTER_OTHER},
	{},
};

enum print_line_t trace_raw_output_file_check_and_advance_wb_err(struct trace_iterator *iter, int,
								 struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_file_check_and_advance_wb_err *>(iter->ent);
	return trace_event_output(iter, event, "file=%p dev=%d:%d ino=0x%lx old=0x%x new=0x%x\n", f->file,
				  int(MAJOR(f->s_dev)), int(MINOR(f->s_dev)), f->i_ino, f->old, f->new_);
}

} // namespace

#define FILE_CHECK_AND_ADVANCE_WB_ERR_FIELDS(F)                                    \
	F(field, "struct file *", struct file *, file, file)                       \
	F(field, "unsigned long", unsigned long, i_ino, host_ino(file->f_mapping)) \
	F(field, "dev_t", dev_t, s_dev, host_dev(file->f_mapping))                 \
	F(field, "errseq_t", unsigned int, old, old)                               \
	F(field, "errseq_t", unsigned int, new_, file->f_wb_err)
TRACE_CLASS_RENDERED(
	file_check_and_advance_wb_err, "filemap", (struct file * file, unsigned int old),
	FILE_CHECK_AND_ADVANCE_WB_ERR_FIELDS,
	"\"file=%p dev=%d:%d ino=0x%lx old=0x%x new=0x%x\", REC->file, ((unsigned int) ((REC->s_dev) >> 20)), "
	"((unsigned int) ((REC->s_dev) & ((1U << 20) - 1))), REC->i_ino, REC->old, REC->new");
TRACE_EVENT_OF(file_check_and_advance_wb_err, file_check_and_advance_wb_err);

// mm_shrink_slab_start
#define MM_SHRINK_SLAB_START_FIELDS(F)                                     \
	F(field, "struct shrinker *", struct shrinker *, shr, shr)         \
	F(field, "void *", void *, shrink, shrink)                         \
	F(field, "int", int, nid, nid)                                     \
	F(field, "long", long, nr_objects_to_shrink, nr_objects_to_shrink) \
	F(field, "unsigned long", unsigned long, gfp_flags, gfp_flags)     \
	F(field, "unsigned long", unsigned long, cache_items, cache_items) \
	F(field, "unsigned long long", unsigned long long, delta, delta)   \
	F(field, "unsigned long", unsigned long, total_scan, total_scan)   \
	F(field, "int", int, priority, priority)
TRACE_CLASS_RECORD(mm_shrink_slab_start, MM_SHRINK_SLAB_START_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_shrink_slab_start(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_shrink_slab_start *>(iter->ent);
	return trace_event_output(iter, event,
				  "%pS %p: nid: %d objects to shrink %ld gfp_flags %s cache items %ld delta %lld "
				  "total_scan %ld priority %d\n",
				  f->shrink, f->shr, f->nid, f->nr_objects_to_shrink, gfp_text(iter, f->gfp_flags),
				  long(f->cache_items), static_cast<long long>(f->delta), long(f->total_scan),
				  f->priority);
}
} // namespace
TRACE_CLASS_RENDERED(
	mm_shrink_slab_start, "vmscan",
	(struct shrinker * shr, void *shrink, int nid, long nr_objects_to_shrink, unsigned int gfp_flags,
	 unsigned long cache_items, unsigned long long delta, unsigned long total_scan, int priority),
	MM_SHRINK_SLAB_START_FIELDS,
	"\"%pS %p: nid: %d objects to shrink %ld gfp_flags %s cache items %ld delta %lld total_scan %ld priority %d\", "
	"REC->shrink, REC->shr, REC->nid, REC->nr_objects_to_shrink, (REC->gfp_flags) ? "
	"__print_flags(REC->gfp_flags, \"|\", gfpflag_string) : \"none\", REC->cache_items, REC->delta, "
	"REC->total_scan, REC->priority");
TRACE_EVENT_OF(mm_shrink_slab_start, mm_shrink_slab_start);

// mm_shrink_slab_end
#define MM_SHRINK_SLAB_END_FIELDS(F)                               \
	F(field, "struct shrinker *", struct shrinker *, shr, shr) \
	F(field, "int", int, nid, nid)                             \
	F(field, "void *", void *, shrink, shrink)                 \
	F(field, "long", long, unused_scan, unused_scan)           \
	F(field, "long", long, new_scan, new_scan)                 \
	F(field, "int", int, retval, retval)                       \
	F(field, "long", long, total_scan, total_scan)
TRACE_CLASS_RECORD(mm_shrink_slab_end, MM_SHRINK_SLAB_END_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_shrink_slab_end(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_shrink_slab_end *>(iter->ent);
	return trace_event_output(
		iter, event,
		"%pS %p: nid: %d unused scan count %ld new scan count %ld total_scan %ld last shrinker "
		"return val %d\n",
		f->shrink, f->shr, f->nid, f->unused_scan, f->new_scan, f->total_scan, f->retval);
}
} // namespace
TRACE_CLASS_RENDERED(
	mm_shrink_slab_end, "vmscan",
	(struct shrinker * shr, int nid, void *shrink, long unused_scan, long new_scan, int retval, long total_scan),
	MM_SHRINK_SLAB_END_FIELDS,
	"\"%pS %p: nid: %d unused scan count %ld new scan count %ld total_scan %ld last shrinker return val %d\", "
	"REC->shrink, REC->shr, REC->nid, REC->unused_scan, REC->new_scan, REC->total_scan, REC->retval");
TRACE_EVENT_OF(mm_shrink_slab_end, mm_shrink_slab_end);
