// Resources: ranges of I/O ports, memory, interrupts, DMA channels or bus
// numbers, kept in trees.  Platform code puts the hardware windows into the
// I/O-port and physical-memory trees, bus code the devices' ranges below
// them, and drivers claim what they use as busy regions.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

typedef phys_addr_t resource_size_t;

struct resource {
	resource_size_t start;
	resource_size_t end; // inclusive
	const char *name;    // the requester's, not copied
	unsigned long flags;
	unsigned long desc;
	// Children are sorted by start, never overlap and lie inside the parent.
	struct resource *parent, *sibling, *child;
};
static_assert(sizeof(struct resource) == 32, "32-byte resource records");

#define IORES_BITS 0x000000ff
#define IORES_TYPE_MASK 0x00001f00
#define IORES_TYPE_IO 0x00000100
#define IORES_TYPE_MEM 0x00000200
#define IORES_TYPE_REG 0x00000300
#define IORES_TYPE_IRQ 0x00000400
#define IORES_TYPE_DMA 0x00000800
#define IORES_TYPE_BUS 0x00001000
#define IORES_PREFETCH 0x00002000
#define IORES_READONLY 0x00004000
#define IORES_CACHEABLE 0x00008000
#define IORES_RANGELENGTH 0x00010000
#define IORES_SHADOWABLE 0x00020000
#define IORES_SIZEALIGN 0x00040000  // the alignment is the size
#define IORES_STARTALIGN 0x00080000 // the alignment is the start
#define IORES_MEM_64 0x00100000
#define IORES_WINDOW 0x00200000
#define IORES_MUXED 0x00400000 // shared in turns: a requester waits for the holder
#define IORES_EXT_TYPE_MASK 0x01000000
#define IORES_SYSRAM 0x01000000
#define IORES_EXCLUSIVE 0x08000000
#define IORES_DISABLED 0x10000000
#define IORES_UNSET 0x20000000 // no address assigned yet
#define IORES_AUTO 0x40000000
#define IORES_BUSY 0x80000000 // claimed, as opposed to a window with claimed children

#define IORES_SYSTEM_RAM (IORES_TYPE_MEM | IORES_SYSRAM)
#define IORES_SYSTEM_RAM_BUSY (IORES_SYSTEM_RAM | IORES_BUSY)

// What kind of memory a range is.
enum {
	IORES_DESC_NONE = 0,
	IORES_DESC_CRASH_KERNEL = 1,
	IORES_DESC_ACPI_TABLES = 2,
	IORES_DESC_ACPI_NV_STORAGE = 3,
	IORES_DESC_PERSISTENT_MEMORY = 4,
	IORES_DESC_PERSISTENT_MEMORY_LEGACY = 5,
	IORES_DESC_DEVICE_PRIVATE_MEMORY = 6,
	IORES_DESC_RESERVED = 7,
	IORES_DESC_SOFT_RESERVED = 8,
};

// region_intersects' answers.
enum {
	REGION_INTERSECTS,
	REGION_DISJOINT,
	REGION_MIXED,
};

// A list element for callers that collect resources.
struct resource_entry {
	struct list_head node;
	struct resource *res; // __res unless an outside record was given
	resource_size_t offset;
	struct resource __res;
};

typedef resource_size_t (*resource_alignf)(void *data, const struct resource *avail, resource_size_t size,
					   resource_size_t align);

// Where allocate_resource may place a range.
struct resource_constraint {
	resource_size_t min, max, align;
	resource_alignf alignf;
	void *alignf_data;
};

struct wait_queue_head;
struct seq_file;
struct seq_operations;

__BEGIN_DECLS
extern struct resource ioport_resource;
extern struct resource iomem_resource;
// "iomem=": whether busy ranges are closed to the memory device.
extern int strict_iomem_checks;
extern struct wait_queue_head muxed_resource_wait;

struct resource *request_resource_conflict(struct resource *root, struct resource *new_);
int request_resource(struct resource *root, struct resource *new_);
int release_resource(struct resource *old);
int remove_resource(struct resource *old);
struct resource *insert_resource_conflict(struct resource *parent, struct resource *new_);
int insert_resource(struct resource *parent, struct resource *new_);
void insert_resource_expand_to_fit(struct resource *root, struct resource *new_);
int adjust_resource(struct resource *res, resource_size_t start, resource_size_t size);
int allocate_resource(struct resource *root, struct resource *new_, resource_size_t size, resource_size_t min,
		      resource_size_t max, resource_size_t align, resource_alignf alignf, void *alignf_data);
struct resource *lookup_resource(struct resource *root, resource_size_t start);
void release_child_resources(struct resource *r);
resource_size_t resource_alignment(struct resource *res);
void reserve_region_with_split(struct resource *root, resource_size_t start, resource_size_t end, const char *name);

struct resource *__request_region(struct resource *parent, resource_size_t start, resource_size_t n, const char *name,
				  int flags);
void __release_region(struct resource *parent, resource_size_t start, resource_size_t n);

struct resource_entry *resource_list_create_entry(struct resource *res, size_t extra_size);
void resource_list_free(struct list_head *head);

int walk_iomem_res_desc(unsigned long desc, unsigned long flags, resource_size_t start, resource_size_t end, void *arg,
			int (*func)(struct resource *, void *));
int walk_system_ram_res(resource_size_t start, resource_size_t end, void *arg, int (*func)(struct resource *, void *));
int walk_mem_res(resource_size_t start, resource_size_t end, void *arg, int (*func)(struct resource *, void *));
int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long, unsigned long, void *));
int page_is_ram(unsigned long pfn);
int region_intersects(resource_size_t start, size_t size, unsigned long flags, unsigned long desc);
int iomem_map_sanity_check(resource_size_t addr, unsigned long size);
bool iomem_is_exclusive(u64 addr);

// The memory device's hook: drop user mappings of a range just claimed.
void revoke_devmem(struct resource *res);

// /proc/ioports and /proc/iomem: the tree below the root in the sequence's
// private pointer, one line per resource.
extern const struct seq_operations resource_op;
void *r_start(struct seq_file *m, loff_t *pos);
void *r_next(struct seq_file *m, void *v, loff_t *pos);
void r_stop(struct seq_file *m, void *v);
int r_show(struct seq_file *m, void *v);
__END_DECLS

#define request_region(start, n, name) __request_region(&ioport_resource, (start), (n), (name), 0)
#define request_muxed_region(start, n, name) __request_region(&ioport_resource, (start), (n), (name), IORES_MUXED)
#define request_mem_region(start, n, name) __request_region(&iomem_resource, (start), (n), (name), 0)
#define release_region(start, n) __release_region(&ioport_resource, (start), (n))
#define release_mem_region(start, n) __release_region(&iomem_resource, (start), (n))

inline resource_size_t resource_size(const struct resource *res)
{
	return res->end - res->start + 1;
}

inline unsigned long resource_type(const struct resource *res)
{
	return res->flags & IORES_TYPE_MASK;
}

inline unsigned long resource_ext_type(const struct resource *res)
{
	return res->flags & IORES_EXT_TYPE_MASK;
}

// Whether r1 holds all of r2: same type, both placed.
inline bool resource_contains(const struct resource *r1, const struct resource *r2)
{
	if (resource_type(r1) != resource_type(r2))
		return false;
	if ((r1->flags & IORES_UNSET) || (r2->flags & IORES_UNSET))
		return false;
	return r1->start <= r2->start && r1->end >= r2->end;
}

inline bool resource_overlaps(const struct resource *r1, const struct resource *r2)
{
	return r1->start <= r2->end && r1->end >= r2->start;
}
