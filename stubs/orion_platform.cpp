// Stand-in for the PCIe glue's SoC identification until it is built:
// orion5x_pcie_id reads the PCIe block through the static mapping of the
// internal registers.
#include <asm/plat-orion.h>

namespace {

constexpr unsigned long PCIE_VIRT_BASE = 0xfec40000;

} // namespace

extern "C" void orion5x_pcie_id(u32 *dev, u32 *rev)
{
	*dev = *reinterpret_cast<volatile u32 *>(PCIE_VIRT_BASE) >> 16;
	*rev = *reinterpret_cast<volatile u32 *>(PCIE_VIRT_BASE + 0x8) & 0xff;
}
