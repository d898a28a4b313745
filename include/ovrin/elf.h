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

// Section headers, symbols and relocation records of relocatable objects
// (modules).
#define ET_REL 1
#define SHT_NULL 0
#define SHT_SYMTAB 2
#define SHT_STRTAB 3
#define SHT_RELA 4
#define SHT_NOTE 7
#define SHT_NOBITS 8
#define SHT_REL 9
#define SHF_WRITE 0x1
#define SHF_ALLOC 0x2
#define SHF_EXECINSTR 0x4
// Section indices of symbols that belong to no section.
#define SHN_UNDEF 0
#define SHN_LORESERVE 0xff00
#define SHN_LIVEPATCH 0xff20
#define SHN_ABS 0xfff1
#define SHN_COMMON 0xfff2
#define STB_LOCAL 0
#define STB_GLOBAL 1
#define STB_WEAK 2
#define STT_NOTYPE 0
#define STT_OBJECT 1
#define STT_FUNC 2
#define STT_SECTION 3
#define ELF32_ST_BIND(i) ((i) >> 4)
#define ELF32_ST_TYPE(i) ((i)&0xf)

struct elf32_shdr {
	u32 sh_name;
	u32 sh_type;
	u32 sh_flags;
	u32 sh_addr;
	u32 sh_offset;
	u32 sh_size;
	u32 sh_link;
	u32 sh_info;
	u32 sh_addralign;
	u32 sh_entsize;
};

static_assert(sizeof(struct elf32_shdr) == 40, "ELF32 section header is 40 bytes");

struct elf32_sym {
	u32 st_name;
	u32 st_value;
	u32 st_size;
	unsigned char st_info;
	unsigned char st_other;
	u16 st_shndx;
};

static_assert(sizeof(struct elf32_sym) == 16, "ELF32 symbol is 16 bytes");

struct elf32_rel {
	u32 r_offset;
	u32 r_info;
};

#define ELF32_R_SYM(i) ((i) >> 8)
#define ELF32_R_TYPE(i) ((unsigned char)(i))
