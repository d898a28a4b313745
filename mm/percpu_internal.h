// Per-CPU allocator internals shared by the allocator and its tests: the
// chunk and its hints, the boot description of the first chunk.
#pragma once

#include <ovrin/list.h>
#include <ovrin/percpu.h>

struct work_struct;

#define PCPU_MIN_ALLOC_SHIFT 2
#define PCPU_MIN_ALLOC_SIZE (1 << PCPU_MIN_ALLOC_SHIFT)
#define PCPU_BITMAP_BLOCK_SIZE 4096
#define PCPU_BITMAP_BLOCK_BITS (PCPU_BITMAP_BLOCK_SIZE >> PCPU_MIN_ALLOC_SHIFT)
#define PCPU_MIN_UNIT_SIZE (32 << 10)
#define PERCPU_DYNAMIC_EARLY_SIZE (12 << 10)
#define PCPU_SLOT_BASE_SHIFT 5
#define PCPU_SLOT_FAIL_THRESHOLD 3
#define PCPU_EMPTY_POP_PAGES_LOW 2
#define PCPU_EMPTY_POP_PAGES_HIGH 4

struct pcpu_block_md {
	int scan_hint, scan_hint_start;
	int contig_hint, contig_hint_start;
	int left_free, right_free;
	int first_free;
	int nr_bits;
};

struct pcpu_chunk {
	struct list_head list;
	int free_bytes;
	struct pcpu_block_md chunk_md;
	void *base_addr;
	unsigned long *alloc_map;
	unsigned long *bound_map;
	struct pcpu_block_md *md_blocks;
	void *data;
	bool immutable;
	int start_offset, end_offset;
	int nr_pages, nr_populated, nr_empty_pop_pages;
	unsigned long populated[1]; // one unit of at most 32 pages
};

struct pcpu_group_info {
	int nr_units;
	unsigned long base_offset;
	unsigned int *cpu_map;
};

struct pcpu_alloc_info {
	size_t static_size, reserved_size, dyn_size, unit_size, atom_size, alloc_size;
	size_t __ai_size;
	int nr_groups;
	struct pcpu_group_info groups[];
};

__BEGIN_DECLS
extern struct pcpu_chunk *pcpu_first_chunk;
extern struct pcpu_chunk *pcpu_reserved_chunk;
extern void *pcpu_base_addr;
extern int pcpu_unit_pages, pcpu_unit_size, pcpu_nr_units, pcpu_nr_slots;
extern struct list_head *pcpu_chunk_lists;
extern int pcpu_nr_empty_pop_pages, pcpu_nr_populated;
extern bool pcpu_async_enabled, pcpu_atomic_alloc_failed;

void *pcpu_alloc(size_t size, size_t align, bool reserved, gfp_t gfp);
struct pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units);
void pcpu_free_alloc_info(struct pcpu_alloc_info *ai);
void pcpu_setup_first_chunk(const struct pcpu_alloc_info *ai, void *base_addr);
void pcpu_dump_alloc_info(const char *lvl, const struct pcpu_alloc_info *ai);
int pcpu_chunk_slot(const struct pcpu_chunk *chunk);
// Records the free run [start, end) in a block's or the chunk's hints.
void pcpu_block_update(struct pcpu_block_md *block, int start, int end);
// Bit offset of a free run of alloc_bits aligned to align bits, or -1.
int pcpu_find_block_fit(struct pcpu_chunk *chunk, int alloc_bits, size_t align);
// Takes alloc_bits at bit_off; returns the byte offset.  Frees the area at
// byte offset off; returns the bytes freed.  Both with pcpu_lock held.
int pcpu_alloc_area(struct pcpu_chunk *chunk, int alloc_bits, int bit_off);
int pcpu_free_area(struct pcpu_chunk *chunk, int off);
int percpu_enable_async(void);
void pcpu_balance_workfn(struct work_struct *work);
__END_DECLS

// Hints of the first chunk after its hidden ends were marked.
void pcpu_refresh_first_chunk(struct pcpu_chunk *chunk);
