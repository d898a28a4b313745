// The processor layer's slower paths: a lazy VFP switch's register work
// (the previous owner's registers saved, the next thread's loaded), one
// bounce finished by the emulator, one misaligned load fixed up, a 4 KiB
// streaming DMA mapping and unmapping per direction, a ten-frame stack
// walk and one patched instruction.  The VFP figures need a unit (the
// simulator's --vfp) and are left out without one.
#include "bench.h"

#include "../../arch/arm/mm/alignment.h"
#include "../../arch/arm/vfp/vfp.h"
#include "../unit/arch/arm/vfp/vfp_unit.h"

#include <asm/dma-mapping.h>
#include <asm/insn.h>
#include <asm/psr.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <asm/thread_info.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>

namespace {

constexpr unsigned rounds = 64;

union vfp_state thread_a, thread_b;

} // namespace

OVTEST(bench, vfp_lazy_switch)
{
	if (!vfp_present())
		return;
	u32 fpexc = read_fpexc();
	write_fpexc(fpexc | FPEXC_EN);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		vfp_save_state(i & 1 ? &thread_a : &thread_b, FPEXC_EN);
		vfp_load_state(i & 1 ? &thread_b : &thread_a);
	}
	ovbench_stop("vfp.lazy_switch", rounds, "switch");
	write_fpexc(fpexc);
}

OVTEST(bench, vfp_bounce)
{
	if (!vfp_present())
		return;
	u32 fpexc = read_fpexc();
	write_fpexc(fpexc | FPEXC_EN);
	struct pt_regs regs = {};
	// fmuls s4, s6, s8 of 0 and infinity: the default NaN, invalid
	// flagged, no trap enabled.
	const u32 fmuls = 0xee234a04;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		vfp_put_float(0, 6);
		vfp_put_float(0x7f800000, 8);
		VFP_bounce(fmuls, FPEXC_EN | FPEXC_DEX, &regs);
	}
	ovbench_stop("vfp.emulated_bounce", rounds, "bounce");
	ovbench_keep(vfp_get_float(4));
	write_fpexc(fpexc);
}

namespace {

u8 misaligned[16] __aligned(8);
u32 ldr_insn[1] = {0xe5901000}; // ldr r1, [r0]

} // namespace

OVTEST(bench, alignment_fixup)
{
	int saved = ai_usermode;
	ai_usermode = UM_FIXUP;
	struct pt_regs regs = {};
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		regs.ARM_cpsr = USR_MODE;
		regs.ARM_pc = reinterpret_cast<unsigned long>(ldr_insn);
		regs.uregs[0] = reinterpret_cast<unsigned long>(misaligned) + 1;
		do_alignment(regs.uregs[0], 1, &regs);
	}
	ovbench_stop("alignment.fixup", rounds, "fixup");
	ovbench_keep(regs.uregs[1]);
	ai_usermode = saved;
}

OVTEST(bench, dma_map_unmap_4k)
{
	struct device dev = {};
	u64 mask = 0xffffffffULL;
	dev.dma_mask = &mask;
	dev.coherent_dma_mask = mask;
	arch_setup_dma_ops(&dev, 0, 0, nullptr, false);
	struct page *page = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(page != nullptr);
	static const struct {
		const char *name;
		enum dma_data_direction dir;
	} dirs[] = {
		{"dma.map_unmap_4k.bidirectional", DMA_BIDIRECTIONAL},
		{"dma.map_unmap_4k.to_device", DMA_TO_DEVICE},
		{"dma.map_unmap_4k.from_device", DMA_FROM_DEVICE},
	};
	for (const auto &d : dirs) {
		ovbench_start();
		for (unsigned i = 0; i < rounds; i++) {
			dma_addr_t h = arm_dma_map_page(&dev, page, 0, PAGE_SIZE, d.dir, 0);
			arm_dma_unmap_page(&dev, h, PAGE_SIZE, d.dir, 0);
		}
		ovbench_stop(d.name, rounds, "map");
	}
	__free_page(page);
}

namespace {

unsigned long frames[16];
struct stack_trace trace_buf;

noinline int walk_from(int depth)
{
	if (depth > 0) {
		int r = walk_from(depth - 1);
		barrier();
		return r + 1;
	}
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		trace_buf = {0, 10, frames, 0};
		save_stack_trace(&trace_buf);
	}
	ovbench_stop("unwind.ten_frames", rounds * 10, "frame");
	return int(trace_buf.nr_entries);
}

u32 patch_target[2] __aligned(8) = {0xe1a00000, 0xe12fff1e};

} // namespace

OVTEST(bench, unwind_ten_frames)
{
	EXPECT_EQ(walk_from(12) - 12, 10);
}

OVTEST(bench, patch_text)
{
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		patch_text(patch_target, i & 1 ? ARM_NOP_INSN : 0xe1a01001);
	ovbench_stop("patch.text", rounds, "patch");
}
