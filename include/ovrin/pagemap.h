// The page cache: a file's pages by index in its address space, inserted
// and removed with their accounting, found by lock-free lookups; the page
// lock and the waits on page bits (256 hashed queues); writeback errors;
// and the generic read, write and mapping paths built on them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/dcache.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/page-flags.h>
#include <ovrin/pgtable.h>
#include <ovrin/vm_area.h>
#include <ovrin/wait.h>

struct iov_iter;
struct kiocb;
struct pagevec;
struct vm_fault;

// Marks of the page tree.
#define PAGECACHE_TAG_DIRTY XA_MARK_0
#define PAGECACHE_TAG_WRITEBACK XA_MARK_1
#define PAGECACHE_TAG_TOWRITE XA_MARK_2
#define CACHE_MARK_DIRTY PAGECACHE_TAG_DIRTY
#define CACHE_MARK_WRITEBACK PAGECACHE_TAG_WRITEBACK
#define CACHE_MARK_TOWRITE PAGECACHE_TAG_TOWRITE

// pagecache_get_page flags.
#define GETPAGE_ACCESSED 0x01
#define GETPAGE_LOCK 0x02
#define GETPAGE_CREAT 0x04
#define GETPAGE_WRITE 0x08
#define GETPAGE_NOFS 0x10
#define GETPAGE_NOWAIT 0x20
#define GETPAGE_FOR_MMAP 0x40
#define GETPAGE_HEAD 0x80

// The page-cache pages' readahead mark shares its bit with reclaim's.
#define PG_readahead PG_reclaim

// One readahead batch handed to a file system.
struct readahead_control {
	struct file *file;
	struct address_space *mapping;
	unsigned long _index;
	unsigned int _nr_pages;
	unsigned int _batch_count;
};

// A waiter of a page bit: its page and bit, and its queue entry.
struct wait_page_queue {
	struct page *page;
	int bit_nr;
	wait_queue_entry_t wait;
};

// What a wake-up of a page bit passes to each waiter.
struct wait_page_key {
	struct page *page;
	int bit_nr;
	int page_match;
};

// How a page-bit waiter waits.
enum behavior {
	EXCLUSIVE, // takes the bit; one is woken at a time
	SHARED,	   // waits for the bit to clear
	DROP,	   // as SHARED, dropping its page reference once queued
};

#define PAGE_WAIT_TABLE_BITS 8
#define PAGE_WAIT_TABLE_SIZE (1 << PAGE_WAIT_TABLE_BITS)

__BEGIN_DECLS
// How often an exclusive waiter may lose the lock before it is handed over.
extern int sysctl_page_lock_unfairness;

void pagecache_init(void);

// Readahead: on a miss, on reaching a marked page, and a window read as
// it stands.
void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping);
void page_cache_sync_ra(struct readahead_control *ractl, struct file_ra_state *ra, unsigned long req_count);
void page_cache_async_ra(struct readahead_control *ractl, struct file_ra_state *ra, struct page *page,
			 unsigned long req_count);
void do_page_cache_ra(struct readahead_control *ractl, unsigned long nr_to_read, unsigned long lookahead_size);
// A range read regardless of the window (advice, the readahead call), and
// a batch read without cutting at the end of the file.
void force_page_cache_ra(struct readahead_control *ractl, struct file_ra_state *ra, unsigned long nr_to_read);
void page_cache_ra_unbounded(struct readahead_control *ractl, unsigned long nr_to_read, unsigned long lookahead_size);
// A file system's readahead takes the batch's locked pages one by one
// (null when the batch is used up).
struct page *readahead_page(struct readahead_control *rac);
// For a file system's readpages: the list's pages (page->index set, not
// yet cached), taken from its tail, are added to the cache and handed to
// filler one by one; a page the cache refuses is released and skipped.
// 0, or the first filler error (the pages left on the list are released).
int read_cache_pages(struct address_space *mapping, struct list_head *pages,
		     int (*filler)(void *data, struct page *page), void *data);

// Insertion and removal.
int __add_to_page_cache_locked(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp,
			       void **shadowp);
int add_to_page_cache_locked(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp);
int add_to_page_cache_lru(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp);
void __delete_from_page_cache(struct page *page, void *shadow);
void delete_from_page_cache(struct page *page);
void delete_from_page_cache_batch(struct address_space *mapping, struct pagevec *pvec);
int replace_page_cache_page(struct page *old, struct page *new_page, gfp_t gfp);
void page_cache_free_page(struct address_space *mapping, struct page *page);

// Lookups: each page returned carries a reference of the caller's.
struct page *find_get_entry(struct address_space *mapping, unsigned long index);
struct page *find_lock_entry(struct address_space *mapping, unsigned long index);
struct page *pagecache_get_page(struct address_space *mapping, unsigned long index, int fgp_flags, gfp_t gfp);
unsigned find_get_entries(struct address_space *mapping, unsigned long start, unsigned int nr_entries,
			  struct page **entries, unsigned long *indices);
unsigned find_get_pages_range(struct address_space *mapping, unsigned long *start, unsigned long end,
			      unsigned int nr_pages, struct page **pages);
unsigned find_get_pages_range_tag(struct address_space *mapping, unsigned long *index, unsigned long end, xa_mark_t tag,
				  unsigned int nr_pages, struct page **pages);
unsigned find_get_pages_contig(struct address_space *mapping, unsigned long index, unsigned int nr_pages,
			       struct page **pages);
unsigned long page_cache_next_miss(struct address_space *mapping, unsigned long index, unsigned long max_scan);
unsigned long page_cache_prev_miss(struct address_space *mapping, unsigned long index, unsigned long max_scan);
bool filemap_range_has_page(struct address_space *mapping, loff_t start_byte, loff_t end_byte);

// The page lock and page-bit waits.
void lock_page(struct page *page);
void __lock_page(struct page *page);
int __lock_page_killable(struct page *page);
int __lock_page_async(struct page *page, struct wait_page_queue *wait);
int __lock_page_or_retry(struct page *page, struct mm_struct *mm, unsigned int flags);
void unlock_page(struct page *page);
void wait_on_page_bit(struct page *page, int bit_nr);
int wait_on_page_bit_killable(struct page *page, int bit_nr);
int __wait_on_page_locked_async(struct page *page, struct wait_page_queue *wait, bool set);
void put_and_wait_on_page_locked(struct page *page);
void add_page_wait_queue(struct page *page, wait_queue_entry_t *waiter);
void wake_up_page_bit(struct page *page, int bit_nr);
void end_page_writeback(struct page *page);
void page_endio(struct page *page, bool is_write, int err);
int try_to_release_page(struct page *page, gfp_t gfp);
// The queue a page's waiters use.
wait_queue_head_t *page_waitqueue(struct page *page);

// Writeback errors.
void __filemap_set_wb_err(struct address_space *mapping, int err);
int filemap_check_errors(struct address_space *mapping);
int filemap_check_and_keep_errors(struct address_space *mapping);
int file_check_and_advance_wb_err(struct file *file);
// Records a writeback error in the mapping (sequence, the super block's
// sequence, the sticky bit).
void mapping_set_error(struct address_space *mapping, int error);

// Generic read, write and mapping.
extern const struct vm_operations_struct generic_file_vm_ops;
ssize_t generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter);
ssize_t generic_file_buffered_read(struct kiocb *iocb, struct iov_iter *iter, ssize_t written);
ssize_t generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from);
ssize_t __generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from);
ssize_t generic_perform_write(struct file *file, struct iov_iter *i, loff_t pos);
ssize_t generic_file_direct_write(struct kiocb *iocb, struct iov_iter *from);
int generic_file_mmap(struct file *file, struct vm_area_struct *vma);
int generic_file_readonly_mmap(struct file *file, struct vm_area_struct *vma);
vm_fault_t filemap_fault(struct vm_fault *vmf);
void filemap_map_pages(struct vm_fault *vmf, unsigned long start_pgoff, unsigned long end_pgoff);
vm_fault_t filemap_page_mkwrite(struct vm_fault *vmf);
struct page *grab_cache_page_write_begin(struct address_space *mapping, unsigned long index, unsigned flags);
int pagecache_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
			  struct page **pagep, void **fsdata);
int pagecache_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
			struct page *page, void *fsdata);
struct page *read_cache_page(struct address_space *mapping, unsigned long index,
			     int (*filler)(void *data, struct page *page), void *data);
struct page *read_cache_page_gfp(struct address_space *mapping, unsigned long index, gfp_t gfp);
int __filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end, int sync_mode);
int filemap_fdatawrite(struct address_space *mapping);
int filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end);
int filemap_flush(struct address_space *mapping);
void __filemap_fdatawait_range(struct address_space *mapping, loff_t start_byte, loff_t end_byte);
int filemap_fdatawait_range(struct address_space *mapping, loff_t start_byte, loff_t end_byte);
int filemap_fdatawait_range_keep_errors(struct address_space *mapping, loff_t start_byte, loff_t end_byte);
int filemap_fdatawait_keep_errors(struct address_space *mapping);
int file_fdatawait_range(struct file *file, loff_t start_byte, loff_t end_byte);
int filemap_write_and_wait_range(struct address_space *mapping, loff_t lstart, loff_t lend);
int file_write_and_wait_range(struct file *file, loff_t lstart, loff_t lend);
void dio_warn_stale_pagecache(struct file *filp);
__END_DECLS

inline bool trylock_page(struct page *page)
{
	return !test_and_set_bit(PG_locked, &compound_head(page)->flags);
}

inline int lock_page_killable(struct page *page)
{
	if (!trylock_page(page))
		return __lock_page_killable(page);
	return 0;
}

inline void wait_on_page_locked(struct page *page)
{
	if (PageLocked(page))
		wait_on_page_bit(compound_head(page), PG_locked);
}

inline int wait_on_page_locked_killable(struct page *page)
{
	if (!PageLocked(page))
		return 0;
	return wait_on_page_bit_killable(compound_head(page), PG_locked);
}

inline bool PageReadahead(const struct page *page)
{
	return PageReclaim(page);
}

inline void SetPageReadahead(struct page *page)
{
	SetPageReclaim(page);
}

inline void ClearPageReadahead(struct page *page)
{
	ClearPageReclaim(page);
}

inline bool TestClearPageReadahead(struct page *page)
{
	return TestClearPageReclaim(page);
}

inline struct page *find_get_page(struct address_space *mapping, unsigned long offset)
{
	return pagecache_get_page(mapping, offset, 0, 0);
}

inline struct page *find_lock_page(struct address_space *mapping, unsigned long offset)
{
	return pagecache_get_page(mapping, offset, GETPAGE_LOCK, 0);
}

inline struct page *find_or_create_page(struct address_space *mapping, unsigned long offset, gfp_t gfp)
{
	return pagecache_get_page(mapping, offset, GETPAGE_LOCK | GETPAGE_ACCESSED | GETPAGE_CREAT, gfp);
}

inline struct page *read_mapping_page(struct address_space *mapping, unsigned long index, void *data)
{
	return read_cache_page(mapping, index, nullptr, data);
}

inline gfp_t mapping_gfp_mask(const struct address_space *mapping)
{
	return mapping->gfp_mask;
}

inline gfp_t mapping_gfp_constraint(const struct address_space *mapping, gfp_t gfp)
{
	return mapping->gfp_mask & gfp;
}

inline void mapping_set_unevictable(struct address_space *m)
{
	m->flags |= 1UL << AS_UNEVICTABLE;
}

inline void mapping_set_gfp_mask(struct address_space *m, gfp_t mask)
{
	m->gfp_mask = mask;
}

// The page's index in its mapping: for a swap-cache page, its slot.
inline unsigned long page_index(const struct page *page)
{
	if (unlikely(PageSwapCache(page)))
		return swp_offset(swp_entry_t{page_private(page)});
	return page->index;
}

// The page's index in its file in bytes.
inline loff_t page_offset(const struct page *page)
{
	return (loff_t)page->index << PAGE_SHIFT;
}

inline unsigned long linear_page_index(const struct vm_area_struct *vma, unsigned long address)
{
	return vma->vm_pgoff + ((address - vma->vm_start) >> PAGE_SHIFT);
}

// Whether the mapping has dirty pages (the tree's root mark).
inline bool mapping_tagged(struct address_space *mapping, xa_mark_t tag)
{
	return xa_marked(&mapping->i_pages, tag);
}

// Private data of a page (its buffers, say): attaching takes a page
// reference for it, detaching drops that reference and gives the data back.
inline void attach_page_private(struct page *page, void *data)
{
	get_page(page);
	set_page_private(page, reinterpret_cast<unsigned long>(data));
	SetPagePrivate(page);
}

inline void *detach_page_private(struct page *page)
{
	void *data = reinterpret_cast<void *>(page_private(page));
	if (!PagePrivate(page))
		return nullptr;
	ClearPagePrivate(page);
	set_page_private(page, 0);
	put_page(page);
	return data;
}
