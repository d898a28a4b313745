// kexec on this processor: the checks of a loaded image's segments and
// its boot data, the hand-over (the relocation routine copied into the
// control page, entered with the MMU off after the machine is shut down),
// and the stop before a crash kernel runs.
#include <asm/cacheflush.h>
#include <asm/head.h>
#include <asm/kexec.h>
#include <asm/system_misc.h>
#include <ovrin/bug.h>
#include <ovrin/delay.h>
#include <ovrin/irq.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqflags.h>
#include <ovrin/kexec.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

// The test images have no restart path.
#pragma weak soft_restart

namespace {

// The flattened device tree's magic, as it sits in memory (big-endian).
constexpr u32 FDT_MAGIC_LE_WORD = 0xedfe0dd0;

int waiting_for_crash_ipi;

void machine_kexec_mask_interrupts()
{
	for (int i = 0; i < nr_irqs; i++) {
		struct irq_desc *desc = irq_to_desc(unsigned(i));
		if (!desc)
			continue;
		struct irq_chip *chip = irq_desc_get_chip(desc);
		if (!chip)
			continue;
		struct irq_data *d = &desc->irq_data;
		if (chip->irq_eoi && irqd_irq_inprogress(d))
			chip->irq_eoi(d);
		if (chip->irq_mask)
			chip->irq_mask(d);
		if (chip->irq_disable && !irqd_irq_disabled(d))
			chip->irq_disable(d);
	}
}

} // namespace

extern "C" {

void (*kexec_reinit)(void);

int machine_kexec_prepare(struct kimage *image)
{
	image->arch.kernel_r2 = u32(image->start - KEXEC_ARM_ZIMAGE_OFFSET + KEXEC_ARM_ATAGS_OFFSET);
	for (unsigned long i = 0; i < image->nr_segments; i++) {
		struct kexec_segment *seg = &image->segment[i];
		if (!memblock_is_region_memory(seg->mem, seg->memsz))
			return -EINVAL;
		u32 header;
		int err = get_user(header, seg->buf.cast<u32>());
		if (err)
			return err;
		// A device tree: it, not a tag list, is the boot data.
		if (header == FDT_MAGIC_LE_WORD)
			image->arch.kernel_r2 = u32(seg->mem);
	}
	return 0;
}

void machine_kexec_cleanup(struct kimage *)
{
}

void arch_crash_save_vmcoreinfo(void)
{
}

void machine_kexec(struct kimage *image)
{
	void *reboot_code_buffer = page_address(image->control_code_page);
	BUG_ON((reinterpret_cast<unsigned long>(reboot_code_buffer) & 7) ||
	       (reinterpret_cast<unsigned long>(relocate_new_kernel) & 6));
	memcpy(reboot_code_buffer, reinterpret_cast<const void *>(relocate_new_kernel), relocate_new_kernel_size);
	auto *data = reinterpret_cast<struct kexec_relocate_data *>(static_cast<char *>(reboot_code_buffer) +
								    relocate_new_kernel_size);
	data->kexec_start_address = image->start;
	data->kexec_indirection_page = image->head & PAGE_MASK;
	data->kexec_mach_type = __machine_arch_type;
	data->kexec_r2 = image->arch.kernel_r2;
	unsigned long code = reinterpret_cast<unsigned long>(reboot_code_buffer);
	cpu_cache.coherent_kern_range(code, code + relocate_new_kernel_size + sizeof(*data));

	pr_info("Bye!\n");
	if (kexec_reinit)
		kexec_reinit();
	// RAM is mapped one to one by the restart's identity map.
	soft_restart(virt_to_phys(reboot_code_buffer));
}

void crash_smp_send_stop(void)
{
	static bool cpus_stopped;
	if (cpus_stopped)
		return;
	// One processor: no other to stop.
	waiting_for_crash_ipi = 0;
	for (unsigned int msecs = 1000; waiting_for_crash_ipi > 0 && msecs; msecs--)
		mdelay(1);
	if (waiting_for_crash_ipi > 0)
		pr_warn("Non-crashing CPUs did not react to IPI\n");
	cpus_stopped = true;
}

void machine_crash_shutdown(struct pt_regs *regs)
{
	arch_local_irq_disable();
	crash_smp_send_stop();
	crash_save_cpu(regs, 0);
	machine_kexec_mask_interrupts();
	pr_info("Loading crashdump kernel...\n");
}

} // extern "C"
