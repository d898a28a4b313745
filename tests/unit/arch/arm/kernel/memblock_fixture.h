// Keeps the boot memory map's memory list across a test that registers
// banks of its own: the test starts from an empty list, and the list the
// rest of the image relies on comes back afterwards.
#pragma once

#include <ovrin/memblock.h>

namespace archtest {

class memory_list_guard {
public:
	memory_list_guard()
	{
		for (unsigned i = 0; i < memblock.memory.cnt && n_ < MAX; i++) {
			if (!memblock.memory.regions[i].size)
				continue;
			saved_[n_].base = memblock.memory.regions[i].base;
			saved_[n_].size = memblock.memory.regions[i].size;
			saved_[n_].flags = memblock.memory.regions[i].flags;
			n_++;
		}
		memblock_remove(0, PHYS_ADDR_MAX);
	}
	~memory_list_guard()
	{
		memblock_remove(0, PHYS_ADDR_MAX);
		for (unsigned i = 0; i < n_; i++) {
			memblock_add(saved_[i].base, saved_[i].size);
			if (saved_[i].flags & MEMBLOCK_NOMAP)
				memblock_mark_nomap(saved_[i].base, saved_[i].size);
		}
	}
	memory_list_guard(const memory_list_guard &) = delete;
	memory_list_guard &operator=(const memory_list_guard &) = delete;

	// The n-th bank now registered, as [base, base + size).
	static bool bank(unsigned n, phys_addr_t *base, phys_addr_t *size)
	{
		if (n >= memblock.memory.cnt || !memblock.memory.regions[n].size)
			return false;
		*base = memblock.memory.regions[n].base;
		*size = memblock.memory.regions[n].size;
		return true;
	}

private:
	static constexpr unsigned MAX = 16;
	struct {
		phys_addr_t base, size;
		unsigned flags;
	} saved_[MAX];
	unsigned n_ = 0;
};

} // namespace archtest
