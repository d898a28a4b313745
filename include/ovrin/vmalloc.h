// Virtually contiguous kernel memory: the address ranges of the vmalloc and
// module windows (vmap_area), the areas mapped there (vm_struct) and the
// vmalloc family of allocators.
#pragma once

#include <asm/pgtable.h>
#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/list.h>
#include <ovrin/llist.h>
#include <ovrin/rbtree.h>
#include <ovrin/types.h>

struct page;
struct notifier_block;
struct vm_area_struct;

#define VMAREA_IOREMAP 0x00000001UL
#define VMAREA_VMALLOC 0x00000002UL
#define VMAREA_VMAP 0x00000004UL
#define VMAREA_USERMAP 0x00000008UL
#define VMAREA_DMA_COHERENT 0x00000010UL
#define VMAREA_UNINITIALIZED 0x00000020UL
#define VMAREA_NO_GUARD 0x00000040UL
#define VMAREA_FLUSH_RESET_PERMS 0x00000100UL
#define VMAREA_MAP_PUT_PAGES 0x00000200UL

// Pages of vmalloc_user areas are aligned so a user mapping of them is free
// of cache aliases.
#define SHMLBA (4 * PAGE_SIZE)

struct vm_struct {
	struct vm_struct *next;
	void *addr;
	unsigned long size;
	unsigned long flags;
	struct page **pages;
	unsigned int nr_pages;
	phys_addr_t phys_addr;
	const void *caller;
};

struct vmap_area {
	unsigned long va_start;
	unsigned long va_end;
	struct rb_node rb_node;
	struct list_head list;
	union {
		unsigned long subtree_max_size; // in the free tree
		struct vm_struct *vm;		// while busy
		struct llist_node purge_list;	// on the lazy purge list
	};
};

__BEGIN_DECLS
extern struct vm_struct *vmlist;
extern bool vmap_initialized;
extern struct list_head vmap_area_list;
extern struct llist_head vmap_purge_list;

// Address ranges.
struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend,
				  int node, gfp_t gfp_mask);
void free_vmap_area_noflush(struct vmap_area *va);
// Returns a range that was never mapped to the free space at once.
void free_vmap_area(struct vmap_area *va);
void free_unmap_vmap_area(struct vmap_area *va);
struct vmap_area *__find_vmap_area(unsigned long addr);
void vm_unmap_aliases(void);
void _vm_unmap_aliases(unsigned long start, unsigned long end, int flush);
int register_vmap_purge_notifier(struct notifier_block *nb);
int unregister_vmap_purge_notifier(struct notifier_block *nb);
void set_iounmap_nonlazy(void);
unsigned long vmap_lazy_pages(void);
void *vm_map_ram(struct page **pages, unsigned int count, int node);
void vm_unmap_ram(const void *mem, unsigned int count);
bool is_vmalloc_addr(const void *addr);
bool is_vmalloc_or_module_addr(const void *addr);
void vmalloc_init(void);

// Page tables of the ranges.
int map_kernel_range_noflush(unsigned long addr, unsigned long size, pgprot_t prot, struct page **pages);
int map_kernel_range(unsigned long start, unsigned long size, pgprot_t prot, struct page **pages);
void unmap_kernel_range_noflush(unsigned long addr, unsigned long size);
void unmap_kernel_range(unsigned long addr, unsigned long size);
int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot);
struct page *vmalloc_to_page(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);

// Areas.
struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long flags, unsigned long start,
				     unsigned long end, int node, gfp_t gfp_mask, const void *caller);
struct vm_struct *get_vm_area(unsigned long size, unsigned long flags);
struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller);
struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start, unsigned long end,
				       const void *caller);
struct vm_struct *find_vm_area(const void *addr);
struct vm_struct *remove_vm_area(const void *addr);
void free_vm_area(struct vm_struct *area);
void vm_area_add_early(struct vm_struct *vm);
void vm_area_register_early(struct vm_struct *vm, size_t align);

void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start, unsigned long end,
			   gfp_t gfp_mask, pgprot_t prot, unsigned long vm_flags, int node, const void *caller);
void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp_mask, int node, const void *caller);
void *vmalloc(unsigned long size);
void *vzalloc(unsigned long size);
void *vmalloc_node(unsigned long size, int node);
void *vzalloc_node(unsigned long size, int node);
void *__vmalloc(unsigned long size, gfp_t gfp_mask);
void *vmalloc_32(unsigned long size);
void *vmalloc_user(unsigned long size);
void *vmalloc_32_user(unsigned long size);
void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot);
void vunmap(const void *addr);
void vfree(const void *addr);
void __vfree(const void *addr);
void vfree_atomic(const void *addr);
unsigned long vmalloc_nr_pages(void);
long vread(char *buf, char *addr, unsigned long count);
long vwrite(char *buf, char *addr, unsigned long count);
int remap_vmalloc_range_partial(struct vm_area_struct *vma, unsigned long uaddr, void *kaddr, unsigned long pgoff,
				unsigned long size);
int remap_vmalloc_range(struct vm_area_struct *vma, void *addr, unsigned long pgoff);

// The text of /proc/vmallocinfo: writes the lines into buf (cut at size)
// and returns the length the whole text needs.
size_t vmallocinfo_show(char *buf, size_t size);
__END_DECLS

inline size_t get_vm_area_size(const struct vm_struct *area)
{
	if (!(area->flags & VMAREA_NO_GUARD))
		return area->size - PAGE_SIZE;
	return area->size;
}
