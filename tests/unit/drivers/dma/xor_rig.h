// The simulated board's first XOR engine probed by its driver, once per
// image (the driver has no removal; it is probed by hand, never
// registered): the MBus state the driver reads (DRAM
// at 0 and 256 MiB, one I/O window at 0xc0000000, in the Orion fixture's
// register words), the engine's registers reached one to one, and an
// interrupt of the rig's own standing in for the engine's line.
#pragma once

#include "dma_fixture.h"
#include "../irqchip/orion_fixture.h"
#include "../../kernel/actors.h"
#include "../../../../drivers/dma/mv_xor.h"

#include <asm/dma-mapping.h>
#include <asm/io.h>
#include <ovrin/interrupt.h>
#include <ovrin/irq.h>
#include <ovrin/irqdesc.h>
#include <ovrin/mbus.h>
#include <ovrin/platform_data/dma-mv_xor.h>

namespace xor_rig {

// The simulated Kirkwood board (a Marvell core), whose first XOR engine
// this is; the Orion board's engines sit elsewhere.
inline bool on_kirkwood()
{
	if (ovtest_platform_on_qemu())
		return false;
	u32 midr;
	__asm__ volatile("mrc p15, 0, %0, c0, c0, 0" : "=r"(midr));
	return (midr >> 24) == 0x56;
}

inline constexpr unsigned long XOR_LOW = 0xf1060800, XOR_HIGH = 0xf1060a00;
inline constexpr unsigned long CAUSE = XOR_LOW + 0x30;

template <class T>
inline volatile T &reg(unsigned long addr)
{
	return *reinterpret_cast<volatile T *>(addr);
}

inline void __iomem *one_to_one(phys_addr_t phys, size_t, unsigned int, void *)
{
	return reinterpret_cast<void __iomem *>(phys);
}

inline bool xor_unmap(volatile void __iomem *addr)
{
	auto a = reinterpret_cast<unsigned long>(addr);
	return a == XOR_LOW || a == XOR_HIGH;
}

// The MBus state the driver reads: DRAM at 0 and 256 MiB, one I/O window.
inline void mbus_ready()
{
	static bool done;
	if (done)
		return;
	done = true;
	orion_test::orion_soc soc;
	u32 *cs = orion_test::regs_at(0xe0005000);
	const u32 dram[8] = {0x00000000, 0x0f000001, 0x10000000, 0x0f000005, 0, 0, 0, 0};
	for (int i = 0; i < 8; i++)
		cs[i] = dram[i];
	mvebu_mbus_dt_init(false);
	mvebu_mbus_add_window_by_id(1, 0x10, 0xc0000000, 0x10000);
}

struct rig {
	struct platform_device *pdev;
	struct mv_xor_chan *chan;
	int irq;
	char log[4096];
	int probe_ret;
};

inline rig the_rig;
inline const struct platform_device_info *the_info;

// One engine for the whole image: the driver has no removal.
inline rig &xor_ready()
{
	static bool done;
	if (done)
		return the_rig;
	done = true;
	dma_test::core_ready();
	mbus_ready();
	the_rig.irq = __irq_alloc_descs(-1, 1, 1, -1, nullptr, nullptr);
	irq_set_chip_and_handler(static_cast<unsigned int>(the_rig.irq), &dummy_irq_chip, handle_simple_irq);
	irq_clear_status_flags(static_cast<unsigned int>(the_rig.irq), IRQ_NOREQUEST);
	auto *saved_ioremap = arch_ioremap_caller;
	auto *saved_iounmap = unit_iounmap_hook;
	arch_ioremap_caller = one_to_one;
	unit_iounmap_hook = xor_unmap;
	static struct mv_xor_channel_data channels[1];
	dma_cap_set(DMA_MEMCPY, &channels[0].cap_mask);
	dma_cap_set(DMA_XOR, &channels[0].cap_mask);
	dma_cap_set(DMA_INTERRUPT, &channels[0].cap_mask);
	static struct mv_xor_platform_data pdata = {.channels = channels};
	struct resource res[3] = {};
	res[0] = {.start = XOR_LOW, .end = XOR_LOW + 0xff, .flags = IORES_TYPE_MEM};
	res[1] = {.start = XOR_HIGH, .end = XOR_HIGH + 0xff, .flags = IORES_TYPE_MEM};
	res[2] = {.start = static_cast<resource_size_t>(the_rig.irq),
		  .end = static_cast<resource_size_t>(the_rig.irq),
		  .flags = IORES_TYPE_IRQ};
	static struct resource kept[3];
	memcpy(kept, res, sizeof kept);
	static const struct platform_device_info info = {
		.name = MV_XOR_NAME,
		.id = 7,
		.res = kept,
		.num_res = 3,
		.data = &pdata,
		.size_data = sizeof pdata,
		.dma_mask = 0xffffffff,
	};
	the_info = &info;
	// The self-tests sleep: the probe runs in a thread of its own while
	// the ticks go by.
	{
		actors::scene s;
		s.run(s.A, [] {
			ovtest_capture_start();
			the_rig.pdev = platform_device_register_full(the_info);
			// The test image's remapped areas are not what the engine
			// reads: the descriptors live in the linear map, whose
			// addresses are the memory's own.
			arch_setup_dma_ops(&the_rig.pdev->dev, 0, 0, nullptr, true);
			// Probed by hand: the driver, once registered, would also
			// take the XOR devices other tests make for their boards.
			the_rig.probe_ret = mv_xor_probe(the_rig.pdev);
			ovtest_capture_stop();
			strscpy(the_rig.log, ovtest_captured(), sizeof the_rig.log);
		});
		for (int i = 0; i < 64 && s.A.busy(); i++)
			actors::pass_ticks(1);
	}
	arch_ioremap_caller = saved_ioremap;
	unit_iounmap_hook = saved_iounmap;
	auto *xordev = static_cast<struct mv_xor_device *>(platform_get_drvdata(the_rig.pdev));
	the_rig.chan = xordev ? xordev->channels[0] : nullptr;
	return the_rig;
}

} // namespace xor_rig
