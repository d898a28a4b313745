// Swap areas: the area descriptor with its per-slot count bytes, clusters
// and extents, the on-disk header, slot allocation and use counts, the
// swap cache (page-cache spaces indexed by swap entry) and swap readahead,
// and the queries of the rest of the memory code.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/fs.h>
#include <ovrin/mutex.h>
#include <ovrin/pgtable.h>
#include <ovrin/plist.h>
#include <ovrin/rbtree.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>

struct block_device;
struct file;
struct page;
struct sysinfo;
struct vm_area_struct;
struct vm_fault;
struct writeback_control;

// Area types 0..29; 30 and 31 are migration entries.
#define SWAP_AREAS_MAX 30
#define MAX_SWAPFILES SWAP_AREAS_MAX

// The count byte of a slot.
#define SWAP_SLOT_BAD 0x3f	 // the header, a bad page, a cluster waiting for discard
#define SWAP_CACHE_BIT 0x40	 // a swap-cache page holds the slot
#define SWAP_COUNT_CONT 0x80	 // the count goes on in continuation pages
#define SWAP_SLOT_SHMEM 0xbf	 // one reference from a shmem file's page cache
#define SWAP_COUNT_LIMIT 0x3e	 // the most one byte counts (62)
#define SWAP_CONT_DIGIT_MAX 0x7f // a continuation digit's largest value (127)

// Area flags.
#define SWP_USED 0x1
#define SWP_WRITEOK 0x2
#define SWP_DISCARDABLE 0x4
#define SWP_SOLIDSTATE 0x10
#define SWP_CONTINUED 0x20
#define SWP_BLKDEV 0x40
#define SWP_ACTIVATED 0x80
#define SWP_FS_OPS 0x100
#define SWP_AREA_DISCARD 0x200
#define SWP_PAGE_DISCARD 0x400
#define SWP_STABLE_WRITES 0x800
#define SWP_SYNCHRONOUS_IO 0x1000
#define SWP_VALID 0x2000
#define SWP_SCANNING 0x4000

// swapon flags.
#define SWAPON_PRIO_MASK 0x7fff
#define SWAPON_PREFER 0x8000
#define SWAPON_DISCARD 0x10000
#define SWAPON_DISCARD_ONCE 0x20000
#define SWAPON_DISCARD_PAGES 0x40000
#define SWAPON_FLAGS_VALID 0x7ffff

#define SWAP_CLUSTER_SLOTS 256
#define SWAP_SCAN_BUDGET 256
#define SWAP_ALLOC_BATCH 64
#define SWAP_BADPAGES_MAX 637
#define SWAP_FILE_PAGES_MAX (1UL << 25)

// A cluster's word: slots in use (or, on a list, the next cluster) and flags.
#define CLUSTER_IS_FREE 1
#define CLUSTER_NO_NEXT 2
struct swap_cluster_info {
	unsigned int data : 24;
	unsigned int flags : 8;
};
static_assert(sizeof(struct swap_cluster_info) == 4);

struct swap_cluster_list {
	struct swap_cluster_info head;
	struct swap_cluster_info tail;
};

struct percpu_cluster {
	struct swap_cluster_info index; // CLUSTER_NO_NEXT in flags: none
	unsigned int next;
};

// A run of slots on consecutive page-sized blocks of the device.
struct swap_extent {
	struct rb_node rb_node;
	unsigned long start_page;
	unsigned long nr_pages;
	u64 start_block;
};

// The first page of an area.
union swap_header {
	struct {
		char reserved[4086];
		char magic[10]; // "SWAPSPACE2"
	} magic;
	struct {
		char bootbits[1024];
		u32 version;
		u32 last_page;
		u32 nr_badpages;
		unsigned char sws_uuid[16];
		unsigned char sws_volume[16];
		u32 padding[117];
		u32 badpages[1];
	} info;
};
static_assert(sizeof(union swap_header) == 4096);
static_assert(__builtin_offsetof(union swap_header, info.badpages) == 1536);

struct swap_info_struct {
	unsigned long flags;
	s16 prio;
	struct plist_node list;
	s8 type;
	unsigned int max;
	unsigned char *swap_map;
	struct swap_cluster_info *cluster_info;
	struct swap_cluster_list free_clusters;
	unsigned int lowest_bit;
	unsigned int highest_bit;
	unsigned int pages;
	unsigned int inuse_pages;
	unsigned int cluster_next;
	unsigned int cluster_nr;
	unsigned int cluster_next_cpu;
	struct percpu_cluster percpu_cluster;
	struct rb_root swap_extent_root;
	struct block_device *bdev;
	struct file *swap_file;
	unsigned int old_block_size;
	unsigned long *frontswap_map;
	atomic_t frontswap_pages;
	spinlock_t lock;
	spinlock_t cont_lock;
	struct work_struct discard_work;
	struct swap_cluster_list discard_clusters;
	// The one avail node (one memory node).
	struct plist_node avail_lists[1];
	// Extents added so far, and whether this area counted as rotational.
	int nr_extents;
	bool rotational;
};

// The swap cache's spaces: 16384 slots each.
#define SWAP_SPACE_SHIFT 14
#define SWAP_SPACE_PAGES (1UL << SWAP_SPACE_SHIFT)

// Readahead state of an area-wide (cluster) readahead, and of a VMA's.
#define SWAP_RA_WIN_SHIFT 6
#define SWAP_RA_HITS_MASK 0x3fUL
#define SWAP_RA_WIN_MASK 0xfc0UL
#define SWAP_RA_ADDR_MASK (~0xfffUL)
#define SWAP_RA_VAL(addr, win, hits) (((addr)&SWAP_RA_ADDR_MASK) | ((win) << SWAP_RA_WIN_SHIFT) | (hits))
#define SWAP_RA_ORDER_CEILING 3
#define SWAP_RA_PTE_CACHE_SIZE (1 << SWAP_RA_ORDER_CEILING)

struct vma_swap_readahead {
	unsigned short win;
	unsigned short offset;
	unsigned short nr_pte;
	pte_t ptes[SWAP_RA_PTE_CACHE_SIZE];
};

// try_to_free reclaim flags.
#define RECLAIM_ANYWAY 1
#define RECLAIM_UNMAPPED 2
#define RECLAIM_FULL 4

__BEGIN_DECLS
extern spinlock_t mmlist_lock;
extern spinlock_t swap_lock;
extern struct swap_info_struct *swap_info[SWAP_AREAS_MAX];
extern unsigned int nr_swapfiles;
extern atomic_long_t nr_swap_pages;
extern struct plist_head swap_active_head;
extern struct plist_head *swap_avail_heads;
extern int least_priority;
extern atomic_t nr_rotate_swap;
// Bumped at every swapon and swapoff, which wake the pollers of /proc/swaps.
extern atomic_t proc_poll_event;
extern struct wait_queue_head proc_poll_wait;

// Area lookups and queries.
struct swap_info_struct *get_swap_device(swp_entry_t entry);
struct swap_info_struct *_swap_info_get(swp_entry_t entry);
struct swap_info_struct *swp_swap_info(swp_entry_t entry);
struct swap_info_struct *page_swap_info(struct page *page);
struct address_space *__page_file_mapping(struct page *page);
unsigned long __page_file_index(struct page *page);
u64 map_swap_page(struct page *page, struct block_device **bdev);
u64 swap_page_sector(struct page *page);
int add_swap_extent(struct swap_info_struct *sis, unsigned long start_page, unsigned long nr_pages, u64 start_block);
void si_swapinfo(struct sysinfo *val);
bool vm_swap_full(void);
bool has_usable_swap(void);
int try_to_unuse(unsigned int type, bool frontswap, unsigned long pages_to_unuse);
unsigned long generic_max_swapfile_size(void);
unsigned long max_swapfile_size(void);
// The page count the header gives (0: refused); checks and fixes the header.
unsigned long read_swap_header(struct swap_info_struct *p, union swap_header *swap_header, struct inode *inode);
int swapfile_init(void);
int procswaps_init(void);
int max_swapfiles_check(void);
// One record of /proc/swaps (the header line for SEQ_START_TOKEN).
struct seq_file;
int swap_show(struct seq_file *swap, void *v);
void *swap_start(struct seq_file *swap, loff_t *pos);
void *swap_next(struct seq_file *swap, void *v, loff_t *pos);
void swap_stop(struct seq_file *swap, void *v);
// /proc/swaps: an open remembers the swapon/swapoff count; a poll reports
// one made since as an error and priority event.
int swaps_open(struct inode *inode, struct file *file);
__poll_t swaps_poll(struct file *file, struct poll_table_struct *wait);

// Slot references and allocation.
int swap_duplicate(swp_entry_t entry);
int swapcache_prepare(swp_entry_t entry);
void swap_shmem_alloc(swp_entry_t entry);
void swap_free(swp_entry_t entry);
void put_swap_page(struct page *page, swp_entry_t entry);
int free_swap_and_cache(swp_entry_t entry);
int add_swap_count_continuation(swp_entry_t entry, gfp_t gfp_mask);
int __swap_count(swp_entry_t entry);
int __swp_swapcount(swp_entry_t entry);
int swp_swapcount(swp_entry_t entry);
int page_swapcount(struct page *page);
int get_swap_pages(int n_goal, swp_entry_t swp_entries[], int entry_size);
int scan_swap_map_slots(struct swap_info_struct *si, unsigned char usage, int nr, swp_entry_t slots[]);
void swapcache_free_entries(swp_entry_t *entries, int n);
int try_to_free_swap(struct page *page);
bool reuse_swap_page(struct page *page, int *total_map_swapcount);
int __try_to_reclaim_swap(struct swap_info_struct *si, unsigned long offset, unsigned long flags);
void swap_do_scheduled_discard(struct swap_info_struct *si);

// Swap I/O, the slot cache and frontswap.
#define SWAP_SLOTS_CACHE_SIZE 64
#define SWAP_SLOTS_ACTIVATE_MARK (5 * SWAP_SLOTS_CACHE_SIZE)   // per online CPU
#define SWAP_SLOTS_DEACTIVATE_MARK (2 * SWAP_SLOTS_CACHE_SIZE) // per online CPU
struct swap_slots_cache {
	bool lock_initialized;
	struct mutex alloc_lock; // slots, nr, cur
	swp_entry_t *slots;
	int nr;
	int cur;
	spinlock_t free_lock; // slots_ret, n_ret; taken with interrupts off
	swp_entry_t *slots_ret;
	int n_ret;
};
extern struct swap_slots_cache swp_slots;
extern bool swap_slot_cache_enabled;
extern bool swap_slot_cache_initialized;
extern bool swap_slot_cache_active;
extern struct mutex swap_slots_cache_mutex;
extern struct mutex swap_slots_cache_enable_mutex;
int alloc_swap_slot_cache(unsigned int cpu);
int free_slot_cache(unsigned int cpu);
// A slot for a page entering the swap cache (cache bit set), or 0.
swp_entry_t get_swap_page(struct page *page);
// Hands an entry whose last reference went back to the pool.
void free_swap_slot(swp_entry_t entry);
void enable_swap_slots_cache(void);
void disable_swap_slots_cache_lock(void);
void reenable_swap_slots_cache_unlock(void);
int swap_readpage(struct page *page, bool synchronous);
int swap_writepage(struct page *page, struct writeback_control *wbc);
int swap_set_page_dirty(struct page *page);
struct bio;
int __swap_writepage(struct page *page, struct writeback_control *wbc, void (*end_io)(struct bio *bio));
void end_swap_bio_write(struct bio *bio);
void end_swap_bio_read(struct bio *bio);
int generic_swapfile_activate(struct swap_info_struct *sis, struct file *swap_file, loff_t *span);

// A frontswap backend.  Store and load answer 0 when they took or gave the page.
struct frontswap_ops {
	void (*init)(unsigned type);
	int (*store)(unsigned type, unsigned long offset, struct page *page);
	int (*load)(unsigned type, unsigned long offset, struct page *page);
	void (*invalidate_page)(unsigned type, unsigned long offset);
	void (*invalidate_area)(unsigned type);
	struct frontswap_ops *next;
};
extern struct frontswap_ops *frontswap_ops;
extern bool frontswap_writethrough_enabled;
extern bool frontswap_tmem_exclusive_gets_enabled;
extern u64 frontswap_loads, frontswap_succ_stores, frontswap_failed_stores, frontswap_invalidates;
void frontswap_register_ops(struct frontswap_ops *ops);
void frontswap_writethrough(bool enable);
void frontswap_tmem_exclusive_gets(bool enable);
void frontswap_shrink(unsigned long target_pages);
unsigned long frontswap_curr_pages(void);
void __frontswap_init(unsigned type, unsigned long *map);
bool __frontswap_test(struct swap_info_struct *sis, unsigned long offset);
int __frontswap_store(struct page *page);
int __frontswap_load(struct page *page);
void __frontswap_invalidate_page(unsigned type, unsigned long offset);
void __frontswap_invalidate_area(unsigned type);
int init_frontswap(void);
// What the swap paths call: the hooks, the last three only while a backend is there.
void frontswap_init(unsigned type, unsigned long *map);
void frontswap_invalidate_page(unsigned type, unsigned long offset);
void frontswap_invalidate_area(unsigned type);
bool frontswap_enabled(void);
bool frontswap_test(struct swap_info_struct *sis, unsigned long offset);

// The swap cache.
extern struct address_space *swapper_spaces[SWAP_AREAS_MAX];
extern unsigned int nr_swapper_spaces[SWAP_AREAS_MAX];
extern const struct address_space_operations swap_aops;
extern bool enable_vma_readahead;
extern atomic_t swapin_readahead_hits;
int init_swap_address_space(unsigned int type, unsigned long nr_pages);
void exit_swap_address_space(unsigned int type);
int add_to_swap_cache(struct page *page, swp_entry_t entry, gfp_t gfp, void **shadowp);
void __delete_from_swap_cache(struct page *page, swp_entry_t entry, void *shadow);
void delete_from_swap_cache(struct page *page);
int add_to_swap(struct page *page);
struct page *lookup_swap_cache(swp_entry_t entry, struct vm_area_struct *vma, unsigned long addr);
void *get_shadow_from_swap_cache(swp_entry_t entry);
void clear_shadow_from_swap_cache(int type, unsigned long begin, unsigned long end);
struct page *find_get_incore_page(struct address_space *mapping, unsigned long index);
struct page *__read_swap_cache_async(swp_entry_t entry, gfp_t gfp_mask, struct vm_area_struct *vma, unsigned long addr,
				     bool *new_page_allocated);
struct page *read_swap_cache_async(swp_entry_t entry, gfp_t gfp_mask, struct vm_area_struct *vma, unsigned long addr,
				   bool do_poll);
unsigned int __swapin_nr_pages(unsigned long prev_offset, unsigned long offset, int hits, int max_pages, int prev_win);
struct page *swap_cluster_readahead(swp_entry_t entry, gfp_t gfp_mask, struct vm_fault *vmf);
struct page *swapin_readahead(swp_entry_t entry, gfp_t gfp_mask, struct vm_fault *vmf);
void free_swap_cache(struct page *page);
void free_pages_and_swap_cache(struct page **pages, int nr);
unsigned long total_swapcache_pages(void);
void show_swap_cache_info(void);
int swap_init_sysfs(void);
// The text of /sys/kernel/mm/swap/vma_ra_enabled, and a write to it.
ssize_t vma_ra_enabled_show(char *buf);
ssize_t vma_ra_enabled_store(const char *buf, size_t count);
__END_DECLS

inline struct address_space *swap_address_space(swp_entry_t entry)
{
	return &swapper_spaces[swp_type(entry)][swp_offset(entry) >> SWAP_SPACE_SHIFT];
}

inline bool non_swap_entry(swp_entry_t entry)
{
	return swp_type(entry) >= SWAP_AREAS_MAX;
}

// A swap byte's count: the byte without the cache bit (continuation kept).
inline unsigned char swap_count(unsigned char ent)
{
	return ent & ~SWAP_CACHE_BIT;
}

inline long get_nr_swap_pages(void)
{
	return atomic_long_read(&nr_swap_pages);
}
