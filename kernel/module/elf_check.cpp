// The checks of a module image before anything is loaded from it: the ELF
// header, the section headers and their names, the symbol table and the
// relocation records all lie inside the image, and nothing the loader
// rewrites later is what they read.  A failing image is refused (-ENOEXEC).
#include <asm/elf.h>
#include <ovrin/elf.h>
#include <ovrin/errno.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

#include "internal.h"

namespace {

bool in_image(const struct load_info *info, unsigned long offset, unsigned long size)
{
	return offset <= info->len && size <= info->len - offset;
}

// Whether a section's bytes in the image share one with the section
// headers, which the loader rewrites (addresses, flags, places) after the
// checks: what it read there would change under it.
bool under_section_headers(const struct load_info *info, const struct elf32_shdr *s)
{
	unsigned long start = info->hdr->e_shoff, end = start + info->hdr->e_shnum * sizeof(struct elf32_shdr);
	return s->sh_size && s->sh_offset < end && start < s->sh_offset + s->sh_size;
}

} // namespace

int elf_validity_check(struct load_info *info)
{
	if (info->len < sizeof(*(info->hdr))) {
		pr_err("module image of %lu bytes: too short for an ELF header\n", info->len);
		goto no_exec;
	}
	if (memcmp(info->hdr->e_ident, "\177ELF", 4)) {
		pr_err("module image: not an ELF file\n");
		goto no_exec;
	}
	if (info->hdr->e_type != ET_REL) {
		pr_err("module image: ELF type %u, not relocatable\n", info->hdr->e_type);
		goto no_exec;
	}
	if (!elf_check_arch(info->hdr)) {
		pr_err("module image: machine %u is not this processor\n", info->hdr->e_machine);
		goto no_exec;
	}
	if (info->hdr->e_shentsize != sizeof(struct elf32_shdr)) {
		pr_err("module image: section headers of %u bytes\n", info->hdr->e_shentsize);
		goto no_exec;
	}
	if (info->hdr->e_shoff >= info->len ||
	    info->hdr->e_shnum * sizeof(struct elf32_shdr) > info->len - info->hdr->e_shoff) {
		pr_err("module image: section header table outside the image\n");
		goto no_exec;
	}
	info->sechdrs = reinterpret_cast<struct elf32_shdr *>(reinterpret_cast<char *>(info->hdr) + info->hdr->e_shoff);

	if (info->hdr->e_shstrndx == SHN_UNDEF || info->hdr->e_shstrndx >= info->hdr->e_shnum) {
		pr_err("module image: section name table %u of %u sections\n", info->hdr->e_shstrndx,
		       info->hdr->e_shnum);
		goto no_exec;
	}
	{
		struct elf32_shdr *strhdr = &info->sechdrs[info->hdr->e_shstrndx];
		if (!in_image(info, strhdr->sh_offset, strhdr->sh_size) || strhdr->sh_size == 0 ||
		    strhdr->sh_type == SHT_NOBITS) {
			pr_err("module image: section name table outside the image\n");
			goto no_exec;
		}
		if (under_section_headers(info, strhdr)) {
			pr_err("module image: section %u overlaps the section headers\n", info->hdr->e_shstrndx);
			goto no_exec;
		}
		info->secstrings = reinterpret_cast<char *>(info->hdr) + strhdr->sh_offset;
		if (info->secstrings[strhdr->sh_size - 1] != '\0') {
			pr_err("module image: section name table not terminated\n");
			goto no_exec;
		}
		if (info->sechdrs[0].sh_type != SHT_NULL || info->sechdrs[0].sh_size != 0 ||
		    info->sechdrs[0].sh_addr != 0) {
			pr_err("module image: section 0 is not an empty null section\n");
			goto no_exec;
		}
		for (unsigned int i = 1; i < info->hdr->e_shnum; i++) {
			struct elf32_shdr *shdr = &info->sechdrs[i];
			// Every name is read, allocated or not (the processor
			// layer looks for its PLT sections by name).
			if (shdr->sh_name >= strhdr->sh_size) {
				pr_err("Invalid ELF section name in module (section %u type %u)\n", i, shdr->sh_type);
				goto no_exec;
			}
			switch (shdr->sh_type) {
			case SHT_NULL:
			case SHT_NOBITS:
				continue;
			case SHT_SYMTAB:
				if (shdr->sh_link == SHN_UNDEF || shdr->sh_link >= info->hdr->e_shnum) {
					pr_err("module image: symbol table %u names string table %u of %u sections\n",
					       i, shdr->sh_link, info->hdr->e_shnum);
					goto no_exec;
				}
				[[fallthrough]];
			default:
				if (!in_image(info, shdr->sh_offset, shdr->sh_size)) {
					pr_err("Invalid ELF section in module (section %u type %u)\n", i,
					       shdr->sh_type);
					goto no_exec;
				}
				if (under_section_headers(info, shdr)) {
					pr_err("module image: section %u overlaps the section headers\n", i);
					goto no_exec;
				}
				break;
			}
		}
	}
	return 0;

no_exec:
	pr_err("Module has invalid ELF structures\n");
	return -ENOEXEC;
}

namespace {

bool has_contents(const struct elf32_shdr *s)
{
	return s->sh_type != SHT_NULL && s->sh_type != SHT_NOBITS;
}

// A symbol's section: a real one, or one of the special indices the
// loader handles (those from 0xff00 on are never sections).
bool real_or_special_section(unsigned int shndx, unsigned int shnum)
{
	if (shndx < shnum && shndx < SHN_LORESERVE)
		return true;
	return shndx == SHN_ABS || shndx == SHN_COMMON || shndx == SHN_LIVEPATCH;
}

// Relocations may fill the record's init and exit functions; the rest of
// it (its name, its links) the loader has set or relies on by then.
bool record_field_relocatable(unsigned long offset)
{
	return offset == offsetof(struct module, init) || offset == offsetof(struct module, exit);
}

} // namespace

// The symbol table and what points into it: each symbol's name inside the
// string table and its section index a real section or a special one;
// each relocation's symbol and place inside their sections.  The symbol
// table and its strings are the loader's to place (in the init area): no
// loaded section may be one of them, and no relocation may change them.
int symbols_and_relocations_check(struct load_info *info)
{
	struct elf32_shdr *symsec = &info->sechdrs[info->index.sym];
	struct elf32_shdr *strsec = &info->sechdrs[info->index.str];
	unsigned int nsyms = symsec->sh_size / sizeof(struct elf32_sym);
	if (!has_contents(strsec)) {
		pr_err("%s: symbol string table %u has no contents\n", info->name, info->index.str);
		goto no_exec;
	}
	if (strsec->sh_size == 0 || info->strtab[strsec->sh_size - 1] != '\0') {
		pr_err("%s: symbol string table is not terminated\n", info->name);
		goto no_exec;
	}
	if ((symsec->sh_flags | strsec->sh_flags) & SHF_ALLOC) {
		pr_err("%s: symbol table %u or its string table %u is a loaded section\n", info->name, info->index.sym,
		       info->index.str);
		goto no_exec;
	}
	// Names read from anything else (the table itself, say) are whatever
	// its bytes hold.
	if (strsec->sh_type != SHT_STRTAB) {
		pr_err("%s: symbol table %u takes its names from section %u, of type %u\n", info->name, info->index.sym,
		       info->index.str, strsec->sh_type);
		goto no_exec;
	}
	{
		auto *sym = reinterpret_cast<const struct elf32_sym *>(reinterpret_cast<char *>(info->hdr) +
								       symsec->sh_offset);
		for (unsigned int i = 0; i < nsyms; i++) {
			if (sym[i].st_name >= strsec->sh_size) {
				pr_err("%s: symbol %u has its name outside the string table\n", info->name, i);
				goto no_exec;
			}
			if (!real_or_special_section(sym[i].st_shndx, info->hdr->e_shnum)) {
				pr_err("%s: symbol %u is in section %u of %u\n", info->name, i, sym[i].st_shndx,
				       info->hdr->e_shnum);
				goto no_exec;
			}
		}
	}
	for (unsigned int i = 1; i < info->hdr->e_shnum; i++) {
		struct elf32_shdr *rel = &info->sechdrs[i];
		if (rel->sh_type != SHT_REL)
			continue;
		if (rel->sh_info >= info->hdr->e_shnum) {
			pr_err("%s: relocation section %u applies to section %u\n", info->name, i, rel->sh_info);
			goto no_exec;
		}
		if (rel->sh_info == info->index.sym || rel->sh_info == info->index.str) {
			pr_err("%s: relocation section %u applies to the symbol table or its strings\n", info->name, i);
			goto no_exec;
		}
		struct elf32_shdr *dst = &info->sechdrs[rel->sh_info];
		// Only loaded sections are relocated (and only code is looked
		// at for veneers): debug information is left as it is.
		if (!(dst->sh_flags & (SHF_ALLOC | SHF_EXECINSTR)))
			continue;
		// The veneer count reads the places in the image.
		if (!has_contents(dst)) {
			pr_err("%s: relocation section %u applies to section %u, which has no contents\n", info->name,
			       i, rel->sh_info);
			goto no_exec;
		}
		auto *r = reinterpret_cast<const struct elf32_rel *>(reinterpret_cast<char *>(info->hdr) +
								     rel->sh_offset);
		for (unsigned int n = 0; n < rel->sh_size / sizeof(struct elf32_rel); n++) {
			if (ELF32_R_SYM(r[n].r_info) >= nsyms || dst->sh_size < 4 || r[n].r_offset > dst->sh_size - 4) {
				pr_err("%s: relocation %u of section %u lies outside its sections\n", info->name, n, i);
				goto no_exec;
			}
			if (rel->sh_info == info->index.mod && !record_field_relocatable(r[n].r_offset)) {
				pr_err("%s: relocation %u of section %u changes the module record beyond its init and "
				       "exit "
				       "functions\n",
				       info->name, n, i);
				goto no_exec;
			}
		}
	}
	return 0;

no_exec:
	pr_err("Module has invalid ELF structures\n");
	return -ENOEXEC;
}
