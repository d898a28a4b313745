// Reading the boot memory map: sizes and bounds, address lookups, the
// walks over memory and free ranges that the boot allocator and the
// hand-over to the buddy allocator use, and the debug dump.
#include <ovrin/bug.h>
#include <ovrin/memblock.h>
#include <ovrin/printk.h>

namespace {

inline bool memblock_addrs_overlap(phys_addr_t base1, phys_addr_t size1, phys_addr_t base2, phys_addr_t size2)
{
	return base1 < base2 + size2 && base2 < base1 + size1;
}

bool should_skip_region(struct memblock_region *m, int nid, int flags)
{
	if (nid != NUMA_NO_NODE && nid != 0)
		return true;
	if ((flags & MEMBLOCK_MIRROR) && !memblock_is_mirror(m))
		return true;
	if (!(flags & MEMBLOCK_NOMAP) && memblock_is_nomap(m))
		return true;
	return false;
}

int memblock_search(struct memblock_type *type, phys_addr_t addr)
{
	unsigned int left = 0, right = (unsigned int)type->cnt;
	do {
		unsigned int mid = (right + left) / 2;
		if (addr < type->regions[mid].base)
			right = mid;
		else if (addr >= type->regions[mid].base + type->regions[mid].size)
			left = mid + 1;
		else
			return (int)mid;
	} while (left < right);
	return -1;
}

} // namespace

extern "C" {

phys_addr_t memblock_phys_mem_size(void)
{
	return memblock.memory.total_size;
}

phys_addr_t memblock_reserved_size(void)
{
	return memblock.reserved.total_size;
}

phys_addr_t memblock_start_of_DRAM(void)
{
	return memblock.memory.regions[0].base;
}

phys_addr_t memblock_end_of_DRAM(void)
{
	int idx = (int)memblock.memory.cnt - 1;
	return memblock.memory.regions[idx].base + memblock.memory.regions[idx].size;
}

bool memblock_is_memory(phys_addr_t addr)
{
	return memblock_search(&memblock.memory, addr) != -1;
}

bool memblock_is_reserved(phys_addr_t addr)
{
	return memblock_search(&memblock.reserved, addr) != -1;
}

bool memblock_is_map_memory(phys_addr_t addr)
{
	int i = memblock_search(&memblock.memory, addr);
	if (i == -1)
		return false;
	return !memblock_is_nomap(&memblock.memory.regions[i]);
}

bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size)
{
	int idx = memblock_search(&memblock.memory, base);
	phys_addr_t end = base + memblock_cap_size(base, &size);
	if (idx == -1)
		return false;
	return memblock.memory.regions[idx].base <= base &&
	       (memblock.memory.regions[idx].base + memblock.memory.regions[idx].size) >= end;
}

bool memblock_overlaps_region(struct memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	memblock_cap_size(base, &size);
	for (unsigned long i = 0; i < type->cnt; i++)
		if (memblock_addrs_overlap(base, size, type->regions[i].base, type->regions[i].size))
			return true;
	return false;
}

bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size)
{
	return memblock_overlaps_region(&memblock.reserved, base, size);
}

int memblock_search_pfn_nid(unsigned long pfn, unsigned long *start_pfn, unsigned long *end_pfn)
{
	struct memblock_type *type = &memblock.memory;
	int mid = memblock_search(type, PFN_PHYS(pfn));
	if (mid == -1)
		return -1;
	*start_pfn = PFN_DOWN(type->regions[mid].base);
	*end_pfn = PFN_DOWN(type->regions[mid].base + type->regions[mid].size);
	return 0;
}

void __next_mem_range(u64 *idx, int nid, enum memblock_flags flags, struct memblock_type *type_a,
		      struct memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid)
{
	unsigned int idx_a = (unsigned int)(*idx & 0xffffffff);
	unsigned int idx_b = (unsigned int)(*idx >> 32);

	if (WARN_ONCE(nid == MAX_NUMNODES, "Usage of MAX_NUMNODES is deprecated. Use NUMA_NO_NODE instead\n"))
		nid = NUMA_NO_NODE;

	for (; idx_a < type_a->cnt; idx_a++) {
		struct memblock_region *m = &type_a->regions[idx_a];
		phys_addr_t m_start = m->base;
		phys_addr_t m_end = m->base + m->size;

		if (should_skip_region(m, nid, flags))
			continue;
		if (!type_b) {
			if (out_start)
				*out_start = m_start;
			if (out_end)
				*out_end = m_end;
			if (out_nid)
				*out_nid = 0;
			idx_a++;
			*idx = (u32)idx_a | (u64)idx_b << 32;
			return;
		}
		// Walk the gaps of type_b: [0, first), ..., [last end, top].
		for (; idx_b < type_b->cnt + 1; idx_b++) {
			struct memblock_region *r = &type_b->regions[idx_b];
			phys_addr_t r_start = idx_b ? r[-1].base + r[-1].size : 0;
			phys_addr_t r_end = idx_b < type_b->cnt ? r->base : PHYS_ADDR_MAX;

			if (r_start >= m_end)
				break;
			if (m_start < r_end) {
				if (out_start)
					*out_start = m_start > r_start ? m_start : r_start;
				if (out_end)
					*out_end = m_end < r_end ? m_end : r_end;
				if (out_nid)
					*out_nid = 0;
				// Move past whichever ends first.
				if (m_end <= r_end)
					idx_a++;
				else
					idx_b++;
				*idx = (u32)idx_a | (u64)idx_b << 32;
				return;
			}
		}
	}
	*idx = ~0ULL;
}

void __next_mem_range_rev(u64 *idx, int nid, enum memblock_flags flags, struct memblock_type *type_a,
			  struct memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid)
{
	int idx_a = (int)(*idx & 0xffffffff);
	int idx_b = (int)(*idx >> 32);

	if (WARN_ONCE(nid == MAX_NUMNODES, "Usage of MAX_NUMNODES is deprecated. Use NUMA_NO_NODE instead\n"))
		nid = NUMA_NO_NODE;

	if (*idx == ~0ULL) {
		idx_a = (int)type_a->cnt - 1;
		idx_b = type_b ? (int)type_b->cnt : 0;
	}

	for (; idx_a >= 0; idx_a--) {
		struct memblock_region *m = &type_a->regions[idx_a];
		phys_addr_t m_start = m->base;
		phys_addr_t m_end = m->base + m->size;

		if (should_skip_region(m, nid, flags))
			continue;
		if (!type_b) {
			if (out_start)
				*out_start = m_start;
			if (out_end)
				*out_end = m_end;
			if (out_nid)
				*out_nid = 0;
			idx_a--;
			*idx = (u32)idx_a | (u64)(u32)idx_b << 32;
			return;
		}
		for (; idx_b >= 0; idx_b--) {
			struct memblock_region *r = &type_b->regions[idx_b];
			phys_addr_t r_start = idx_b ? r[-1].base + r[-1].size : 0;
			phys_addr_t r_end = idx_b < (int)type_b->cnt ? r->base : PHYS_ADDR_MAX;

			if (r_end <= m_start)
				break;
			if (m_end > r_start) {
				if (out_start)
					*out_start = m_start > r_start ? m_start : r_start;
				if (out_end)
					*out_end = m_end < r_end ? m_end : r_end;
				if (out_nid)
					*out_nid = 0;
				if (m_start >= r_start)
					idx_a--;
				else
					idx_b--;
				*idx = (u32)idx_a | (u64)(u32)idx_b << 32;
				return;
			}
		}
	}
	*idx = ~0ULL;
}

void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn, unsigned long *out_end_pfn, int *out_nid)
{
	struct memblock_type *type = &memblock.memory;
	struct memblock_region *r = nullptr;

	while (++*idx < (int)type->cnt) {
		r = &type->regions[*idx];
		if (PFN_UP(r->base) >= PFN_DOWN(r->base + r->size))
			continue;
		if (nid == MAX_NUMNODES || nid == NUMA_NO_NODE || nid == 0)
			break;
	}
	if (*idx >= (int)type->cnt) {
		*idx = -1;
		return;
	}
	if (out_start_pfn)
		*out_start_pfn = PFN_UP(r->base);
	if (out_end_pfn)
		*out_end_pfn = PFN_DOWN(r->base + r->size);
	if (out_nid)
		*out_nid = 0;
}

void memblock_dump_all(void)
{
	if (!memblock_debug)
		return;
	pr_info("MEMBLOCK configuration:\n");
	pr_info(" memory size = %pa reserved size = %pa\n", &memblock.memory.total_size, &memblock.reserved.total_size);
	struct memblock_type *types[] = {&memblock.memory, &memblock.reserved};
	for (struct memblock_type *type : types) {
		pr_info(" %s.cnt  = 0x%lx\n", type->name, type->cnt);
		for (unsigned long idx = 0; idx < type->cnt; idx++) {
			struct memblock_region *rgn = &type->regions[idx];
			phys_addr_t base = rgn->base, size = rgn->size, end = base + size - 1;
			pr_info(" %s[%#x]\t[%pa-%pa], %pa bytes%s flags: %#x\n", type->name, (unsigned)idx, &base, &end,
				&size, "", (unsigned)rgn->flags);
		}
	}
}

} // extern "C"
