// The boot-time memory map: the sorted region arrays of existing and
// reserved RAM, their editing (add, remove, isolate, merge, double) and the
// boot allocator that carves memory minus reserved.  Reading the map is in
// memblock_walk.cpp, releasing it to the buddy allocator in
// memblock_free.cpp.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/memblock.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

struct memblock_region memblock_memory_init_regions[INIT_MEMBLOCK_REGIONS];
struct memblock_region memblock_reserved_init_regions[INIT_MEMBLOCK_REGIONS];

int memblock_memory_in_slab;
int memblock_reserved_in_slab;

inline phys_addr_t round_down(phys_addr_t x, phys_addr_t align)
{
	return x & ~(align - 1);
}

inline phys_addr_t round_up(phys_addr_t x, phys_addr_t align)
{
	return (x + align - 1) & ~(align - 1);
}

#define memblock_dbg(fmt, ...)                       \
	do {                                         \
		if (memblock_debug)                  \
			pr_info(fmt, ##__VA_ARGS__); \
	} while (0)

void memblock_remove_region(struct memblock_type *type, unsigned long r)
{
	type->total_size -= type->regions[r].size;
	memmove(&type->regions[r], &type->regions[r + 1], (type->cnt - (r + 1)) * sizeof(type->regions[r]));
	type->cnt--;
	if (type->cnt == 0) {
		WARN_ON(type->total_size != 0);
		type->cnt = 1;
		type->regions[0].base = 0;
		type->regions[0].size = 0;
		type->regions[0].flags = MEMBLOCK_NONE;
	}
}

int memblock_double_array(struct memblock_type *type, phys_addr_t new_area_start, phys_addr_t new_area_size)
{
	struct memblock_region *new_array, *old_array;
	phys_addr_t old_alloc_size, new_alloc_size;
	phys_addr_t old_size, new_size, addr = 0, new_end;
	int use_slab = slab_is_available();
	int *in_slab;

	if (!memblock_can_resize)
		return -1;

	old_size = type->max * sizeof(struct memblock_region);
	new_size = old_size << 1;
	old_alloc_size = PAGE_ALIGN(old_size);
	new_alloc_size = PAGE_ALIGN(new_size);

	in_slab = type == &memblock.memory ? &memblock_memory_in_slab : &memblock_reserved_in_slab;

	if (use_slab) {
		new_array = (struct memblock_region *)kmalloc(new_size, GFP_KERNEL);
		addr = new_array ? __pa(new_array) : 0;
	} else {
		// Only the reserved array must keep clear of the range being added.
		if (type != &memblock.reserved)
			new_area_start = new_area_size = 0;
		addr = memblock_find_in_range(new_area_start + new_area_size, memblock.current_limit, new_alloc_size,
					      PAGE_SIZE);
		if (!addr && new_area_size)
			addr = memblock_find_in_range(
				0, new_area_start < memblock.current_limit ? new_area_start : memblock.current_limit,
				new_alloc_size, PAGE_SIZE);
		new_array = addr ? (struct memblock_region *)__va(addr) : nullptr;
	}
	if (!addr) {
		pr_err("memblock: Failed to double %s array from %ld to %ld entries !\n", type->name, (long)type->max,
		       (long)type->max * 2);
		return -1;
	}

	new_end = addr + new_size - 1;
	memblock_dbg("memblock: %s is doubled to %ld at [%pa-%pa]", type->name, (long)type->max * 2, &addr, &new_end);

	memcpy(new_array, type->regions, old_size);
	memset(new_array + type->max, 0, old_size);
	old_array = type->regions;
	type->regions = new_array;
	type->max <<= 1;

	if (*in_slab)
		kfree(old_array);
	else if (old_array != memblock_memory_init_regions && old_array != memblock_reserved_init_regions)
		memblock_free(__pa(old_array), old_alloc_size);

	if (!use_slab)
		BUG_ON(memblock_reserve(addr, new_alloc_size));
	*in_slab = use_slab;
	return 0;
}

void memblock_merge_regions(struct memblock_type *type)
{
	unsigned long i = 0;
	while (i < type->cnt - 1) {
		struct memblock_region *this_rgn = &type->regions[i];
		struct memblock_region *next = &type->regions[i + 1];
		if (this_rgn->base + this_rgn->size != next->base || this_rgn->flags != next->flags) {
			BUG_ON(this_rgn->base + this_rgn->size > next->base);
			i++;
			continue;
		}
		this_rgn->size += next->size;
		memmove(next, next + 1, (type->cnt - (i + 2)) * sizeof(*next));
		type->cnt--;
	}
}

void memblock_insert_region(struct memblock_type *type, int idx, phys_addr_t base, phys_addr_t size,
			    enum memblock_flags flags)
{
	struct memblock_region *rgn = &type->regions[idx];
	BUG_ON(type->cnt >= type->max);
	memmove(rgn + 1, rgn, (type->cnt - idx) * sizeof(*rgn));
	rgn->base = base;
	rgn->size = size;
	rgn->flags = flags;
	type->cnt++;
	type->total_size += size;
}

int memblock_add_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size, enum memblock_flags flags)
{
	bool insert = false;
	phys_addr_t obase = base;
	phys_addr_t end = base + memblock_cap_size(base, &size);
	int idx, nr_new;
	struct memblock_region *rgn;

	if (!size)
		return 0;

	if (type->regions[0].size == 0) {
		WARN_ON(type->cnt != 1 || type->total_size);
		type->regions[0].base = base;
		type->regions[0].size = size;
		type->regions[0].flags = flags;
		type->total_size = size;
		return 0;
	}
repeat:
	// The first pass counts the new pieces, the second inserts them.
	base = obase;
	nr_new = 0;
	for (idx = 0, rgn = type->regions; idx < (int)type->cnt; idx++, rgn = &type->regions[idx]) {
		phys_addr_t rbase = rgn->base;
		phys_addr_t rend = rbase + rgn->size;
		if (rbase >= end)
			break;
		if (rend <= base)
			continue;
		if (rbase > base) {
			WARN_ON(flags != rgn->flags);
			nr_new++;
			if (insert)
				memblock_insert_region(type, idx++, base, rbase - base, flags);
		}
		base = rend < end ? rend : end;
	}
	if (base < end) {
		nr_new++;
		if (insert)
			memblock_insert_region(type, idx, base, end - base, flags);
	}

	if (!nr_new)
		return 0;
	if (!insert) {
		while (type->cnt + nr_new > type->max)
			if (memblock_double_array(type, obase, size) < 0)
				return -ENOMEM;
		insert = true;
		goto repeat;
	}
	memblock_merge_regions(type);
	return 0;
}

int memblock_isolate_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size, int *start_rgn, int *end_rgn)
{
	phys_addr_t end = base + memblock_cap_size(base, &size);
	int idx;
	struct memblock_region *rgn;

	*start_rgn = *end_rgn = 0;
	if (!size)
		return 0;
	while (type->cnt + 2 > type->max)
		if (memblock_double_array(type, base, size) < 0)
			return -ENOMEM;

	for (idx = 0, rgn = type->regions; idx < (int)type->cnt; idx++, rgn = &type->regions[idx]) {
		phys_addr_t rbase = rgn->base;
		phys_addr_t rend = rbase + rgn->size;
		if (rbase >= end)
			break;
		if (rend <= base)
			continue;
		if (rbase < base) {
			// Split at base: the lower part becomes its own region.
			rgn->base = base;
			rgn->size -= base - rbase;
			type->total_size -= base - rbase;
			memblock_insert_region(type, idx, rbase, base - rbase, rgn->flags);
		} else if (rend > end) {
			// Split at end and look at the lower part again.
			rgn->base = end;
			rgn->size -= end - rbase;
			type->total_size -= end - rbase;
			memblock_insert_region(type, idx--, rbase, end - rbase, rgn->flags);
		} else {
			if (!*end_rgn)
				*start_rgn = idx;
			*end_rgn = idx + 1;
		}
	}
	return 0;
}

int memblock_remove_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	int start_rgn, end_rgn;
	int ret = memblock_isolate_range(type, base, size, &start_rgn, &end_rgn);
	if (ret)
		return ret;
	for (int i = end_rgn - 1; i >= start_rgn; i--)
		memblock_remove_region(type, (unsigned long)i);
	return 0;
}

int memblock_setclr_flag(phys_addr_t base, phys_addr_t size, int set, int flag)
{
	struct memblock_type *type = &memblock.memory;
	int start_rgn, end_rgn;
	int ret = memblock_isolate_range(type, base, size, &start_rgn, &end_rgn);
	if (ret)
		return ret;
	for (int i = start_rgn; i < end_rgn; i++) {
		struct memblock_region *r = &type->regions[i];
		if (set)
			r->flags = (enum memblock_flags)(r->flags | flag);
		else
			r->flags = (enum memblock_flags)(r->flags & ~flag);
	}
	memblock_merge_regions(type);
	return 0;
}

phys_addr_t __find_max_addr(phys_addr_t limit)
{
	phys_addr_t max_addr = PHYS_ADDR_MAX;
	struct memblock_region *r;
	for_each_mem_region(r) {
		if (limit <= r->size) {
			max_addr = r->base + limit;
			break;
		}
		limit -= r->size;
	}
	return max_addr;
}

phys_addr_t memblock_find_in_range_node(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end,
					int nid, enum memblock_flags flags)
{
	phys_addr_t this_start, this_end, cand;
	u64 i;

	if (end == MEMBLOCK_ALLOC_ACCESSIBLE || end == 1)
		end = memblock.current_limit;
	// The first page of physical memory is never handed out.
	if (start < PAGE_SIZE)
		start = PAGE_SIZE;
	if (end < start)
		end = start;

	if (memblock_bottom_up()) {
		for_each_free_mem_range(i, nid, flags, &this_start, &this_end, nullptr) {
			this_start = this_start > start ? this_start : start;
			this_end = this_end < end ? this_end : end;
			cand = round_up(this_start, align);
			if (cand < this_end && this_end - cand >= size)
				return cand;
		}
		return 0;
	}
	for_each_free_mem_range_reverse(i, nid, flags, &this_start, &this_end, nullptr) {
		this_start = this_start > start ? this_start : start;
		this_end = this_end < end ? this_end : end;
		if (this_end < size)
			continue;
		cand = round_down(this_end - size, align);
		if (cand >= this_start)
			return cand;
	}
	return 0;
}

// The debug lines name who asked, through the return address.
#define CALLER (__builtin_return_address(0))

phys_addr_t memblock_alloc_range_nid(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end, int nid,
				     bool exact_nid)
{
	enum memblock_flags flags = system_has_some_mirror ? MEMBLOCK_MIRROR : MEMBLOCK_NONE;
	phys_addr_t found;

	if (WARN_ONCE(nid == MAX_NUMNODES, "Usage of MAX_NUMNODES is deprecated. Use NUMA_NO_NODE instead\n"))
		nid = NUMA_NO_NODE;
	if (!align) {
		dump_stack();
		align = SMP_CACHE_BYTES;
	}
again:
	found = memblock_find_in_range_node(size, align, start, end, nid, flags);
	if (found && !memblock_reserve(found, size))
		return found;
	if (nid != NUMA_NO_NODE && !exact_nid) {
		found = memblock_find_in_range_node(size, align, start, end, NUMA_NO_NODE, flags);
		if (found && !memblock_reserve(found, size))
			return found;
	}
	if (flags & MEMBLOCK_MIRROR) {
		flags = (enum memblock_flags)(flags & ~MEMBLOCK_MIRROR);
		pr_warn("Could not allocate %pap bytes of mirrored memory\n", &size);
		goto again;
	}
	return 0;
}

void *memblock_alloc_internal(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, phys_addr_t max_addr, int nid,
			      bool exact_nid)
{
	if (WARN_ON_ONCE(slab_is_available()))
		return kzalloc(size, GFP_NOWAIT);
	phys_addr_t alloc = memblock_alloc_range_nid(size, align, min_addr, max_addr, nid, exact_nid);
	if (!alloc && min_addr)
		alloc = memblock_alloc_range_nid(size, align, 0, max_addr, nid, exact_nid);
	if (!alloc)
		return nullptr;
	return phys_to_virt(alloc);
}

} // namespace

extern "C" {

struct memblock memblock = {
	.current_limit = MEMBLOCK_ALLOC_ANYWHERE,
	.memory = {1, INIT_MEMBLOCK_REGIONS, 0, memblock_memory_init_regions, "memory"},
	.reserved = {1, INIT_MEMBLOCK_REGIONS, 0, memblock_reserved_init_regions, "reserved"},
};
int memblock_debug;
int memblock_can_resize;
bool system_has_some_mirror;
unsigned long min_low_pfn, max_low_pfn, max_pfn, max_possible_pfn;

int memblock_add_node(phys_addr_t base, phys_addr_t size, int nid)
{
	return memblock_add_range(&memblock.memory, base, size, MEMBLOCK_NONE);
}

int memblock_add(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", "memblock_add", &base, &end, CALLER);
	return memblock_add_range(&memblock.memory, base, size, MEMBLOCK_NONE);
}

int memblock_remove(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", "memblock_remove", &base, &end, CALLER);
	return memblock_remove_range(&memblock.memory, base, size);
}

int memblock_free(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", "memblock_free", &base, &end, CALLER);
	return memblock_remove_range(&memblock.reserved, base, size);
}

int memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", "memblock_reserve", &base, &end, CALLER);
	return memblock_add_range(&memblock.reserved, base, size, MEMBLOCK_NONE);
}

int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(base, size, 1, MEMBLOCK_HOTPLUG);
}

int memblock_clear_hotplug(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(base, size, 0, MEMBLOCK_HOTPLUG);
}

int memblock_mark_mirror(phys_addr_t base, phys_addr_t size)
{
	system_has_some_mirror = true;
	return memblock_setclr_flag(base, size, 1, MEMBLOCK_MIRROR);
}

int memblock_mark_nomap(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(base, size, 1, MEMBLOCK_NOMAP);
}

int memblock_clear_nomap(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(base, size, 0, MEMBLOCK_NOMAP);
}

int memblock_set_node(phys_addr_t, phys_addr_t, struct memblock_type *, int)
{
	return 0;
}

void memblock_set_current_limit(phys_addr_t limit)
{
	memblock.current_limit = limit;
}

phys_addr_t memblock_get_current_limit(void)
{
	return memblock.current_limit;
}

void memblock_allow_resize(void)
{
	memblock_can_resize = 1;
}

void memblock_enforce_memory_limit(phys_addr_t limit)
{
	if (!limit)
		return;
	phys_addr_t max_addr = __find_max_addr(limit);
	if (max_addr == PHYS_ADDR_MAX)
		return;
	memblock_remove_range(&memblock.memory, max_addr, PHYS_ADDR_MAX);
	memblock_remove_range(&memblock.reserved, max_addr, PHYS_ADDR_MAX);
}

void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size)
{
	int start_rgn, end_rgn;
	if (!size)
		return;
	if (memblock_isolate_range(&memblock.memory, base, size, &start_rgn, &end_rgn))
		return;
	for (int i = (int)memblock.memory.cnt - 1; i >= end_rgn; i--)
		if (!memblock_is_nomap(&memblock.memory.regions[i]))
			memblock_remove_region(&memblock.memory, (unsigned long)i);
	for (int i = start_rgn - 1; i >= 0; i--)
		if (!memblock_is_nomap(&memblock.memory.regions[i]))
			memblock_remove_region(&memblock.memory, (unsigned long)i);
	memblock_remove_range(&memblock.reserved, 0, base);
	memblock_remove_range(&memblock.reserved, base + size, PHYS_ADDR_MAX);
}

void memblock_mem_limit_remove_map(phys_addr_t limit)
{
	if (!limit)
		return;
	phys_addr_t max_addr = __find_max_addr(limit);
	if (max_addr == PHYS_ADDR_MAX)
		return;
	memblock_cap_memory_range(0, max_addr);
}

void memblock_trim_memory(phys_addr_t align)
{
	struct memblock_region *r;
	for (unsigned long i = 0; i < memblock.memory.cnt; i++) {
		r = &memblock.memory.regions[i];
		phys_addr_t orig_start = r->base;
		phys_addr_t orig_end = r->base + r->size;
		phys_addr_t start = round_up(orig_start, align);
		phys_addr_t end = round_down(orig_end, align);
		if (start == orig_start && end == orig_end)
			continue;
		if (start < end) {
			r->base = start;
			r->size = end - start;
			memblock.memory.total_size -= (orig_end - orig_start) - (end - start);
		} else {
			memblock_remove_region(&memblock.memory, i);
			i--;
		}
	}
}

phys_addr_t memblock_find_in_range(phys_addr_t start, phys_addr_t end, phys_addr_t size, phys_addr_t align)
{
	enum memblock_flags flags = system_has_some_mirror ? MEMBLOCK_MIRROR : MEMBLOCK_NONE;
	phys_addr_t ret;
again:
	ret = memblock_find_in_range_node(size, align, start, end, NUMA_NO_NODE, flags);
	if (!ret && (flags & MEMBLOCK_MIRROR)) {
		pr_warn("Could not allocate %pap bytes of mirrored memory\n", &size);
		flags = (enum memblock_flags)(flags & ~MEMBLOCK_MIRROR);
		goto again;
	}
	return ret;
}

phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end)
{
	return memblock_alloc_range_nid(size, align, start, end, NUMA_NO_NODE, false);
}

phys_addr_t memblock_phys_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid)
{
	return memblock_alloc_range_nid(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE, nid, false);
}

void *memblock_alloc_exact_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, phys_addr_t max_addr,
				   int nid)
{
	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=%pa max_addr=%pa %pS\n", "memblock_alloc_exact_nid_raw",
		     (u64)size, (u64)align, nid, &min_addr, &max_addr, CALLER);
	return memblock_alloc_internal(size, align, min_addr, max_addr, nid, true);
}

void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, phys_addr_t max_addr,
				 int nid)
{
	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=%pa max_addr=%pa %pS\n", "memblock_alloc_try_nid_raw",
		     (u64)size, (u64)align, nid, &min_addr, &max_addr, CALLER);
	return memblock_alloc_internal(size, align, min_addr, max_addr, nid, false);
}

void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, phys_addr_t max_addr, int nid)
{
	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=%pa max_addr=%pa %pS\n", "memblock_alloc_try_nid",
		     (u64)size, (u64)align, nid, &min_addr, &max_addr, CALLER);
	void *ptr = memblock_alloc_internal(size, align, min_addr, max_addr, nid, false);
	if (ptr)
		memset(ptr, 0, size);
	return ptr;
}

} // extern "C"

namespace {

int __init early_memblock(char *p)
{
	if (p && strstr(p, "debug"))
		memblock_debug = 1;
	return 0;
}
early_param("memblock", early_memblock);

} // namespace
