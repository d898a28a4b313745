// Stand-in for the boot-time memory map until it is built: memory and
// reserved ranges kept as unsorted lists (no merging, no splitting), and
// boot allocations carved from a static 128 KiB arena rather than from the
// mapped memory.
#include <ovrin/memblock.h>
#include <ovrin/errno.h>
#include <ovrin/string.h>

namespace {

struct range {
	phys_addr_t base;
	phys_addr_t size;
	unsigned int flags;
};

constexpr unsigned int FLAG_HOTPLUG = 1, FLAG_NOMAP = 4;
constexpr int MAX_RANGES = 128;

struct range_list {
	range r[MAX_RANGES];
	int cnt;

	int add(phys_addr_t base, phys_addr_t size)
	{
		if (!size)
			return 0;
		if (cnt == MAX_RANGES)
			return -ENOMEM;
		r[cnt++] = {base, size, 0};
		return 0;
	}

	int remove(phys_addr_t base, phys_addr_t size)
	{
		for (int i = 0; i < cnt; i++) {
			if (r[i].base == base && r[i].size == size) {
				r[i] = r[--cnt];
				return 0;
			}
		}
		return 0;
	}

	bool overlaps(u64 base, u64 size) const
	{
		for (int i = 0; i < cnt; i++)
			if (base < u64(r[i].base) + r[i].size && u64(r[i].base) < base + size)
				return true;
		return false;
	}

	int mark(phys_addr_t base, phys_addr_t size, unsigned int flag)
	{
		for (int i = 0; i < cnt; i++)
			if (u64(base) < u64(r[i].base) + r[i].size && r[i].base < u64(base) + size)
				r[i].flags |= flag;
		return 0;
	}

	phys_addr_t total() const
	{
		phys_addr_t t = 0;
		for (int i = 0; i < cnt; i++)
			t += r[i].size;
		return t;
	}
};

constinit range_list memory_ranges;
constinit range_list reserved_ranges;

constexpr size_t ARENA_SIZE = 128 * 1024;
alignas(64) u8 arena[ARENA_SIZE];
size_t arena_used;

} // namespace

extern "C" int memblock_add(phys_addr_t base, phys_addr_t size) { return memory_ranges.add(base, size); }
extern "C" int memblock_remove(phys_addr_t base, phys_addr_t size) { return memory_ranges.remove(base, size); }
extern "C" int memblock_reserve(phys_addr_t base, phys_addr_t size) { return reserved_ranges.add(base, size); }
extern "C" int memblock_free(phys_addr_t base, phys_addr_t size) { return reserved_ranges.remove(base, size); }

extern "C" int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size)
{
	return memory_ranges.mark(base, size, FLAG_HOTPLUG);
}

extern "C" int memblock_mark_nomap(phys_addr_t base, phys_addr_t size)
{
	return memory_ranges.mark(base, size, FLAG_NOMAP);
}

extern "C" bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size)
{
	return reserved_ranges.overlaps(base, size);
}

extern "C" bool memblock_is_memory(phys_addr_t addr) { return memory_ranges.overlaps(addr, 1); }
extern "C" bool memblock_is_reserved(phys_addr_t addr) { return reserved_ranges.overlaps(addr, 1); }
extern "C" phys_addr_t memblock_phys_mem_size(void) { return memory_ranges.total(); }
extern "C" phys_addr_t memblock_reserved_size(void) { return reserved_ranges.total(); }

extern "C" void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t, phys_addr_t, int)
{
	if (!align)
		align = 8;
	size_t start = (arena_used + align - 1) & ~size_t(align - 1);
	if (start > ARENA_SIZE || size > ARENA_SIZE - start)
		return nullptr;
	arena_used = start + size;
	memset(arena + start, 0, size);
	return arena + start;
}
