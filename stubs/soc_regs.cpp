// Stand-in for the SoC drivers' own register mappings (the timer and the
// system controller, which the platform drivers will map from the device
// tree or the board's I/O table): one page over the bridge registers
// (physical 0xf1020000: RSTOUTn mask, soft reset, the timers), shared by
// the time and reboot stand-ins.  The boot entry's mapping of the SoC
// registers ends with paging_init, so the page is mapped again once the
// vmalloc space exists; before that the boot mapping still covers it.
#include <asm/head.h>
#include <asm/map.h>
#include <asm/memory.h>
#include <ovrin/compiler.h>
#include <ovrin/vmalloc.h>

#include "soc_regs.h"

// The test images carry neither the memory-type table nor a vmalloc space
// worth mapping into: a weak reference keeps those links whole.
#pragma weak get_mem_type

namespace {

constexpr unsigned long BRIDGE_PHYS = DEBUG_UART_SECT_PHYS + 0x20000;
constexpr unsigned long BRIDGE_BOOT_VIRT = DEBUG_UART_SECT_VIRT + 0x20000;

unsigned long bridge_virt;

} // namespace

extern "C" unsigned long stub_soc_bridge_regs(void)
{
	if (bridge_virt)
		return bridge_virt;
	if (!get_mem_type)
		return BRIDGE_BOOT_VIRT;
	struct vm_struct *area = get_vm_area(PAGE_SIZE, VM_IOREMAP);
	if (!area)
		return BRIDGE_BOOT_VIRT;
	unsigned long addr = reinterpret_cast<unsigned long>(area->addr);
	if (ioremap_page_range(addr, addr + PAGE_SIZE, BRIDGE_PHYS, get_mem_type(MT_DEVICE)->prot_pte)) {
		free_vm_area(area);
		return BRIDGE_BOOT_VIRT;
	}
	bridge_virt = addr;
	return addr;
}

// What the restart can use without allocating: the page once mapped, else
// the boot mapping (good until paging_init).
extern "C" unsigned long stub_soc_bridge_regs_mapped(void)
{
	return bridge_virt ? bridge_virt : BRIDGE_BOOT_VIRT;
}
