/*
 * Machine descriptors: one per supported board, gathered in the
 * ".arch.info.init" table and chosen at start-up by the device tree's root
 * compatible or by the boot loader's machine number.
 */
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/reboot.h>
#include <ovrin/types.h>

struct tag;
struct pt_regs;
struct smp_operations;

/* Machine number of the descriptors that boot only from a device tree. */
#define MACH_TYPE_DT (~0u)

struct machine_desc {
	unsigned int nr;
	const char *name;
	unsigned long atag_offset;
	const char *const *dt_compat;
	unsigned int nr_irqs;
	unsigned long video_start;
	unsigned long video_end;
	unsigned char reserve_lp0 : 1;
	unsigned char reserve_lp1 : 1;
	unsigned char reserve_lp2 : 1;
	enum reboot_mode reboot_mode;
	unsigned l2c_aux_val;
	unsigned l2c_aux_mask;
	void (*l2c_write_sec)(unsigned long, unsigned);
	const struct smp_operations *smp;
	bool (*smp_init)(void);
	void (*fixup)(struct tag *, char **);
	void (*dt_fixup)(void);
	long long (*pv_fixup)(void);
	void (*reserve)(void);
	void (*map_io)(void);
	void (*init_early)(void);
	void (*init_irq)(void);
	void (*init_time)(void);
	void (*init_machine)(void);
	void (*init_late)(void);
	void (*handle_irq)(struct pt_regs *);
	void (*restart)(enum reboot_mode, const char *);
};
static_assert(sizeof(machine_desc) == 104);

/* Places a descriptor in the machine table (first in table order wins ties). */
#define MACHINE_DESC(tag) static const struct machine_desc __mach_desc_##tag __used __section(".arch.info.init")

__BEGIN_DECLS
extern const struct machine_desc __arch_info_begin[], __arch_info_end[];
/* The descriptor start-up chose, and its name. */
extern const struct machine_desc *machine_desc;
extern const char *machine_name;

const struct machine_desc *setup_machine_fdt(void *dt_virt);
const struct machine_desc *setup_machine_tags(void *atags_vaddr, unsigned int machine_nr);
void arm_dt_init_cpu_maps(void);
__noreturn void dump_machine_table(void);
void early_print(const char *fmt, ...) __printf(1, 2);
__END_DECLS
