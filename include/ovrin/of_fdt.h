// The flattened device tree handed over by the boot loader: early scans of
// the blob before any allocator exists, and its unflattening into the live
// tree of <ovrin/of.h>.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/init.h>
#include <ovrin/of.h>
#include <ovrin/types.h>

#define OF_BAD_ADDR (~0ULL)

__BEGIN_DECLS
extern void *initial_boot_params;
extern u32 of_fdt_crc32;
extern int dt_root_addr_cells;
extern int dt_root_size_cells;
extern char boot_command_line[COMMAND_LINE_SIZE];

extern unsigned long initrd_start, initrd_end;
extern int initrd_below_start_ok;
extern phys_addr_t phys_initrd_start;
extern unsigned long phys_initrd_size;

// Flat-tree access: nodes are libfdt offsets into initial_boot_params.
int of_scan_flat_dt(int (*it)(unsigned long node, const char *uname, int depth, void *data), void *data);
int of_scan_flat_dt_subnodes(unsigned long parent, int (*it)(unsigned long node, const char *uname, void *data),
			     void *data);
int of_get_flat_dt_subnode_by_name(unsigned long node, const char *uname);
unsigned long of_get_flat_dt_root(void);
const void *of_get_flat_dt_prop(unsigned long node, const char *name, int *size);
u32 of_get_flat_dt_phandle(unsigned long node);
int of_flat_dt_is_compatible(unsigned long node, const char *name);
int of_fdt_is_compatible(const void *blob, unsigned long node, const char *compat);
const char *of_flat_dt_get_machine_name(void);
const void *of_flat_dt_match_machine(const void *default_match, const void *(*get_next_compat)(const char *const **));
u64 of_flat_dt_translate_address(unsigned long node);
int early_init_dt_scan_chosen_stdout(void);

// Early scans.
int early_init_dt_scan_chosen(unsigned long node, const char *uname, int depth, void *data);
int early_init_dt_scan_root(unsigned long node, const char *uname, int depth, void *data);
int early_init_dt_scan_memory(unsigned long node, const char *uname, int depth, void *data);
bool early_init_dt_verify(void *params);
void early_init_dt_scan_nodes(void);
bool early_init_dt_scan(void *params);
void early_init_fdt_reserve_self(void);
void early_init_fdt_scan_reserved_mem(void);
int early_init_dt_reserve_memory_arch(phys_addr_t base, phys_addr_t size, bool nomap);
void early_init_dt_add_memory_arch(u64 base, u64 size);
int early_init_dt_mark_hotplug_memory_arch(u64 base, u64 size);
void *early_init_dt_alloc_memory_arch(u64 size, u64 align);
void of_fdt_limit_memory(int limit);

// Unflattening.
void *__unflatten_device_tree(const void *blob, struct device_node *dad, struct device_node **mynodes,
			      void *(*dt_alloc)(u64 size, u64 align), bool detached);
void *of_fdt_unflatten_tree(const unsigned long *blob, struct device_node *dad, struct device_node **mynodes);
void unflatten_device_tree(void);
void unflatten_and_copy_device_tree(void);
__END_DECLS
