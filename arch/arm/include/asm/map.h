/*
 * Kernel mappings: the memory types every kernel mapping is made with, and
 * the static mappings boards and start-up install.
 */
#pragma once

#include <asm/pgtable.h>
#include <ovrin/list.h>
#include <ovrin/vmalloc.h>

enum {
	MT_DEVICE,
	MT_DEVICE_NONSHARED,
	MT_DEVICE_CACHED,
	MT_DEVICE_WC,
	MT_UNCACHED,
	MT_CACHECLEAN,
	MT_MINICLEAN,
	MT_LOW_VECTORS,
	MT_HIGH_VECTORS,
	MT_MEMORY_RWX,
	MT_MEMORY_RW,
	MT_MEMORY_RO,
	MT_ROM,
	MT_MEMORY_RWX_NONCACHED,
	MT_MEMORY_RW_DTCM,
	MT_MEMORY_RWX_ITCM,
	MT_MEMORY_RW_SO,
	MT_MEMORY_DMA_READY,
	MT_NR_TYPES,
};

struct mem_type {
	u32 prot_pte;
	u32 prot_pte_s2;
	u32 prot_l1;
	u32 prot_sect;
	unsigned int domain;
};

struct map_desc {
	unsigned long virtual_addr; /* "virtual" in the record's layout */
	unsigned long pfn;
	unsigned long length;
	unsigned int type;
};

/*
 * Static mappings and reserved holes: vmalloc areas made at boot, kept on
 * static_vmlist in address order and given to the vmalloc layer as early
 * areas, so that nothing else is ever placed over them.  Flags: an
 * ioremap-style area that is a static mapping (with its memory type) or a
 * hole; areas of first-level sections.
 */
#define VM_IOREMAP VMAREA_IOREMAP
#define VM_ARM_SECTION_MAPPING 0x80000000
#define VM_ARM_STATIC_MAPPING 0x40000000
#define VM_ARM_EMPTY_MAPPING 0x20000000
#define VM_ARM_MTYPE(mt) ((mt) << 20)
#define VM_ARM_MTYPE_MASK (0x1f << 20)

struct static_vm {
	struct vm_struct vm;
	struct list_head list;
};

struct machine_desc;

__BEGIN_DECLS
extern struct mem_type mem_types[MT_NR_TYPES];
extern struct list_head static_vmlist;

const struct mem_type *get_mem_type(unsigned int type);
void early_mm_init(const struct machine_desc *mdesc);
void init_default_cache_policy(unsigned long pmd);
void create_mapping(const struct map_desc *md);
void iotable_init(const struct map_desc *io_desc, int nr);
void vm_reserve_area_early(unsigned long addr, unsigned long size, const void *caller);
// Records a boot-time area on static_vmlist and with the vmalloc layer.
void add_static_vm_early(struct static_vm *svm);
// The static mapping that contains vaddr, or null.
struct static_vm *find_static_vm_vaddr(void *vaddr);
void adjust_lowmem_bounds(void);
void arm_memblock_init(const struct machine_desc *mdesc);
void paging_init(const struct machine_desc *mdesc);
void bootmem_init(void);
void mem_init(void);
void free_initmem(void);
void free_initrd_mem(unsigned long start, unsigned long end);
void early_fixmap_init(void);
void early_ioremap_init(void);
void arm_mm_memblock_reserve(void);
unsigned long __clear_cr(unsigned long mask);
/* The cache-policy name in use ("writeback" by default). */
const char *cache_policy_name(void);
/* Set once the kernel protections follow the chosen policy. */
extern bool mem_types_ready;

/* Boot options of the memory types and the vmalloc space. */
int early_cachepolicy(char *p);
int early_nocache(char *p);
int early_nowrite(char *p);
int early_ecc(char *p);
int early_vmalloc(char *arg);
__END_DECLS
