// What the processor layer keeps of a loaded module and offers the module
// loader: the module area, the init and exit sections' names, the branch
// veneers (PLTs) for calls out of branch range, the relocation of each
// section and the unwind tables of its text.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/elf.h>
#include <ovrin/types.h>

struct module;
struct unwind_table;

// ARM relocation types accepted.
#define R_ARM_NONE 0
#define R_ARM_PC24 1
#define R_ARM_ABS32 2
#define R_ARM_THM_CALL 10
#define R_ARM_CALL 28
#define R_ARM_JUMP24 29
#define R_ARM_THM_JUMP24 30
#define R_ARM_TARGET1 38
#define R_ARM_V4BX 40
#define R_ARM_PREL31 42
#define R_ARM_MOVW_ABS_NC 43
#define R_ARM_MOVT_ABS 44

// A group of eight veneers: each loads pc from its literal 32 bytes on.
#define PLT_ENT_COUNT 8
#define PLT_ENT_LDR 0xe59ff018
struct plt_entries {
	u32 ldr[PLT_ENT_COUNT];
	u32 lit[PLT_ENT_COUNT];
};

struct mod_plt_sec {
	struct elf32_shdr *plt;
	struct plt_entries *plt_ent;
	int plt_count;
};

// The kinds of text a module's unwind tables cover.
enum {
	ARM_SEC_INIT,
	ARM_SEC_DEVINIT,
	ARM_SEC_CORE,
	ARM_SEC_EXIT,
	ARM_SEC_DEVEXIT,
	ARM_SEC_HOT,
	ARM_SEC_UNLIKELY,
	ARM_SEC_MAX,
};

struct mod_arch_specific {
	struct unwind_table *unwind[ARM_SEC_MAX];
	struct mod_plt_sec core;
	struct mod_plt_sec init;
};

__BEGIN_DECLS
// The tracing entry points every module calls: the first two veneers of
// each PLT section.
void ftrace_caller(void);
void __gnu_mcount_nc(void);

void *module_alloc(unsigned long size);
bool module_init_section(const char *name);
bool module_exit_section(const char *name);
// Sizes the PLT sections before layout: 0 or -ENOEXEC.
int module_frob_arch_sections(struct elf32_hdr *ehdr, struct elf32_shdr *sechdrs, char *secstrings, struct module *mod);
// Applies one REL section to its target: 0 or -ENOEXEC.
int apply_relocate(struct elf32_shdr *sechdrs, const char *strtab, unsigned int symindex, unsigned int relsec,
		   struct module *mod);
// A veneer at the module's core (or init) PLT that jumps to target.
u32 get_module_plt(struct module *mod, unsigned long loc, u32 target);
int module_finalize(const struct elf32_hdr *hdr, const struct elf32_shdr *sechdrs, struct module *mod);
void module_arch_cleanup(struct module *mod);
void module_arch_freeing_init(struct module *mod);
__END_DECLS
