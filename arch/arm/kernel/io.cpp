// Byte-wise copies to and from I/O memory, and the read-modify-write of a
// register that several drivers share.
#include <asm/io.h>
#include <ovrin/irqflags.h>

extern "C" void _memcpy_fromio(void *to, const volatile void __iomem *from, size_t count)
{
	auto *t = static_cast<u8 *>(to);
	auto *f = static_cast<const volatile u8 *>(from);
	while (count--)
		*t++ = *f++;
}

extern "C" void _memcpy_toio(volatile void __iomem *to, const void *from, size_t count)
{
	auto *t = static_cast<volatile u8 *>(to);
	auto *f = static_cast<const u8 *>(from);
	while (count--)
		*t++ = *f++;
}

extern "C" void _memset_io(volatile void __iomem *dst, int c, size_t count)
{
	auto *d = static_cast<volatile u8 *>(dst);
	while (count--)
		*d++ = u8(c);
}

// One CPU: masking interrupts keeps other users of the register out.
extern "C" void atomic_io_modify_relaxed(void __iomem *reg, u32 mask, u32 set)
{
	ovrin::irq_save_guard irqs_off;
	u32 value = readl_relaxed(reg) & ~mask;
	writel_relaxed(value | (set & mask), reg);
}

extern "C" void atomic_io_modify(void __iomem *reg, u32 mask, u32 set)
{
	atomic_io_modify_relaxed(reg, mask, set);
}
