// Branch veneers for modules: a call whose target lies beyond a branch's
// 32 MiB reach goes through an entry of the module's PLT section, which
// loads pc from a literal.  The sections are sized before layout from the
// relocations (sorted so that calls to one symbol share one entry); each
// starts with the two tracing entry points every module calls.
#include <asm/module.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/sort.h>
#include <ovrin/string.h>

namespace {

constexpr unsigned int PLT_ENT_SIZE = sizeof(struct plt_entries) / PLT_ENT_COUNT;

u32 fixed_plt(unsigned int i)
{
	return i == 0 ? u32(reinterpret_cast<unsigned long>(ftrace_caller))
		      : u32(reinterpret_cast<unsigned long>(__gnu_mcount_nc));
}
constexpr unsigned int FIXED_PLTS = 2;

bool within_core_text(unsigned long loc, const struct module *mod)
{
	unsigned long base = reinterpret_cast<unsigned long>(mod->core_layout.base);
	return loc >= base && loc - base < mod->core_layout.text_size;
}

void prealloc_fixed(struct mod_plt_sec *pltsec, struct plt_entries *plt)
{
	if (pltsec->plt_count)
		return;
	for (auto &ldr : plt->ldr)
		ldr = PLT_ENT_LDR;
	for (auto &lit : plt->lit)
		lit = 0;
	for (unsigned int i = 0; i < FIXED_PLTS; i++)
		plt->lit[i] = fixed_plt(i);
	pltsec->plt_count = FIXED_PLTS;
}

int cmp_rel(const void *a, const void *b)
{
	auto *x = static_cast<const struct elf32_rel *>(a);
	auto *y = static_cast<const struct elf32_rel *>(b);
	// By type, then by symbol.
	if (ELF32_R_TYPE(x->r_info) != ELF32_R_TYPE(y->r_info))
		return ELF32_R_TYPE(x->r_info) < ELF32_R_TYPE(y->r_info) ? -1 : 1;
	if (ELF32_R_SYM(x->r_info) != ELF32_R_SYM(y->r_info))
		return ELF32_R_SYM(x->r_info) < ELF32_R_SYM(y->r_info) ? -1 : 1;
	return 0;
}

bool is_zero_addend_relocation(unsigned long base, const struct elf32_rel *rel)
{
	auto *tval = reinterpret_cast<const u16 *>(base + rel->r_offset);
	// A branch to the symbol itself: the immediate says "-8" (ARM) or
	// "-4" (Thumb), the pc offset.
	switch (ELF32_R_TYPE(rel->r_info)) {
	case R_ARM_THM_CALL:
	case R_ARM_THM_JUMP24:
		return (tval[0] & 0x7ff) == 0x7ff && (tval[1] & 0x2fff) == 0x2ffe;
	default:
		return (*reinterpret_cast<const u32 *>(tval) & 0xffffff) == 0xfffffe;
	}
}

bool duplicate_rel(unsigned long base, const struct elf32_rel *rel, int num)
{
	return num > 0 && cmp_rel(rel + num, rel + num - 1) == 0 && is_zero_addend_relocation(base, rel + num - 1);
}

unsigned int count_plts(const struct elf32_sym *syms, unsigned long base, const struct elf32_rel *rel, int num,
			u32 dstidx)
{
	unsigned int ret = 0;
	for (int i = 0; i < num; i++) {
		switch (ELF32_R_TYPE(rel[i].r_info)) {
		case R_ARM_CALL:
		case R_ARM_PC24:
		case R_ARM_JUMP24:
		case R_ARM_THM_CALL:
		case R_ARM_THM_JUMP24: {
			// A branch within its own section never needs a veneer.
			const struct elf32_sym *s = syms + ELF32_R_SYM(rel[i].r_info);
			if (s->st_shndx == dstidx)
				break;
			if (!is_zero_addend_relocation(base, rel + i) || !duplicate_rel(base, rel, i))
				ret++;
			break;
		}
		}
	}
	return ret;
}

void size_plt(struct mod_plt_sec *sec, unsigned long entries)
{
	sec->plt->sh_type = SHT_NOBITS;
	sec->plt->sh_flags = SHF_EXECINSTR | SHF_ALLOC;
	sec->plt->sh_addralign = 32;
	unsigned long bytes = entries * PLT_ENT_SIZE;
	sec->plt->sh_size = u32((bytes + sizeof(struct plt_entries) - 1) & ~(sizeof(struct plt_entries) - 1));
	sec->plt_count = 0;
	sec->plt_ent = nullptr;
}

} // namespace

extern "C" {

u32 get_module_plt(struct module *mod, unsigned long loc, u32 val)
{
	struct mod_plt_sec *pltsec = within_core_text(loc, mod) ? &mod->arch.core : &mod->arch.init;
	if (!pltsec->plt_ent)
		pltsec->plt_ent = reinterpret_cast<struct plt_entries *>(pltsec->plt->sh_addr);
	struct plt_entries *plt = pltsec->plt_ent;
	prealloc_fixed(pltsec, plt);

	for (unsigned int i = 0; i < FIXED_PLTS; i++)
		if (plt->lit[i] == val)
			return u32(reinterpret_cast<unsigned long>(&plt->ldr[i]));

	// The relocations are sorted: an entry for val, if any, is the last
	// one handed out.
	plt += (pltsec->plt_count - 1) / PLT_ENT_COUNT;
	unsigned int idx = (pltsec->plt_count - 1) % PLT_ENT_COUNT;
	if (plt->lit[idx] == val)
		return u32(reinterpret_cast<unsigned long>(&plt->ldr[idx]));
	idx = (idx + 1) % PLT_ENT_COUNT;
	if (!idx)
		plt++;

	pltsec->plt_count++;
	BUG_ON(pltsec->plt_count * PLT_ENT_SIZE > pltsec->plt->sh_size);
	if (!idx) {
		// A new group: its loads first.
		for (auto &ldr : plt->ldr)
			ldr = PLT_ENT_LDR;
		for (auto &lit : plt->lit)
			lit = 0;
	}
	plt->lit[idx] = val;
	return u32(reinterpret_cast<unsigned long>(&plt->ldr[idx]));
}

int module_frob_arch_sections(struct elf32_hdr *ehdr, struct elf32_shdr *sechdrs, char *secstrings, struct module *mod)
{
	struct elf32_shdr *sechdrs_end = sechdrs + ehdr->e_shnum;
	struct mod_plt_sec *core = &mod->arch.core, *init = &mod->arch.init;
	unsigned long core_plts = FIXED_PLTS, init_plts = FIXED_PLTS;
	const struct elf32_sym *syms = nullptr;
	core->plt = init->plt = nullptr;

	for (struct elf32_shdr *s = sechdrs; s < sechdrs_end; s++) {
		if (!strcmp(".plt", secstrings + s->sh_name))
			core->plt = s;
		else if (!strcmp(".init.plt", secstrings + s->sh_name))
			init->plt = s;
		else if (s->sh_type == SHT_SYMTAB)
			syms = reinterpret_cast<const struct elf32_sym *>(s->sh_addr);
	}
	if (!core->plt || !init->plt) {
		pr_err("%s: module PLT section(s) missing\n", mod->name);
		return -ENOEXEC;
	}
	if (!syms) {
		pr_err("%s: module symtab section missing\n", mod->name);
		return -ENOEXEC;
	}

	for (struct elf32_shdr *s = sechdrs + 1; s < sechdrs_end; s++) {
		if (s->sh_type != SHT_REL)
			continue;
		struct elf32_shdr *dstsec = sechdrs + s->sh_info;
		// Only code has branches.
		if (!(dstsec->sh_flags & SHF_EXECINSTR))
			continue;
		auto *rels = reinterpret_cast<struct elf32_rel *>(reinterpret_cast<char *>(ehdr) + s->sh_offset);
		int numrels = int(s->sh_size / sizeof(struct elf32_rel));
		sort(rels, size_t(numrels), sizeof(struct elf32_rel), cmp_rel, nullptr);
		unsigned int n = count_plts(syms, dstsec->sh_addr, rels, numrels, u32(s->sh_info));
		if (module_init_layout_section(secstrings + dstsec->sh_name))
			init_plts += n;
		else
			core_plts += n;
	}
	size_plt(core, core_plts);
	size_plt(init, init_plts);
	pr_debug("%s: plt=%x, init.plt=%x\n", __func__, core->plt->sh_size, init->plt->sh_size);
	return 0;
}

} // extern "C"
