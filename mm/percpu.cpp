// The per-CPU allocator: chunks of one 32 KiB unit (one CPU), an
// allocation bitmap of 4-byte granules with boundary bits marking where
// each area starts, per-page block hints and chunk hints, chunk lists
// sorted by their largest free run, a first chunk from boot memory and a
// worker that frees surplus empty chunks and keeps free pages ready.
#include <ovrin/export.h>
#include "percpu_internal.h"
#include "vmalloc_internal.h"

#include <ovrin/bitmap.h>
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/init.h>
#include <ovrin/math.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/trace_percpu.h>
#include <ovrin/workqueue.h>

extern "C" {
struct pcpu_chunk *pcpu_first_chunk;
struct pcpu_chunk *pcpu_reserved_chunk;
void *pcpu_base_addr;
int pcpu_unit_pages, pcpu_unit_size, pcpu_nr_units, pcpu_nr_slots;
struct list_head *pcpu_chunk_lists;
int pcpu_nr_empty_pop_pages, pcpu_nr_populated;
bool pcpu_async_enabled, pcpu_atomic_alloc_failed;
}

namespace {

DEFINE_MUTEX(pcpu_alloc_mutex);
DEFINE_SPINLOCK(pcpu_lock);
struct work_struct pcpu_balance_work = __WORK_INITIALIZER(pcpu_balance_work, pcpu_balance_workfn);
int pcpu_chunk_struct_size = sizeof(struct pcpu_chunk);
int pcpu_warn_limit = 10;

int fls_int(unsigned int x)
{
	return x ? 32 - __builtin_clz(x) : 0;
}

int chunk_bits(const struct pcpu_chunk *chunk)
{
	return chunk->nr_pages * PCPU_BITMAP_BLOCK_BITS;
}

int size_to_slot(int size)
{
	if (size == pcpu_unit_size)
		return pcpu_nr_slots - 1;
	int slot = fls_int(static_cast<unsigned>(size)) - PCPU_SLOT_BASE_SHIFT + 2;
	return slot < 1 ? 1 : slot;
}

// Trailing zero bits of a start, 0 counting as the best aligned.
int start_alignment(int start)
{
	return start ? __builtin_ctz(static_cast<unsigned>(start)) : 32;
}

} // namespace

// Records the free run [start, end) in a block's (or the chunk's) hints.
// The largest run is the contig hint, the best-aligned start winning among
// equals; the scan hint is the largest run known before it, so that a
// search for more than the scan hint may start past its end.
extern "C" void pcpu_block_update(struct pcpu_block_md *block, int start, int end)
{
	int contig = end - start;
	block->first_free = ovrin::min(block->first_free, start);
	if (start == 0)
		block->left_free = contig;
	if (end == block->nr_bits)
		block->right_free = contig;
	if (contig > block->contig_hint) {
		// The old contig hint, before the new one, may become the scan hint.
		if (block->contig_hint_start < start && block->contig_hint > block->scan_hint) {
			block->scan_hint_start = block->contig_hint_start;
			block->scan_hint = block->contig_hint;
		} else if (block->scan_hint_start >= start) {
			block->scan_hint = 0;
		}
		block->contig_hint_start = start;
		block->contig_hint = contig;
	} else if (contig == block->contig_hint) {
		if (start_alignment(start) > start_alignment(block->contig_hint_start)) {
			block->contig_hint_start = start;
			if (block->scan_hint_start >= start)
				block->scan_hint = 0;
		} else if (start > block->scan_hint_start || contig > block->scan_hint) {
			block->scan_hint_start = start;
			block->scan_hint = contig;
		}
	} else if (start < block->contig_hint_start &&
		   (contig > block->scan_hint || (contig == block->scan_hint && start > block->scan_hint_start))) {
		block->scan_hint_start = start;
		block->scan_hint = contig;
	}
}

namespace {

// Rescans a bitmap range [0, nr_bits) into hints, feeding every free run
// in order to pcpu_block_update.
void scan_hints(struct pcpu_block_md *md, const unsigned long *map, int offset, int nr_bits)
{
	md->scan_hint = md->scan_hint_start = 0;
	md->contig_hint = md->contig_hint_start = 0;
	md->left_free = md->right_free = 0;
	md->nr_bits = nr_bits;
	md->first_free = nr_bits;
	int bit = 0;
	while (bit < nr_bits) {
		int rs = static_cast<int>(find_next_zero_bit(map, offset + nr_bits, offset + bit)) - offset;
		if (rs >= nr_bits)
			break;
		int re = static_cast<int>(find_next_bit(map, offset + nr_bits, offset + rs)) - offset;
		if (re > nr_bits)
			re = nr_bits;
		pcpu_block_update(md, rs, re);
		bit = re;
	}
}

// Hints of the blocks [first, last] and of the chunk after the bitmap
// changed; the empty-page counts follow the blocks that became or stopped
// being entirely free.
void refresh_hints(struct pcpu_chunk *chunk, int first, int last)
{
	for (int i = first; i <= last; i++) {
		struct pcpu_block_md *block = &chunk->md_blocks[i];
		bool was_empty = block->contig_hint == PCPU_BITMAP_BLOCK_BITS;
		scan_hints(block, chunk->alloc_map, i * PCPU_BITMAP_BLOCK_BITS, PCPU_BITMAP_BLOCK_BITS);
		bool is_empty = block->contig_hint == PCPU_BITMAP_BLOCK_BITS;
		if (was_empty != is_empty && test_bit(i, chunk->populated)) {
			int d = is_empty ? 1 : -1;
			chunk->nr_empty_pop_pages += d;
			if (chunk != pcpu_reserved_chunk)
				pcpu_nr_empty_pop_pages += d;
		}
	}
	scan_hints(&chunk->chunk_md, chunk->alloc_map, 0, chunk_bits(chunk));
}

void pcpu_chunk_move(struct pcpu_chunk *chunk, int slot, bool move_front)
{
	if (chunk == pcpu_reserved_chunk)
		return;
	if (move_front)
		list_move(&chunk->list, &pcpu_chunk_lists[slot]);
	else
		list_move_tail(&chunk->list, &pcpu_chunk_lists[slot]);
}

// A chunk moving up goes to the head of its new slot, one moving down to
// the tail.
void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int oslot)
{
	int nslot = pcpu_chunk_slot(chunk);
	if (oslot != nslot)
		pcpu_chunk_move(chunk, nslot, oslot < nslot);
}

} // namespace

// Bit offset of a free aligned run of bits in the chunk, or -1.
extern "C" int pcpu_find_block_fit(struct pcpu_chunk *chunk, int alloc_bits, size_t align)
{
	// The largest run decides quickly when nothing can fit; whether an
	// aligned run exists is then settled by the bitmap itself, so a chunk
	// whose largest run is badly aligned is still used when another run fits.
	const struct pcpu_block_md *md = &chunk->chunk_md;
	if (md->contig_hint < alloc_bits)
		return -1;
	// Every run before the scan hint's end is at most the scan hint: a
	// larger request starts its search there.
	int start = md->first_free;
	if (md->scan_hint && alloc_bits > md->scan_hint && md->scan_hint_start < md->contig_hint_start)
		start = md->scan_hint_start + md->scan_hint;
	int nbits = chunk_bits(chunk);
	for (int bit = start; bit < nbits;) {
		int rs = static_cast<int>(find_next_zero_bit(chunk->alloc_map, nbits, bit));
		rs = static_cast<int>((rs + align - 1) & ~(align - 1));
		if (rs + alloc_bits > nbits)
			return -1;
		int next = static_cast<int>(find_next_bit(chunk->alloc_map, rs + alloc_bits, rs));
		if (next >= rs + alloc_bits)
			return rs;
		bit = next + 1;
	}
	return -1;
}

extern "C" int pcpu_alloc_area(struct pcpu_chunk *chunk, int alloc_bits, int bit_off)
{
	int oslot = pcpu_chunk_slot(chunk);
	bitmap_set(chunk->alloc_map, bit_off, alloc_bits);
	__set_bit(bit_off, chunk->bound_map);
	bitmap_clear(chunk->bound_map, bit_off + 1, alloc_bits - 1);
	__set_bit(bit_off + alloc_bits, chunk->bound_map);
	chunk->free_bytes -= alloc_bits * PCPU_MIN_ALLOC_SIZE;
	refresh_hints(chunk, bit_off / PCPU_BITMAP_BLOCK_BITS, (bit_off + alloc_bits - 1) / PCPU_BITMAP_BLOCK_BITS);
	pcpu_chunk_relocate(chunk, oslot);
	return bit_off * PCPU_MIN_ALLOC_SIZE;
}

extern "C" int pcpu_free_area(struct pcpu_chunk *chunk, int off)
{
	int oslot = pcpu_chunk_slot(chunk);
	int bit_off = off / PCPU_MIN_ALLOC_SIZE;
	int end = static_cast<int>(find_next_bit(chunk->bound_map, chunk_bits(chunk) + 1, bit_off + 1));
	int bits = end - bit_off;
	bitmap_clear(chunk->alloc_map, bit_off, bits);
	int freed = bits * PCPU_MIN_ALLOC_SIZE;
	chunk->free_bytes += freed;
	refresh_hints(chunk, bit_off / PCPU_BITMAP_BLOCK_BITS, (end - 1) / PCPU_BITMAP_BLOCK_BITS);
	pcpu_chunk_relocate(chunk, oslot);
	return freed;
}

namespace {

void *pcpu_mem_zalloc(size_t size, gfp_t gfp)
{
	if (WARN_ON_ONCE(!slab_is_available()))
		return nullptr;
	if (size <= PAGE_SIZE)
		return __kmalloc(size, gfp | __GFP_ZERO);
	return __vmalloc(size, gfp | __GFP_ZERO);
}

void pcpu_mem_free(void *ptr)
{
	if (is_vmalloc_addr(ptr))
		vfree(ptr);
	else
		kfree(ptr);
}

void init_chunk_maps(struct pcpu_chunk *chunk)
{
	for (int i = 0; i < chunk->nr_pages; i++) {
		struct pcpu_block_md *b = &chunk->md_blocks[i];
		*b = {0,
		      0,
		      PCPU_BITMAP_BLOCK_BITS,
		      0,
		      PCPU_BITMAP_BLOCK_BITS,
		      PCPU_BITMAP_BLOCK_BITS,
		      0,
		      PCPU_BITMAP_BLOCK_BITS};
	}
	__set_bit(chunk_bits(chunk), chunk->bound_map);
	scan_hints(&chunk->chunk_md, chunk->alloc_map, 0, chunk_bits(chunk));
}

struct pcpu_chunk *pcpu_create_chunk(gfp_t gfp)
{
	auto *chunk = static_cast<struct pcpu_chunk *>(pcpu_mem_zalloc(pcpu_chunk_struct_size, gfp));
	if (!chunk)
		return nullptr;
	INIT_LIST_HEAD(&chunk->list);
	chunk->nr_pages = pcpu_unit_pages;
	int bits = chunk_bits(chunk);
	chunk->alloc_map = static_cast<unsigned long *>(pcpu_mem_zalloc(BITS_TO_LONGS(bits) * sizeof(long), gfp));
	chunk->bound_map = static_cast<unsigned long *>(pcpu_mem_zalloc(BITS_TO_LONGS(bits + 1) * sizeof(long), gfp));
	chunk->md_blocks = static_cast<struct pcpu_block_md *>(
		pcpu_mem_zalloc(chunk->nr_pages * sizeof(struct pcpu_block_md), gfp));
	unsigned int order = static_cast<unsigned>(fls_int(static_cast<unsigned>(pcpu_unit_pages) - 1));
	struct page *pages =
		(chunk->alloc_map && chunk->bound_map && chunk->md_blocks) ? alloc_pages(gfp, order) : nullptr;
	if (!pages) {
		pcpu_mem_free(chunk->md_blocks);
		pcpu_mem_free(chunk->bound_map);
		pcpu_mem_free(chunk->alloc_map);
		pcpu_mem_free(chunk);
		return nullptr;
	}
	init_chunk_maps(chunk);
	chunk->free_bytes = chunk->nr_pages * PAGE_SIZE;
	chunk->data = pages;
	chunk->base_addr = page_address(pages);
	for (int i = 0; i < pcpu_unit_pages; i++)
		pages[i].index = reinterpret_cast<unsigned long>(chunk);
	bitmap_set(chunk->populated, 0, chunk->nr_pages);
	chunk->nr_populated = chunk->nr_pages;
	chunk->nr_empty_pop_pages = chunk->nr_pages;
	pcpu_nr_empty_pop_pages += chunk->nr_pages;
	pcpu_nr_populated += chunk->nr_pages;
	trace_percpu_create_chunk(chunk->base_addr);
	return chunk;
}

void pcpu_destroy_chunk(struct pcpu_chunk *chunk)
{
	unsigned int order = static_cast<unsigned>(fls_int(static_cast<unsigned>(pcpu_unit_pages) - 1));
	trace_percpu_destroy_chunk(chunk->base_addr);
	__free_pages(static_cast<struct page *>(chunk->data), order);
	pcpu_mem_free(chunk->md_blocks);
	pcpu_mem_free(chunk->bound_map);
	pcpu_mem_free(chunk->alloc_map);
	pcpu_mem_free(chunk);
}

void pcpu_schedule_balance_work()
{
	if (pcpu_async_enabled)
		schedule_work(&pcpu_balance_work);
}

struct pcpu_chunk *pcpu_chunk_addr_search(void *addr)
{
	unsigned long a = reinterpret_cast<unsigned long>(addr);
	struct pcpu_chunk *const fixed[] = {pcpu_first_chunk, pcpu_reserved_chunk};
	for (struct pcpu_chunk *c : fixed) {
		if (!c)
			continue;
		unsigned long base = reinterpret_cast<unsigned long>(c->base_addr);
		if (a >= base + c->start_offset && a < base + c->nr_pages * PAGE_SIZE - c->end_offset)
			return c;
	}
	return reinterpret_cast<struct pcpu_chunk *>(virt_to_page(addr)->index);
}

} // namespace

void pcpu_refresh_first_chunk(struct pcpu_chunk *chunk)
{
	refresh_hints(chunk, 0, chunk->nr_pages - 1);
}

namespace {

// Takes the first fit for bits, aligned, from the reserved chunk when
// asked (and there is one), else from the chunk lists, smallest slot
// first; chunks that cannot hold it move to the slot of the full ones on
// the way.  The offset, with its chunk in *chunkp, or -1.
int pcpu_take_area(bool reserved, size_t size, int bits, size_t bit_align, struct pcpu_chunk **chunkp)
{
	ovrin::spin_lock_irqsave_guard lock(pcpu_lock);
	if (reserved && pcpu_reserved_chunk) {
		struct pcpu_chunk *chunk = pcpu_reserved_chunk;
		int off = pcpu_find_block_fit(chunk, bits, bit_align);
		if (off >= 0)
			off = pcpu_alloc_area(chunk, bits, off);
		*chunkp = chunk;
		return off;
	}
	for (int slot = size_to_slot(static_cast<int>(size)); slot < pcpu_nr_slots; slot++) {
		struct pcpu_chunk *chunk, *next;
		list_for_each_entry_safe(chunk, next, &pcpu_chunk_lists[slot], list) {
			int off = pcpu_find_block_fit(chunk, bits, bit_align);
			if (off < 0) {
				if (slot < PCPU_SLOT_FAIL_THRESHOLD)
					pcpu_chunk_move(chunk, 0, true);
				continue;
			}
			off = pcpu_alloc_area(chunk, bits, off);
			if (off >= 0) {
				*chunkp = chunk;
				return off;
			}
		}
	}
	return -1;
}

void pcpu_add_chunk(struct pcpu_chunk *chunk)
{
	ovrin::spin_lock_irqsave_guard lock(pcpu_lock);
	list_add(&chunk->list, &pcpu_chunk_lists[pcpu_chunk_slot(chunk)]);
}

} // namespace

extern "C" int pcpu_chunk_slot(const struct pcpu_chunk *chunk)
{
	const struct pcpu_block_md *md = &chunk->chunk_md;
	if (chunk->free_bytes < PCPU_MIN_ALLOC_SIZE || md->contig_hint == 0)
		return 0;
	return size_to_slot(md->contig_hint * PCPU_MIN_ALLOC_SIZE);
}

extern "C" void *pcpu_alloc(size_t size, size_t align, bool reserved, gfp_t gfp)
{
	// A task that may not do I/O or enter file systems passes that on.
	gfp = current_gfp_context(gfp);
	const gfp_t pcpu_gfp = gfp & (GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
	const bool is_atomic = (gfp & GFP_KERNEL) != GFP_KERNEL;
	const bool do_warn = !(gfp & __GFP_NOWARN);
	if (align < PCPU_MIN_ALLOC_SIZE)
		align = PCPU_MIN_ALLOC_SIZE;
	size = (size + PCPU_MIN_ALLOC_SIZE - 1) & ~static_cast<size_t>(PCPU_MIN_ALLOC_SIZE - 1);
	int bits = static_cast<int>(size >> PCPU_MIN_ALLOC_SHIFT);
	size_t bit_align = align >> PCPU_MIN_ALLOC_SHIFT;

	if (unlikely(!size || size > PCPU_MIN_UNIT_SIZE || align > PAGE_SIZE || (align & (align - 1)))) {
		WARN(do_warn, "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}

	if (!is_atomic)
		mutex_lock(&pcpu_alloc_mutex);
	const char *err = nullptr;
	struct pcpu_chunk *chunk = nullptr;
	int off;
	for (;;) {
		off = pcpu_take_area(reserved, size, bits, bit_align, &chunk);
		if (off >= 0)
			break;
		if (reserved && pcpu_reserved_chunk) {
			err = "alloc from reserved chunk failed";
			break;
		}
		if (is_atomic) {
			err = "atomic alloc failed, no space left";
			break;
		}
		if (list_empty(&pcpu_chunk_lists[pcpu_nr_slots - 1])) {
			struct pcpu_chunk *fresh = pcpu_create_chunk(pcpu_gfp);
			if (!fresh) {
				err = "failed to allocate new chunk";
				break;
			}
			pcpu_add_chunk(fresh);
		}
	}
	if (!is_atomic)
		mutex_unlock(&pcpu_alloc_mutex);

	if (err) {
		trace_percpu_alloc_percpu_fail(reserved, is_atomic, size, align);
		if (!is_atomic && do_warn && pcpu_warn_limit) {
			pr_warn("percpu: allocation failed, size=%zu align=%zu atomic=%d, %s\n", size, align, is_atomic,
				err);
			dump_stack();
			if (!--pcpu_warn_limit)
				pr_info("percpu: limit reached, disable warning\n");
		}
		if (is_atomic) {
			pcpu_atomic_alloc_failed = true;
			pcpu_schedule_balance_work();
		}
		return nullptr;
	}
	// Run-time chunks are populated whole when created and the first chunk
	// is populated from the start: nothing to populate here.
	if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_LOW)
		pcpu_schedule_balance_work();
	char *ptr = static_cast<char *>(chunk->base_addr) + off;
	memset(ptr, 0, size);
	trace_percpu_alloc_percpu(reserved, is_atomic, size, align, chunk->base_addr, off, ptr);
	return ptr;
}

extern "C" void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	return pcpu_alloc(size, align, false, gfp);
}

extern "C" void *__alloc_percpu(size_t size, size_t align)
{
	return pcpu_alloc(size, align, false, GFP_KERNEL);
}

extern "C" void *__alloc_reserved_percpu(size_t size, size_t align)
{
	return pcpu_alloc(size, align, true, GFP_KERNEL);
}

extern "C" void free_percpu(void *ptr)
{
	if (!ptr)
		return;
	bool need_balance = false;
	{
		ovrin::spin_lock_irqsave_guard lock(pcpu_lock);
		struct pcpu_chunk *chunk = pcpu_chunk_addr_search(ptr);
		int off = static_cast<int>(static_cast<char *>(ptr) - static_cast<char *>(chunk->base_addr));
		pcpu_free_area(chunk, off);
		trace_percpu_free_percpu(chunk->base_addr, off, ptr);
		// An entirely free chunk beside another one: the worker frees one.
		if (chunk->free_bytes == pcpu_unit_size) {
			struct pcpu_chunk *pos;
			list_for_each_entry(pos, &pcpu_chunk_lists[pcpu_nr_slots - 1], list) {
				if (pos != chunk) {
					need_balance = true;
					break;
				}
			}
		}
	}
	if (need_balance)
		pcpu_schedule_balance_work();
}

extern "C" void pcpu_balance_workfn(struct work_struct *)
{
	mutex_lock(&pcpu_alloc_mutex);
	LIST_HEAD(to_free);
	struct list_head *free_head = &pcpu_chunk_lists[pcpu_nr_slots - 1];
	struct pcpu_chunk *chunk, *next;
	unsigned long flags;
	spin_lock_irqsave(&pcpu_lock, flags);
	list_for_each_entry_safe(chunk, next, free_head, list) {
		WARN_ON(chunk->immutable);
		// Spare the first one.
		if (chunk == list_first_entry(free_head, struct pcpu_chunk, list))
			continue;
		list_move(&chunk->list, &to_free);
	}
	spin_unlock_irqrestore(&pcpu_lock, flags);
	list_for_each_entry_safe(chunk, next, &to_free, list) {
		list_del(&chunk->list);
		pcpu_nr_empty_pop_pages -= chunk->nr_empty_pop_pages;
		pcpu_nr_populated -= chunk->nr_populated;
		pcpu_destroy_chunk(chunk);
		_cond_resched();
	}

	for (;;) {
		int nr_to_pop;
		if (pcpu_atomic_alloc_failed) {
			nr_to_pop = PCPU_EMPTY_POP_PAGES_HIGH;
			pcpu_atomic_alloc_failed = false;
		} else {
			nr_to_pop = PCPU_EMPTY_POP_PAGES_HIGH - pcpu_nr_empty_pop_pages;
			nr_to_pop = nr_to_pop < 0			    ? 0
				    : nr_to_pop > PCPU_EMPTY_POP_PAGES_HIGH ? PCPU_EMPTY_POP_PAGES_HIGH
									    : nr_to_pop;
		}
		// Every chunk is populated whole: only a new chunk adds free pages.
		if (!nr_to_pop)
			break;
		chunk = pcpu_create_chunk(GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
		if (!chunk)
			break;
		spin_lock_irqsave(&pcpu_lock, flags);
		list_add(&chunk->list, &pcpu_chunk_lists[pcpu_chunk_slot(chunk)]);
		spin_unlock_irqrestore(&pcpu_lock, flags);
	}
	mutex_unlock(&pcpu_alloc_mutex);
}

extern "C" int percpu_enable_async(void)
{
	pcpu_async_enabled = true;
	return 0;
}
subsys_initcall(percpu_enable_async);

extern "C" phys_addr_t per_cpu_ptr_to_phys(void *addr)
{
	if (is_vmalloc_addr(addr))
		return PFN_PHYS(page_to_pfn(vmalloc_to_page(addr))) +
		       (reinterpret_cast<unsigned long>(addr) & ~PAGE_MASK);
	return __pa(addr);
}

extern "C" bool __is_kernel_percpu_address(unsigned long, unsigned long *)
{
	return false;
}

extern "C" bool is_kernel_percpu_address(unsigned long addr)
{
	return __is_kernel_percpu_address(addr, nullptr);
}

extern "C" unsigned long pcpu_nr_pages(void)
{
	return static_cast<unsigned long>(pcpu_nr_populated) * pcpu_nr_units;
}

// Exported to modules.
EXPORT_SYMBOL_GPL(free_percpu);
EXPORT_SYMBOL_GPL(__alloc_percpu_gfp);
