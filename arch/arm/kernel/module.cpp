// The processor's side of loading a module: where module memory lives,
// which sections are the init and exit parts, the relocation of each REL
// section into its target (branches out of range through the PLT
// veneers), and the unwind tables and physical-to-virtual fix-ups of the
// laid-out module.
#include <asm/memory.h>
#include <asm/module.h>
#include <asm/pgtable.h>
#include <asm/stacktrace.h>
#include <ovrin/errno.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/vmalloc.h>

namespace {

bool starts_with(const char *s, const char *prefix)
{
	return !strncmp(s, prefix, strlen(prefix));
}

// Branches reach -32 MiB .. +32 MiB - 4 from the branch + 8.
bool out_of_branch_range(s32 offset)
{
	return offset <= s32(0xfe000000) || offset >= 0x02000000;
}

} // namespace

extern "C" {

void *module_alloc(unsigned long size)
{
	gfp_t gfp_mask = GFP_KERNEL | __GFP_NOWARN;
	void *p = __vmalloc_node_range(size, 1, MODULES_VADDR, MODULES_END, gfp_mask, PAGE_KERNEL_EXEC, 0, -1,
				       __builtin_return_address(0));
	if (p)
		return p;
	// The module area is full: anywhere in vmalloc.
	return __vmalloc_node_range(size, 1, VMALLOC_START, VMALLOC_END, GFP_KERNEL, PAGE_KERNEL_EXEC, 0, -1,
				    __builtin_return_address(0));
}

bool module_init_section(const char *name)
{
	return starts_with(name, ".init") || starts_with(name, ".ARM.extab.init") ||
	       starts_with(name, ".ARM.exidx.init");
}

bool module_exit_section(const char *name)
{
	return starts_with(name, ".exit") || starts_with(name, ".ARM.extab.exit") ||
	       starts_with(name, ".ARM.exidx.exit");
}

int apply_relocate(struct elf32_shdr *sechdrs, const char *strtab, unsigned int symindex, unsigned int relindex,
		   struct module *module)
{
	struct elf32_shdr *symsec = sechdrs + symindex;
	struct elf32_shdr *relsec = sechdrs + relindex;
	struct elf32_shdr *dstsec = sechdrs + relsec->sh_info;
	auto *rel = reinterpret_cast<struct elf32_rel *>(relsec->sh_addr);
	unsigned int count = relsec->sh_size / sizeof(struct elf32_rel);

	for (unsigned int i = 0; i < count; i++, rel++) {
		unsigned int offset = rel->r_offset;
		unsigned int sym_idx = ELF32_R_SYM(rel->r_info);
		if (sym_idx >= symsec->sh_size / sizeof(struct elf32_sym)) {
			pr_err("%s: section %u reloc %u: bad relocation sym offset\n", module->name, relindex, i);
			return -ENOEXEC;
		}
		auto *sym = reinterpret_cast<struct elf32_sym *>(symsec->sh_addr) + sym_idx;
		const char *symname = strtab + sym->st_name;
		// The last whole word of the section is the last place.
		if (dstsec->sh_size < sizeof(u32) || offset > dstsec->sh_size - sizeof(u32)) {
			pr_err("%s: section %u reloc %u sym '%s': out of bounds relocation, offset %d size %u\n",
			       module->name, relindex, i, symname, int(offset), dstsec->sh_size);
			return -ENOEXEC;
		}
		unsigned long loc = dstsec->sh_addr + offset;
		auto *word = reinterpret_cast<u32 *>(loc);
		u32 value = sym->st_value;

		switch (ELF32_R_TYPE(rel->r_info)) {
		case R_ARM_NONE:
			break;
		case R_ARM_ABS32:
		case R_ARM_TARGET1:
			*word += value;
			break;
		case R_ARM_PC24:
		case R_ARM_CALL:
		case R_ARM_JUMP24: {
			if (value & 3) {
				pr_err("%s: section %u reloc %u sym '%s': unsupported interworking call (ARM -> "
				       "Thumb)\n",
				       module->name, relindex, i, symname);
				return -ENOEXEC;
			}
			s32 off = sign_extend32((*word & 0x00ffffff) << 2, 25);
			off += s32(value - loc);
			// Too far: through a veneer near the module.
			if (out_of_branch_range(off))
				off = s32(get_module_plt(module, loc, u32(off + s32(loc) + 8)) - loc - 8);
			if (out_of_branch_range(off)) {
				pr_err("%s: section %u reloc %u sym '%s': relocation %u out of range (%#lx -> %#x)\n",
				       module->name, relindex, i, symname, ELF32_R_TYPE(rel->r_info), loc, value);
				return -ENOEXEC;
			}
			*word = (*word & 0xff000000) | ((u32(off) >> 2) & 0x00ffffff);
			break;
		}
		case R_ARM_V4BX:
			// A bx becomes a mov to pc.
			*word = (*word & 0xf000000f) | 0x01a0f000;
			break;
		case R_ARM_PREL31: {
			s32 off = sign_extend32(*word, 30) + s32(value - loc);
			if (off >= 0x40000000 || off < -0x40000000) {
				pr_err("%s: section %u reloc %u sym '%s': relocation %u out of range (%#lx -> %#x)\n",
				       module->name, relindex, i, symname, ELF32_R_TYPE(rel->r_info), loc, value);
				return -ENOEXEC;
			}
			*word = (u32(off) & 0x7fffffff) | (*word & 0x80000000);
			break;
		}
		case R_ARM_MOVW_ABS_NC:
		case R_ARM_MOVT_ABS: {
			u32 insn = *word;
			s32 off = s32(((insn & 0xf0000) >> 4) | (insn & 0xfff));
			off = (off ^ 0x8000) - 0x8000;
			off += s32(value);
			if (ELF32_R_TYPE(rel->r_info) == R_ARM_MOVT_ABS)
				off >>= 16;
			insn &= 0xfff0f000;
			insn |= ((u32(off) & 0xf000) << 4) | (u32(off) & 0x0fff);
			*word = insn;
			break;
		}
		default:
			pr_err("%s: unknown relocation: %u\n", module->name, ELF32_R_TYPE(rel->r_info));
			return -ENOEXEC;
		}
	}
	return 0;
}

int module_finalize(const struct elf32_hdr *hdr, const struct elf32_shdr *sechdrs, struct module *mod)
{
	const struct elf32_shdr *sechdrs_end = sechdrs + hdr->e_shnum;
	const char *secstrs = reinterpret_cast<const char *>(hdr) + sechdrs[hdr->e_shstrndx].sh_offset;
	static const struct {
		const char *idx, *txt;
		int kind;
	} pairs[] = {
		{".ARM.exidx.init.text", ".init.text", ARM_SEC_INIT},
		{".ARM.exidx", ".text", ARM_SEC_CORE},
		{".ARM.exidx.exit.text", ".exit.text", ARM_SEC_EXIT},
		{".ARM.exidx.text.unlikely", ".text.unlikely", ARM_SEC_UNLIKELY},
		{".ARM.exidx.text.hot", ".text.hot", ARM_SEC_HOT},
	};
	for (const auto &p : pairs) {
		const struct elf32_shdr *idx = nullptr, *txt = nullptr;
		for (const struct elf32_shdr *s = sechdrs; s < sechdrs_end; s++) {
			if (!(s->sh_flags & SHF_ALLOC))
				continue;
			const char *name = secstrs + s->sh_name;
			if (!strcmp(name, p.idx))
				idx = s;
			else if (!strcmp(name, p.txt))
				txt = s;
		}
		if (idx && txt)
			mod->arch.unwind[p.kind] =
				unwind_table_add(idx->sh_addr, idx->sh_size, txt->sh_addr, txt->sh_size);
	}
	for (const struct elf32_shdr *s = sechdrs; s < sechdrs_end; s++) {
		const char *name = secstrs + s->sh_name;
		// The sites of a table the module does not load are not its
		// code's.
		if (!strcmp(name, ".pv_table") && (s->sh_flags & SHF_ALLOC))
			fixup_pv_table(reinterpret_cast<const void *>(s->sh_addr), s->sh_size);
		// Built for multiprocessor alternatives: not for this kernel.
		if (!strcmp(name, ".alt.smp.init"))
			return -EINVAL;
	}
	return 0;
}

void module_arch_cleanup(struct module *mod)
{
	for (auto &tab : mod->arch.unwind) {
		unwind_table_del(tab);
		tab = nullptr;
	}
}

void module_arch_freeing_init(struct module *mod)
{
	unwind_table_del(mod->arch.unwind[ARM_SEC_INIT]);
	mod->arch.unwind[ARM_SEC_INIT] = nullptr;
}

} // extern "C"
