// Test hooks of the PCI host stand-in (pci_host.cpp).
#pragma once

#include <ovrin/compiler.h>

struct hw_pci;

struct stub_pci_host_state {
	struct hw_pci *last; // the record of the last bring-up
	int inits;           // bring-ups asked for
	int orion5x_irq;     // what orion5x_pci_map_irq answers (-1: the board decides)
};

__BEGIN_DECLS
extern struct stub_pci_host_state stub_pci_host;
__END_DECLS
