// Device-tree addresses: a node's "reg" (or, below a PCI bus,
// "assigned-addresses") translated up through the buses' "ranges" (or
// "dma-ranges") to CPU physical addresses, made into resources and mapped.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/of.h>
#include <ovrin/types.h>

struct resource;
struct bus_dma_region;
struct of_bus;

// A translation that failed.
#define OF_BAD_ADDR (~0ULL)

// A cursor over a bus node's "ranges" or "dma-ranges".
struct of_pci_range_parser {
	struct device_node *node;
	const struct of_bus *bus;
	const __be32 *range;
	const __be32 *end;
	int na;	 // child address cells
	int ns;	 // child size cells
	int pna; // parent address cells
	bool dma;
};
#define of_range_parser of_pci_range_parser

// One range: contiguous entries of the same kind come back merged.
struct of_pci_range {
	union {
		u64 pci_addr;
		u64 bus_addr;
	};
	u64 cpu_addr;
	u64 size;
	u32 flags;
};
#define of_range of_pci_range

__BEGIN_DECLS
const __be32 *of_get_address(struct device_node *dev, int index, u64 *size, unsigned int *flags);
const __be32 *of_get_pci_address(struct device_node *dev, int bar_no, u64 *size, unsigned int *flags);
u64 of_translate_address(struct device_node *dev, const __be32 *in_addr);
u64 of_translate_dma_address(struct device_node *dev, const __be32 *in_addr);
int of_address_to_resource(struct device_node *dev, int index, struct resource *r);
int of_pci_address_to_resource(struct device_node *dev, int bar, struct resource *r);
void __iomem *of_iomap(struct device_node *np, int index);
void __iomem *of_io_request_and_map(struct device_node *np, int index, const char *name);

int of_pci_range_parser_init(struct of_pci_range_parser *parser, struct device_node *node);
int of_pci_dma_range_parser_init(struct of_pci_range_parser *parser, struct device_node *node);
struct of_pci_range *of_pci_range_parser_one(struct of_pci_range_parser *parser, struct of_pci_range *range);
int of_pci_range_to_resource(struct of_pci_range *range, struct device_node *np, struct resource *res);

int of_dma_get_range(struct device_node *np, const struct bus_dma_region **map);
bool of_dma_is_coherent(struct device_node *np);
phys_addr_t of_dma_get_max_cpu_address(struct device_node *np);
__END_DECLS

#define of_range_parser_init of_pci_range_parser_init
#define for_each_of_pci_range(parser, range) for (; of_pci_range_parser_one(parser, range);)
#define for_each_of_range for_each_of_pci_range
