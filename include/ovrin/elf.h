// The ELF file and program headers as program loaders read them.
#pragma once

#include <ovrin/types.h>

#define EI_NIDENT 16
#define EM_ARM 40

struct elf32_hdr {
	unsigned char e_ident[EI_NIDENT];
	u16 e_type;
	u16 e_machine;
	u32 e_version;
	u32 e_entry;
	u32 e_phoff;
	u32 e_shoff;
	u32 e_flags;
	u16 e_ehsize;
	u16 e_phentsize;
	u16 e_phnum;
	u16 e_shentsize;
	u16 e_shnum;
	u16 e_shstrndx;
};

static_assert(sizeof(struct elf32_hdr) == 52, "ELF32 header is 52 bytes");

struct elf32_phdr {
	u32 p_type;
	u32 p_offset;
	u32 p_vaddr;
	u32 p_paddr;
	u32 p_filesz;
	u32 p_memsz;
	u32 p_flags;
	u32 p_align;
};

static_assert(sizeof(struct elf32_phdr) == 32, "ELF32 program header is 32 bytes");
