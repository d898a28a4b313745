/*
 * Device registers and I/O memory: the register accessors, string I/O to a
 * FIFO port, the ioremap family that maps device ranges into the vmalloc
 * space, the PCI I/O window, the byte-wise I/O copies and the checks of
 * /dev/mem.
 */
#pragma once

#include <asm/memory.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct pci_dev;
struct mem_type;

inline u8 readb_relaxed(const volatile void __iomem *addr)
{
	return *(const volatile u8 *)addr;
}
inline u16 readw_relaxed(const volatile void __iomem *addr)
{
	return *(const volatile u16 *)addr;
}
inline u32 readl_relaxed(const volatile void __iomem *addr)
{
	return *(const volatile u32 *)addr;
}
inline void writeb_relaxed(u8 v, volatile void __iomem *addr)
{
	*(volatile u8 *)addr = v;
}
inline void writew_relaxed(u16 v, volatile void __iomem *addr)
{
	*(volatile u16 *)addr = v;
}
inline void writel_relaxed(u32 v, volatile void __iomem *addr)
{
	*(volatile u32 *)addr = v;
}

/* The PCI I/O window holds port space 0..IO_SPACE_LIMIT (asm/pgtable.h). */
#define IO_SPACE_LIMIT 0xffffful

__BEGIN_DECLS
/*
 * String I/O: count elements between the buffer and the one register at
 * addr; the register is accessed exactly count times, in order.
 */
void __raw_readsb(const volatile void __iomem *addr, void *data, int bytelen);
void __raw_readsw(const volatile void __iomem *addr, void *data, int count);
void __raw_readsl(const volatile void __iomem *addr, void *data, int count);
void __raw_writesb(volatile void __iomem *addr, const void *data, int bytelen);
void __raw_writesw(volatile void __iomem *addr, const void *data, int count);
void __raw_writesl(volatile void __iomem *addr, const void *data, int count);

/* Byte-wise copies to and from I/O memory. */
void _memcpy_fromio(void *to, const volatile void __iomem *from, size_t count);
void _memcpy_toio(volatile void __iomem *to, const void *from, size_t count);
void _memset_io(volatile void __iomem *dst, int c, size_t count);
/* Read-modify-write of a register shared between drivers: the bits of mask
 * take those of set, with interrupts masked. */
void atomic_io_modify(void __iomem *reg, u32 mask, u32 set);
void atomic_io_modify_relaxed(void __iomem *reg, u32 mask, u32 set);

/*
 * Mappings of physical ranges with a memory type of the kernel's table
 * (asm/map.h): a static mapping of the same type is reused, 2 MiB-aligned
 * ranges get sections, the rest pages in the vmalloc space.  Null on any
 * failure.
 */
void __iomem *ioremap(phys_addr_t phys, size_t size);
void __iomem *ioremap_cache(phys_addr_t phys, size_t size);
void __iomem *ioremap_wc(phys_addr_t phys, size_t size);
void __iomem *pci_remap_cfgspace(phys_addr_t phys, size_t size);
void *arch_memremap_wb(phys_addr_t phys, size_t size);
void __iomem *__arm_ioremap_exec(phys_addr_t phys, size_t size, bool cached);
void __iomem *__arm_ioremap_pfn(unsigned long pfn, unsigned long offset, size_t size, unsigned int mtype);
void __iomem *__arm_ioremap_caller(phys_addr_t phys, size_t size, unsigned int mtype, void *caller);
void __iomem *__arm_ioremap_pfn_caller(unsigned long pfn, unsigned long offset, size_t size, unsigned int mtype,
				       void *caller);
void iounmap(volatile void __iomem *addr);
void __iounmap(volatile void __iomem *addr);
/* Replaceable by a platform that interposes on every ioremap and iounmap. */
extern void __iomem *(*arch_ioremap_caller)(phys_addr_t phys, size_t size, unsigned int mtype, void *caller);
extern void (*arch_iounmap)(volatile void __iomem *addr);
/* One page at virt, with the type's page protection. */
int ioremap_page(unsigned long virt, unsigned long phys, const struct mem_type *mtype);
/* Whether memremap of phys may use the linear map (it is mapped RAM). */
bool arch_memremap_can_ram_remap(phys_addr_t phys, size_t size, unsigned long flags);

/* The PCI I/O window. */
extern unsigned int pci_ioremap_mem_type;
void pci_ioremap_set_mem_type(int mem_type);
int pci_ioremap_io(unsigned int offset, phys_addr_t phys);
void __iomem *ioport_map(unsigned long port, unsigned int nr);
void ioport_unmap(void __iomem *addr);
void pci_iounmap(struct pci_dev *dev, void __iomem *addr);

/* What /dev/mem may reach. */
int valid_phys_addr_range(phys_addr_t addr, size_t size);
int valid_mmap_phys_addr_range(unsigned long pfn, size_t size);
int devmem_is_allowed(unsigned long pfn);
__END_DECLS
