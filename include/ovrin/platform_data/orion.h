// Platform data of Orion on-chip blocks registered without a device tree:
// the 8250 UART ports, the EHCI controller's PHY generation and the SATA
// controller's port count.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ioport.h>
#include <ovrin/types.h>

// 8250 register access and port flags.
#define UPIO_MEM 2
#define UPF_SKIP_TEST (1u << 6)
#define UPF_BOOT_AUTOCONF (1u << 28)

struct plat_serial8250_port {
	unsigned long iobase;
	void __iomem *membase;
	resource_size_t mapbase;
	unsigned int irq;
	unsigned long irqflags;
	unsigned int uartclk;
	void *private_data;
	unsigned char regshift;
	unsigned char iotype;
	unsigned char hub6;
	unsigned char has_sysrq;
	unsigned int type;
	unsigned int flags;
};

enum orion_ehci_phy_ver {
	EHCI_PHY_ORION,
	EHCI_PHY_DD,
	EHCI_PHY_KW,
	EHCI_PHY_NA,
};

struct orion_ehci_data {
	enum orion_ehci_phy_ver phy_version;
};

struct mv_sata_platform_data {
	int n_ports;
};
