// Mappings of a PCI function's BARs for register access: I/O BARs through
// the port window, memory BARs uncached or write-combining.
#include <asm/io.h>
#include <ovrin/pci.h>

namespace {

void __iomem *map_bar(struct pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen, bool wc)
{
	resource_size_t start = pci_resource_start(dev, bar);
	resource_size_t len = pci_resource_len(dev, bar);
	unsigned long flags = pci_resource_flags(dev, bar);

	if (len <= offset || !start)
		return nullptr;
	len -= offset;
	start += offset;
	if (maxlen && len > maxlen)
		len = maxlen;
	if (flags & IORES_TYPE_IO)
		return wc ? nullptr : ioport_map(start, len);
	if (flags & IORES_TYPE_MEM)
		return wc ? ioremap_wc(start, len) : ioremap(start, len);
	return nullptr;
}

} // namespace

extern "C" {

void __iomem *pci_iomap_range(struct pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen)
{
	return map_bar(dev, bar, offset, maxlen, false);
}

void __iomem *pci_iomap(struct pci_dev *dev, int bar, unsigned long maxlen)
{
	return map_bar(dev, bar, 0, maxlen, false);
}

void __iomem *pci_iomap_wc_range(struct pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen)
{
	return map_bar(dev, bar, offset, maxlen, true);
}

void __iomem *pci_iomap_wc(struct pci_dev *dev, int bar, unsigned long maxlen)
{
	return map_bar(dev, bar, 0, maxlen, true);
}

} // extern "C"
