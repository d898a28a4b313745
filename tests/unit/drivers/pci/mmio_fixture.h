// Register blocks of the tests' own behind physical addresses: while a
// window lives, mapping any range inside it gives its bytes, and
// unmapping them is a no-op.  Mappings that reach past its end fail, so a
// reader that maps too little or reads past what it mapped shows.
#pragma once

#include "ovtest.h"
#include "../../image/image.h"

#include <asm/io.h>
#include <ovrin/string.h>

namespace pcitest {

struct mmio_window {
	static inline mmio_window *self;
	phys_addr_t phys;
	size_t size;
	u8 *bytes;
	unsigned maps = 0;
	size_t last_len = 0;
	void __iomem *(*saved)(phys_addr_t, size_t, unsigned int, void *);

	mmio_window(phys_addr_t phys_, u8 *bytes_, size_t size_) : phys(phys_), size(size_), bytes(bytes_)
	{
		memset(bytes, 0, size);
		self = this;
		saved = arch_ioremap_caller;
		arch_ioremap_caller = map;
		unit_iounmap_hook = unmap;
	}
	~mmio_window()
	{
		arch_ioremap_caller = saved;
		unit_iounmap_hook = nullptr;
		self = nullptr;
	}
	mmio_window(const mmio_window &) = delete;
	mmio_window &operator=(const mmio_window &) = delete;

	u32 &reg(size_t off) { return *reinterpret_cast<u32 *>(bytes + off); }

	static void __iomem *map(phys_addr_t p, size_t len, unsigned int, void *)
	{
		mmio_window *w = self;
		if (p < w->phys || p - w->phys + len > w->size)
			return nullptr;
		w->maps++;
		w->last_len = len;
		return w->bytes + (p - w->phys);
	}
	static bool unmap(volatile void __iomem *addr)
	{
		mmio_window *w = self;
		auto *a = const_cast<u8 *>(static_cast<volatile u8 *>(addr));
		return w && a >= w->bytes && a < w->bytes + w->size;
	}
};

} // namespace pcitest
