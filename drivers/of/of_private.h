// What the device-tree files share among themselves: the tree lock and
// of_mutex with their guards, the phandle cache, and small helpers for
// reading property text safely.
#pragma once

#include <ovrin/bug.h>
#include <ovrin/of.h>
#include <ovrin/string.h>

// The tree lock.  On this single-CPU build taking it only masks interrupts;
// the depth lets of_mutex catch being taken inside it.
struct devtree_spinlock {
	int depth;
};

// of_mutex: nothing on this build sleeps while holding it, so it is a flag
// that refuses recursion and checks the lock order (of_mutex, then the tree
// lock, never the other way round).
struct of_sleeping_lock {
	bool held;
};

__BEGIN_DECLS
extern struct devtree_spinlock devtree_lock;
extern struct of_sleeping_lock of_mutex;

#define OF_PHANDLE_CACHE_SZ 128
extern struct device_node *phandle_cache[OF_PHANDLE_CACHE_SZ];

void of_mutex_lock(struct of_sleeping_lock *lock);
void of_mutex_unlock(struct of_sleeping_lock *lock);
unsigned long devtree_lock_irqsave(struct devtree_spinlock *lock);
void devtree_unlock_irqrestore(struct devtree_spinlock *lock, unsigned long flags);

struct device_node *__of_find_node_by_full_path(struct device_node *node, const char *path);

// Reserves or records the regions of the flat tree's "reserved-memory" node.
void fdt_scan_reserved_mem(void);

// One kind of supplier reference: the supplier node of entry `index` of a
// property of this kind, NULL when the property is not of this kind or has
// no such entry.  The table ends with an empty record.
struct supplier_bindings {
	struct device_node *(*parse_prop)(struct device_node *np, const char *prop_name, int index);
};
extern const struct supplier_bindings of_supplier_bindings[];
// Entry `index` of a supplier property, through the first binding that
// recognises the property; NULL when none does or the entry is missing.
struct device_node *of_supplier_of(struct device_node *np, const char *prop_name, int index);
// Device links to the suppliers a device's node names: whether a node is
// child or below test_ancestor (or the node itself); linking one supplier
// node (0 linked, -ENODEV no device, -EINVAL not linkable, -EAGAIN its
// device may still come); and every supplier of one property (-EAGAIN
// when one may still come).
struct device;
bool of_is_ancestor_of(struct device_node *test_ancestor, struct device_node *child);
int of_link_to_phandle(struct device *dev, struct device_node *sup_np, u32 dl_flags);
int of_link_property(struct device *dev, struct device_node *con_np, const char *prop_name, u32 dl_flags);
__END_DECLS

// A "reg"-style number of `cells` cells, advancing the cursor; the last 64
// bits count.
inline u64 dt_mem_next_cell(int cells, const __be32 **cellp)
{
	const __be32 *p = *cellp;
	*cellp = p + cells;
	return of_read_number(p, cells);
}

inline u32 of_phandle_cache_hash(phandle handle)
{
	return (handle * 0x61c88647u) >> 25;
}

// Holds the tree lock for a scope.
class [[nodiscard]] devtree_guard {
public:
	devtree_guard() : flags_(devtree_lock_irqsave(&devtree_lock)) {}
	~devtree_guard() { devtree_unlock_irqrestore(&devtree_lock, flags_); }
	devtree_guard(const devtree_guard &) = delete;
	devtree_guard &operator=(const devtree_guard &) = delete;

private:
	unsigned long flags_;
};

// Holds of_mutex for a scope.
class [[nodiscard]] of_mutex_guard {
public:
	of_mutex_guard() { of_mutex_lock(&of_mutex); }
	~of_mutex_guard() { of_mutex_unlock(&of_mutex); }
	of_mutex_guard(const of_mutex_guard &) = delete;
	of_mutex_guard &operator=(const of_mutex_guard &) = delete;
};

// The length of the NUL-terminated text at the start of a value, or -1 when
// the value ends before a terminator.
inline int of_prop_text_len(const void *value, int len)
{
	if (!value || len <= 0)
		return -1;
	size_t n = strnlen(static_cast<const char *>(value), static_cast<size_t>(len));
	return n < static_cast<size_t>(len) ? static_cast<int>(n) : -1;
}

// True when a property value of len bytes holds a NUL-terminated text
// (so that string routines never read past it) that equals s.
inline bool of_prop_text_eq(const void *value, int len, const char *s)
{
	return of_prop_text_len(value, len) >= 0 && strcmp(static_cast<const char *>(value), s) == 0;
}

inline u32 of_be32(const void *p)
{
	return __builtin_bswap32(*static_cast<const u32 *>(p));
}
