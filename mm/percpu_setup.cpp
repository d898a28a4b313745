// Boot set-up of the per-CPU allocator: the description of the first chunk
// (one group, one unit, CPU 0), its checks and dump, and the first chunk
// itself, all from boot memory before the object allocator exists.
#include "percpu_internal.h"

#include <ovrin/bitmap.h>
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/trace_percpu.h>

namespace {

// One possible CPU; a unit whose CPU is this value has none.
constexpr unsigned int nr_cpu_ids = 1;
constexpr size_t SMP_ALIGN = 32;

inline bool IS_ALIGNED(size_t x, size_t a)
{
	return !(x & (a - 1));
}

int pcpu_nr_groups;
unsigned long *pcpu_group_offsets;
size_t *pcpu_group_sizes;
unsigned int *pcpu_unit_map;
unsigned long *pcpu_unit_offsets;
unsigned int pcpu_low_unit_cpu, pcpu_high_unit_cpu;

void *boot_alloc(size_t size, const char *fn)
{
	void *p = memblock_alloc(size, SMP_ALIGN);
	if (!p)
		panic("%s: Failed to allocate %zu bytes\n", fn, size);
	return p;
}

int fls_int(unsigned int x)
{
	return x ? 32 - __builtin_clz(x) : 0;
}

int pcpu_verify_alloc_info(const struct pcpu_alloc_info *ai)
{
	if (ai->nr_groups != 1) {
		pr_crit("percpu: can't handle more than one group\n");
		return -EINVAL;
	}
	size_t nr_pages = ai->unit_size >> PAGE_SHIFT;
	if (nr_pages & (nr_pages - 1)) {
		size_t waste = (1UL << fls_int(static_cast<unsigned>(nr_pages))) - nr_pages;
		pr_warn("percpu: wasting %zu pages per chunk\n", waste);
	}
	return 0;
}

// Hides [start, end) bytes of the first chunk's region by marking them
// allocated.
void hide_region(struct pcpu_chunk *chunk, int start, int end)
{
	int bs = start / PCPU_MIN_ALLOC_SIZE, be = (end + PCPU_MIN_ALLOC_SIZE - 1) / PCPU_MIN_ALLOC_SIZE;
	bitmap_set(chunk->alloc_map, bs, be - bs);
	__set_bit(bs, chunk->bound_map);
	__set_bit(be, chunk->bound_map);
}

struct pcpu_chunk *pcpu_alloc_first_chunk(unsigned long tmp_addr, int map_size)
{
	unsigned long aligned_addr = tmp_addr & PAGE_MASK;
	int start_offset = static_cast<int>(tmp_addr - aligned_addr);
	int region_size = static_cast<int>(PAGE_ALIGN(start_offset + map_size));

	auto *chunk = static_cast<struct pcpu_chunk *>(boot_alloc(sizeof(struct pcpu_chunk), __func__));
	INIT_LIST_HEAD(&chunk->list);
	chunk->base_addr = reinterpret_cast<void *>(aligned_addr);
	chunk->start_offset = start_offset;
	chunk->end_offset = region_size - start_offset - map_size;
	chunk->nr_pages = region_size >> PAGE_SHIFT;
	int bits = chunk->nr_pages * PCPU_BITMAP_BLOCK_BITS;
	chunk->alloc_map = static_cast<unsigned long *>(boot_alloc(BITS_TO_LONGS(bits) * sizeof(long), __func__));
	chunk->bound_map = static_cast<unsigned long *>(boot_alloc(BITS_TO_LONGS(bits + 1) * sizeof(long), __func__));
	chunk->md_blocks = static_cast<struct pcpu_block_md *>(
		boot_alloc(chunk->nr_pages * sizeof(struct pcpu_block_md), __func__));
	chunk->immutable = true;
	bitmap_fill(chunk->populated, chunk->nr_pages);
	chunk->nr_populated = chunk->nr_pages;
	chunk->free_bytes = map_size;
	__set_bit(bits, chunk->bound_map);
	if (chunk->start_offset)
		hide_region(chunk, 0, chunk->start_offset);
	if (chunk->end_offset)
		hide_region(chunk, region_size - chunk->end_offset, region_size);
	// Every block starts empty; the rescan counts what the hidden ends took.
	for (int i = 0; i < chunk->nr_pages; i++)
		chunk->md_blocks[i].contig_hint = PCPU_BITMAP_BLOCK_BITS;
	chunk->nr_empty_pop_pages = chunk->nr_pages;
	return chunk;
}

} // namespace

extern "C" struct pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units)
{
	size_t base_size = (sizeof(struct pcpu_alloc_info) + nr_groups * sizeof(struct pcpu_group_info) +
			    alignof(unsigned int) - 1) &
			   ~(alignof(unsigned int) - 1);
	size_t ai_size = base_size + nr_units * sizeof(unsigned int);
	auto *ptr = static_cast<char *>(memblock_alloc(PAGE_ALIGN(ai_size), PAGE_SIZE));
	if (!ptr)
		return nullptr;
	auto *ai = reinterpret_cast<struct pcpu_alloc_info *>(ptr);
	ai->groups[0].cpu_map = reinterpret_cast<unsigned int *>(ptr + base_size);
	for (int unit = 0; unit < nr_units; unit++)
		ai->groups[0].cpu_map[unit] = NR_CPUS;
	ai->nr_groups = nr_groups;
	ai->__ai_size = PAGE_ALIGN(ai_size);
	return ai;
}

extern "C" void pcpu_free_alloc_info(struct pcpu_alloc_info *ai)
{
	memblock_free(__pa(ai), ai->__ai_size);
}

extern "C" void pcpu_dump_alloc_info(const char *lvl, const struct pcpu_alloc_info *ai)
{
	int group_width = 1, cpu_width = 1;
	for (int v = ai->nr_groups; v /= 10;)
		group_width++;
	for (unsigned v = nr_cpu_ids; v /= 10;)
		cpu_width++;
	const char *empty_str = "--------" + (8 - cpu_width);

	size_t alloc_size = ai->alloc_size;
	int upa = static_cast<int>(alloc_size / ai->unit_size);
	int width = upa * (cpu_width + 1) + group_width + 3;
	int apl = 60 / width;
	if (apl < 1)
		apl = 1;
	apl = 1 << (fls_int(static_cast<unsigned>(apl)) - 1);

	printk("%spcpu-alloc: s%zu r%zu d%zu u%zu alloc=%zu*%zu", lvl, ai->static_size, ai->reserved_size, ai->dyn_size,
	       ai->unit_size, alloc_size / ai->atom_size, ai->atom_size);
	int alloc = 0, alloc_end = 0;
	for (int group = 0; group < ai->nr_groups; group++) {
		const struct pcpu_group_info *gi = &ai->groups[group];
		int unit = 0, unit_end = 0;
		BUG_ON(gi->nr_units % upa);
		for (alloc_end += gi->nr_units / upa; alloc < alloc_end; alloc++) {
			if (!(alloc % apl)) {
				pr_cont("\n");
				printk("%spcpu-alloc: ", lvl);
			}
			pr_cont("[%0*d] ", group_width, group);
			for (unit_end += upa; unit < unit_end; unit++) {
				if (gi->cpu_map[unit] != NR_CPUS)
					pr_cont("%0*d ", cpu_width, gi->cpu_map[unit]);
				else
					pr_cont("%s ", empty_str);
			}
		}
	}
	pr_cont("\n");
}

#define PCPU_SETUP_BUG_ON(cond)                                                                   \
	do {                                                                                      \
		if (unlikely(cond)) {                                                             \
			unsigned long possible = 1;                                               \
			pr_emerg("percpu: failed to initialize, %s\n", #cond);                    \
			pr_emerg("percpu: cpu_possible_mask=%*pb\n", (int)nr_cpu_ids, &possible); \
			pcpu_dump_alloc_info(KERN_EMERG, ai);                                     \
			BUG();                                                                    \
		}                                                                                 \
	} while (0)

extern "C" void pcpu_setup_first_chunk(const struct pcpu_alloc_info *ai, void *base_addr)
{
	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	PCPU_SETUP_BUG_ON(ai->nr_groups <= 0);
	PCPU_SETUP_BUG_ON(!base_addr);
	PCPU_SETUP_BUG_ON(offset_in_page(base_addr));
	PCPU_SETUP_BUG_ON(ai->unit_size < size_sum);
	PCPU_SETUP_BUG_ON(offset_in_page(ai->unit_size));
	PCPU_SETUP_BUG_ON(ai->unit_size < PCPU_MIN_UNIT_SIZE);
	PCPU_SETUP_BUG_ON(ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE);
	PCPU_SETUP_BUG_ON(!IS_ALIGNED(ai->reserved_size, PCPU_MIN_ALLOC_SIZE));
	PCPU_SETUP_BUG_ON(pcpu_verify_alloc_info(ai) < 0);

	pcpu_group_offsets = static_cast<unsigned long *>(boot_alloc(ai->nr_groups * sizeof(long), __func__));
	pcpu_group_sizes = static_cast<size_t *>(boot_alloc(ai->nr_groups * sizeof(size_t), __func__));
	pcpu_unit_map = static_cast<unsigned int *>(boot_alloc(nr_cpu_ids * sizeof(unsigned int), __func__));
	pcpu_unit_offsets = static_cast<unsigned long *>(boot_alloc(nr_cpu_ids * sizeof(long), __func__));
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		pcpu_unit_map[cpu] = UINT_MAX;
	pcpu_low_unit_cpu = pcpu_high_unit_cpu = NR_CPUS;

	int unit = 0;
	for (int group = 0; group < ai->nr_groups; group++, unit += ai->groups[group - 1].nr_units) {
		const struct pcpu_group_info *gi = &ai->groups[group];
		pcpu_group_offsets[group] = gi->base_offset;
		pcpu_group_sizes[group] = gi->nr_units * ai->unit_size;
		for (int i = 0; i < gi->nr_units; i++) {
			unsigned int cpu = gi->cpu_map[i];
			if (cpu == NR_CPUS)
				continue;
			PCPU_SETUP_BUG_ON(cpu >= nr_cpu_ids);
			PCPU_SETUP_BUG_ON(pcpu_unit_map[cpu] != UINT_MAX);
			pcpu_unit_map[cpu] = unit + i;
			pcpu_unit_offsets[cpu] = gi->base_offset + i * ai->unit_size;
			if (pcpu_low_unit_cpu == NR_CPUS ||
			    pcpu_unit_offsets[cpu] < pcpu_unit_offsets[pcpu_low_unit_cpu])
				pcpu_low_unit_cpu = cpu;
			if (pcpu_high_unit_cpu == NR_CPUS ||
			    pcpu_unit_offsets[cpu] > pcpu_unit_offsets[pcpu_high_unit_cpu])
				pcpu_high_unit_cpu = cpu;
		}
	}
	pcpu_nr_units = unit;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		PCPU_SETUP_BUG_ON(pcpu_unit_map[cpu] == UINT_MAX);

	pcpu_dump_alloc_info(KERN_DEBUG, ai);

	pcpu_nr_groups = ai->nr_groups;
	pcpu_unit_pages = static_cast<int>(ai->unit_size >> PAGE_SHIFT);
	pcpu_unit_size = static_cast<int>(ai->unit_size);
	int slot = fls_int(static_cast<unsigned>(pcpu_unit_size)) - PCPU_SLOT_BASE_SHIFT + 2;
	pcpu_nr_slots = (slot < 1 ? 1 : slot) + 2;
	pcpu_chunk_lists =
		static_cast<struct list_head *>(boot_alloc(pcpu_nr_slots * sizeof(struct list_head), __func__));
	for (int i = 0; i < pcpu_nr_slots; i++)
		INIT_LIST_HEAD(&pcpu_chunk_lists[i]);

	unsigned long tmp_addr = reinterpret_cast<unsigned long>(base_addr) + ai->static_size;
	struct pcpu_chunk *chunk = pcpu_alloc_first_chunk(tmp_addr, static_cast<int>(ai->dyn_size));
	pcpu_first_chunk = chunk;
	pcpu_refresh_first_chunk(chunk);
	pcpu_nr_empty_pop_pages = pcpu_first_chunk->nr_empty_pop_pages;
	list_add(&chunk->list, &pcpu_chunk_lists[pcpu_chunk_slot(chunk)]);
	pcpu_nr_populated += chunk->nr_populated;
	trace_percpu_create_chunk(chunk->base_addr);
	pcpu_base_addr = base_addr;
}

extern "C" void setup_per_cpu_areas(void)
{
	struct pcpu_alloc_info *ai = pcpu_alloc_alloc_info(1, 1);
	void *fc = memblock_alloc_try_nid(PCPU_MIN_UNIT_SIZE, PAGE_SIZE, __pa(0xffffffffUL), MEMBLOCK_ALLOC_ACCESSIBLE,
					  NUMA_NO_NODE);
	if (!ai || !fc)
		panic("Failed to allocate memory for percpu areas.");
	ai->dyn_size = PCPU_MIN_UNIT_SIZE;
	ai->unit_size = PCPU_MIN_UNIT_SIZE;
	ai->atom_size = PCPU_MIN_UNIT_SIZE;
	ai->alloc_size = PCPU_MIN_UNIT_SIZE;
	ai->groups[0].nr_units = 1;
	ai->groups[0].cpu_map[0] = 0;
	pcpu_setup_first_chunk(ai, fc);
	pcpu_free_alloc_info(ai);
}
