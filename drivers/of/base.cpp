// The live device tree: the anchors (root, chosen, aliases, stdout), the
// tree lock and of_mutex, walking and searching nodes, raw properties and
// their changes, compatible scoring and match tables, availability, path
// and phandle lookups with the phandle cache, and the alias list.  Nodes are never freed on this build, so handing one out
// takes no reference.
#include <ovrin/bitmap.h>
#include <ovrin/bitops.h>
#include <ovrin/console.h>
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/kstrtox.h>
#include <ovrin/limits.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

#include "of_private.h"

extern "C" {
struct device_node *of_root;
struct device_node *of_chosen;
struct device_node *of_aliases;
struct device_node *of_stdout;
const char *of_stdout_options;
struct alias_prop *aliases_lookup;

struct devtree_spinlock devtree_lock;
struct of_sleeping_lock of_mutex;
struct device_node *phandle_cache[OF_PHANDLE_CACHE_SZ];
}

// ---------------------------------------------------------------------------
// Locks.

extern "C" unsigned long devtree_lock_irqsave(struct devtree_spinlock *lock)
{
	unsigned long flags;
	local_irq_save(flags);
	lock->depth++;
	return flags;
}

extern "C" void devtree_unlock_irqrestore(struct devtree_spinlock *lock, unsigned long flags)
{
	lock->depth--;
	local_irq_restore(flags);
}

extern "C" void of_mutex_lock(struct of_sleeping_lock *lock)
{
	// of_mutex is taken before the tree lock, never inside it.
	WARN_ON(devtree_lock.depth > 0);
	WARN_ON(lock->held);
	lock->held = true;
}

extern "C" void of_mutex_unlock(struct of_sleeping_lock *lock)
{
	WARN_ON(!lock->held);
	lock->held = false;
}

extern "C" struct device_node *of_node_get(struct device_node *node)
{
	return node;
}

extern "C" void of_node_put(struct device_node *)
{
}

// ---------------------------------------------------------------------------
// Names and properties.

namespace {

bool __of_node_is_type(const struct device_node *np, const char *type)
{
	int len = 0;
	const void *match = __of_get_property(np, "device_type", &len);
	return np && type && of_prop_text_eq(match, len, type);
}

bool __of_device_is_available(const struct device_node *device)
{
	int statlen = 0;

	if (!device)
		return false;
	const void *status = __of_get_property(device, "status", &statlen);
	if (!status)
		return true;
	return of_prop_text_eq(status, statlen, "okay") || of_prop_text_eq(status, statlen, "ok");
}

} // namespace

extern "C" bool of_node_name_eq(const struct device_node *np, const char *name)
{
	if (!np)
		return false;
	const char *node_name = kbasename(np->full_name);
	size_t len = static_cast<size_t>(strchrnul(node_name, '@') - node_name);
	return strlen(name) == len && strncmp(node_name, name, len) == 0;
}

extern "C" bool of_node_name_prefix(const struct device_node *np, const char *prefix)
{
	if (!np)
		return false;
	return strncmp(kbasename(np->full_name), prefix, strlen(prefix)) == 0;
}

extern "C" struct property *__of_find_property(const struct device_node *np, const char *name, int *lenp)
{
	if (!np)
		return nullptr;
	for (struct property *pp = np->properties; pp; pp = pp->next) {
		if (strcmp(pp->name, name) == 0) {
			if (lenp)
				*lenp = pp->length;
			return pp;
		}
	}
	return nullptr;
}

extern "C" struct property *of_find_property(const struct device_node *np, const char *name, int *lenp)
{
	devtree_guard guard;
	return __of_find_property(np, name, lenp);
}

extern "C" const void *__of_get_property(const struct device_node *np, const char *name, int *lenp)
{
	struct property *pp = __of_find_property(np, name, lenp);
	return pp ? pp->value : nullptr;
}

extern "C" const void *of_get_property(const struct device_node *np, const char *name, int *lenp)
{
	struct property *pp = of_find_property(np, name, lenp);
	return pp ? pp->value : nullptr;
}

extern "C" bool of_device_is_big_endian(const struct device_node *device)
{
	return of_property_read_bool(device, "big-endian");
}

extern "C" __cold int of_add_property(struct device_node *np, struct property *prop)
{
	of_mutex_guard mutex;
	{
		devtree_guard guard;
		struct property **next = &np->properties;
		prop->next = nullptr;
		for (; *next; next = &(*next)->next)
			if (strcmp(prop->name, (*next)->name) == 0)
				return -EEXIST;
		*next = prop;
	}
	__of_add_property_sysfs(np, prop);
	return 0;
}

extern "C" __cold int of_remove_property(struct device_node *np, struct property *prop)
{
	if (!prop)
		return -ENODEV;
	of_mutex_guard mutex;
	{
		devtree_guard guard;
		struct property **next = &np->properties;
		for (; *next && *next != prop; next = &(*next)->next)
			;
		if (!*next)
			return -ENODEV;
		*next = prop->next;
		prop->next = np->deadprops;
		np->deadprops = prop;
	}
	__of_remove_property_sysfs(np, prop);
	return 0;
}

extern "C" int of_update_property(struct device_node *np, struct property *newprop)
{
	if (!newprop->name)
		return -EINVAL;
	of_mutex_guard mutex;
	struct property *oldprop = nullptr;
	{
		devtree_guard guard;
		struct property **next = &np->properties;
		for (; *next; next = &(*next)->next) {
			if (strcmp((*next)->name, newprop->name) == 0) {
				oldprop = *next;
				break;
			}
		}
		if (oldprop) {
			newprop->next = oldprop->next;
			*next = newprop;
			oldprop->next = np->deadprops;
			np->deadprops = oldprop;
		} else {
			newprop->next = nullptr;
			*next = newprop;
		}
	}
	__of_update_property_sysfs(np, newprop, oldprop);
	return 0;
}

// ---------------------------------------------------------------------------
// Cells.

extern "C" int of_bus_n_addr_cells(const struct device_node *np)
{
	u32 cells;
	for (; np; np = np->parent)
		if (!of_property_read_u32(np, "#address-cells", &cells))
			return static_cast<int>(cells);
	return 1;
}

extern "C" int of_bus_n_size_cells(const struct device_node *np)
{
	u32 cells;
	for (; np; np = np->parent)
		if (!of_property_read_u32(np, "#size-cells", &cells))
			return static_cast<int>(cells);
	return 1;
}

extern "C" int of_n_addr_cells(const struct device_node *np)
{
	if (np->parent)
		np = np->parent;
	return of_bus_n_addr_cells(np);
}

extern "C" int of_n_size_cells(const struct device_node *np)
{
	if (np->parent)
		np = np->parent;
	return of_bus_n_size_cells(np);
}

extern "C" int of_modalias_node(struct device_node *node, char *modalias, int len)
{
	int cplen = 0;
	const char *compatible = static_cast<const char *>(of_get_property(node, "compatible", &cplen));

	if (!compatible || of_prop_text_len(compatible, cplen) < 0)
		return -ENODEV;
	const char *p = strchr(compatible, ',');
	strscpy(modalias, p ? p + 1 : compatible, static_cast<size_t>(len));
	return 0;
}

// ---------------------------------------------------------------------------
// Compatibility and matching.

extern "C" int __of_device_is_compatible(const struct device_node *device, const char *compat, const char *type,
					 const char *name)
{
	int score = 0;

	if (compat && compat[0]) {
		struct property *prop = __of_find_property(device, "compatible", nullptr);
		int index = 0;
		for (const char *cp = of_prop_next_string(prop, nullptr); cp;
		     cp = of_prop_next_string(prop, cp), index++) {
			if (strcasecmp(cp, compat) == 0) {
				score = INT_MAX / 2 - (index << 2);
				break;
			}
		}
		if (!score)
			return 0;
	}
	if (type && type[0]) {
		if (!__of_node_is_type(device, type))
			return 0;
		score += 2;
	}
	if (name && name[0]) {
		if (!of_node_name_eq(device, name))
			return 0;
		score++;
	}
	return score;
}

extern "C" int of_device_is_compatible(const struct device_node *device, const char *compat)
{
	devtree_guard guard;
	return __of_device_is_compatible(device, compat, nullptr, nullptr);
}

extern "C" int of_device_compatible_match(const struct device_node *device, const char *const *compat)
{
	int score = 0;

	if (!compat)
		return 0;
	for (; *compat; compat++) {
		int tmp = of_device_is_compatible(device, *compat);
		if (tmp > score)
			score = tmp;
	}
	return score;
}

extern "C" int of_machine_is_compatible(const char *compat)
{
	return of_root ? of_device_is_compatible(of_root, compat) : 0;
}

extern "C" const struct of_device_id *__of_match_node(const struct of_device_id *matches,
						      const struct device_node *node)
{
	const struct of_device_id *best_match = nullptr;
	int best_score = 0;

	if (!matches)
		return nullptr;
	for (; matches->name[0] || matches->type[0] || matches->compatible[0]; matches++) {
		int score = __of_device_is_compatible(node, matches->compatible, matches->type, matches->name);
		if (score > best_score) {
			best_match = matches;
			best_score = score;
		}
	}
	return best_match;
}

extern "C" const struct of_device_id *of_match_node(const struct of_device_id *matches, const struct device_node *node)
{
	devtree_guard guard;
	return __of_match_node(matches, node);
}

extern "C" bool of_device_is_available(const struct device_node *device)
{
	devtree_guard guard;
	return __of_device_is_available(device);
}

// ---------------------------------------------------------------------------
// Walking and searching.

namespace {

// Depth-first pre-order successor.
struct device_node *__of_find_all_nodes(struct device_node *prev)
{
	struct device_node *np;

	if (!prev)
		return of_root;
	if (prev->child)
		return prev->child;
	np = prev;
	while (np->parent && !np->sibling)
		np = np->parent;
	return np->sibling;
}

// The first node after `from` (the root first when from is null) that pred
// accepts, walked under the tree lock.
template <typename Pred>
struct device_node *find_from(struct device_node *from, Pred pred)
{
	devtree_guard guard;
	for (struct device_node *np = __of_find_all_nodes(from); np; np = __of_find_all_nodes(np))
		if (pred(np))
			return np;
	return nullptr;
}

} // namespace

extern "C" struct device_node *of_get_parent(const struct device_node *node)
{
	if (!node)
		return nullptr;
	devtree_guard guard;
	return node->parent;
}

extern "C" struct device_node *of_get_next_parent(struct device_node *node)
{
	return of_get_parent(node);
}

extern "C" struct device_node *of_get_next_child(const struct device_node *node, struct device_node *prev)
{
	if (!node)
		return nullptr;
	devtree_guard guard;
	return prev ? prev->sibling : node->child;
}

extern "C" struct device_node *of_get_next_available_child(const struct device_node *node, struct device_node *prev)
{
	if (!node)
		return nullptr;
	devtree_guard guard;
	struct device_node *next = prev ? prev->sibling : node->child;
	while (next && !__of_device_is_available(next))
		next = next->sibling;
	return next;
}

extern "C" struct device_node *of_get_compatible_child(const struct device_node *parent, const char *compatible)
{
	struct device_node *child;
	for_each_child_of_node(parent, child)
		if (of_device_is_compatible(child, compatible))
			break;
	return child;
}

extern "C" struct device_node *of_get_child_by_name(const struct device_node *node, const char *name)
{
	struct device_node *child;
	for_each_child_of_node(node, child)
		if (of_node_name_eq(child, name))
			break;
	return child;
}

extern "C" struct device_node *of_find_all_nodes(struct device_node *prev)
{
	devtree_guard guard;
	return __of_find_all_nodes(prev);
}

extern "C" struct device_node *of_find_node_by_name(struct device_node *from, const char *name)
{
	return find_from(from, [name](struct device_node *np) { return of_node_name_eq(np, name); });
}

extern "C" struct device_node *of_find_node_by_type(struct device_node *from, const char *type)
{
	return find_from(from, [type](struct device_node *np) { return __of_node_is_type(np, type); });
}

extern "C" struct device_node *of_find_compatible_node(struct device_node *from, const char *type,
						       const char *compatible)
{
	return find_from(from, [type, compatible](struct device_node *np) {
		return __of_device_is_compatible(np, compatible, type, nullptr) != 0;
	});
}

extern "C" __cold struct device_node *of_find_node_with_property(struct device_node *from, const char *prop_name)
{
	return find_from(from, [prop_name](struct device_node *np) {
		return __of_find_property(np, prop_name, nullptr) != nullptr;
	});
}

extern "C" struct device_node *of_find_matching_node_and_match(struct device_node *from,
							       const struct of_device_id *matches,
							       const struct of_device_id **match)
{
	const struct of_device_id *found = nullptr;

	if (match)
		*match = nullptr;
	struct device_node *np = find_from(from, [matches, &found](struct device_node *n) {
		found = __of_match_node(matches, n);
		return found != nullptr;
	});
	if (np && match)
		*match = found;
	return np;
}

// ---------------------------------------------------------------------------
// Paths.

namespace {

// An alias may name another alias; a chain this long is a loop.
constexpr int MAX_ALIAS_DEPTH = 8;

struct device_node *__of_find_node_by_path(struct device_node *parent, const char *path)
{
	const size_t len = strcspn(path, "/:");

	if (!len)
		return nullptr;
	for (struct device_node *child = parent->child; child; child = child->sibling) {
		const char *name = kbasename(child->full_name);
		if (strncmp(path, name, len) == 0 && strlen(name) == len)
			return child;
	}
	return nullptr;
}

struct device_node *find_node_opts_by_path(const char *path, const char **opts, int alias_depth)
{
	struct device_node *np = nullptr;
	const char *separator = strchr(path, ':');

	if (opts)
		*opts = separator ? separator + 1 : nullptr;
	if (strcmp(path, "/") == 0)
		return of_root;

	// A path not starting with '/' begins with an alias.
	if (*path != '/') {
		const char *p = strchrnul(path, '/');
		if (separator && separator < p)
			p = separator;
		const size_t len = static_cast<size_t>(p - path);

		if (!of_aliases || alias_depth >= MAX_ALIAS_DEPTH)
			return nullptr;
		for (struct property *pp = of_aliases->properties; pp; pp = pp->next) {
			if (strlen(pp->name) == len && !strncmp(pp->name, path, len)) {
				if (of_prop_text_len(pp->value, pp->length) >= 0)
					np = find_node_opts_by_path(static_cast<const char *>(pp->value), nullptr,
								    alias_depth + 1);
				break;
			}
		}
		if (!np)
			return nullptr;
		path = p;
	}

	devtree_guard guard;
	if (!np)
		np = of_root;
	return __of_find_node_by_full_path(np, path);
}

} // namespace

extern "C" struct device_node *__of_find_node_by_full_path(struct device_node *node, const char *path)
{
	const char *separator = strchr(path, ':');

	while (node && *path == '/') {
		path++;
		node = __of_find_node_by_path(node, path);
		path = strchrnul(path, '/');
		if (separator && separator < path)
			break;
	}
	return node;
}

extern "C" struct device_node *of_find_node_opts_by_path(const char *path, const char **opts)
{
	return find_node_opts_by_path(path, opts, 0);
}

extern "C" struct device_node *of_find_node_by_path(const char *path)
{
	return find_node_opts_by_path(path, nullptr, 0);
}

// ---------------------------------------------------------------------------
// Phandles.

extern "C" struct device_node *of_find_node_by_phandle(phandle handle)
{
	if (!handle)
		return nullptr;
	const u32 hash = of_phandle_cache_hash(handle);
	devtree_guard guard;
	struct device_node *np = phandle_cache[hash];
	if (np && np->phandle == handle)
		return np;
	for (np = __of_find_all_nodes(nullptr); np; np = __of_find_all_nodes(np)) {
		if (np->phandle == handle && !of_node_check_flag(np, OF_DETACHED)) {
			phandle_cache[hash] = np;
			return np;
		}
	}
	return nullptr;
}

extern "C" bool of_console_check(struct device_node *dn, char *name, int index)
{
	if (!dn || dn != of_stdout || console_set_on_cmdline)
		return false;
	// The options are only read by the console's set-up.
	return !add_preferred_console(name, index, const_cast<char *>(of_stdout_options));
}

// ---------------------------------------------------------------------------
// Aliases.

extern "C" void of_alias_scan(void *(*dt_alloc)(u64 size, u64 align))
{
	of_mutex_guard mutex;
	struct alias_prop **tail = &aliases_lookup;

	aliases_lookup = nullptr;
	of_stdout = nullptr;
	of_stdout_options = nullptr;
	of_aliases = of_find_node_by_path("/aliases");
	of_chosen = of_find_node_by_path("/chosen");
	if (!of_chosen)
		of_chosen = of_find_node_by_path("/chosen@0");

	if (of_chosen) {
		const char *name = nullptr;
		if (of_property_read_string(of_chosen, "stdout-path", &name))
			of_property_read_string(of_chosen, "ovrin,stdout-path", &name);
		if (name)
			of_stdout = of_find_node_opts_by_path(name, &of_stdout_options);
	}

	if (!of_aliases)
		return;
	for (struct property *pp = of_aliases->properties; pp; pp = pp->next) {
		const char *start = pp->name;
		const char *end = start + strlen(start);
		int id;

		if (!strcmp(pp->name, "name") || !strcmp(pp->name, "phandle") || !strcmp(pp->name, "ovrin,phandle"))
			continue;
		if (of_prop_text_len(pp->value, pp->length) < 0)
			continue;
		struct device_node *np = of_find_node_by_path(static_cast<const char *>(pp->value));
		if (!np)
			continue;

		// The stem is the name without its trailing decimal digits.
		while (end > start && isdigit(end[-1]))
			end--;
		const size_t len = static_cast<size_t>(end - start);
		if (kstrtoint(end, 10, &id) < 0)
			continue;

		const size_t size = sizeof(struct alias_prop) + len + 1;
		auto *ap = static_cast<struct alias_prop *>(dt_alloc(size, 4));
		if (!ap)
			continue;
		memset(ap, 0, size);
		ap->np = np;
		ap->id = id;
		ap->alias = start;
		memcpy(ap->stem, start, len);
		ap->stem[len] = '\0';
		*tail = ap;
		tail = &ap->next;
	}
}

extern "C" int of_alias_get_id(const struct device_node *np, const char *stem)
{
	of_mutex_guard mutex;
	for (struct alias_prop *app = aliases_lookup; app; app = app->next)
		if (app->np == np && strcmp(app->stem, stem) == 0)
			return app->id;
	return -ENODEV;
}

extern "C" int of_alias_get_highest_id(const char *stem)
{
	of_mutex_guard mutex;
	int id = -ENODEV;
	for (struct alias_prop *app = aliases_lookup; app; app = app->next)
		if (strcmp(app->stem, stem) == 0 && app->id > id)
			id = app->id;
	return id;
}

extern "C" __cold int of_alias_get_alias_list(const struct of_device_id *matches, const char *stem,
					      unsigned long *bitmap, unsigned int nbits)
{
	int ret = 0;

	bitmap_zero(bitmap, nbits);
	of_mutex_guard mutex;
	for (struct alias_prop *app = aliases_lookup; app; app = app->next) {
		if (strcmp(app->stem, stem) != 0 || !of_match_node(matches, app->np))
			continue;
		if (static_cast<unsigned int>(app->id) >= nbits) {
			pr_warn("OF: %s: ID %d >= than bitmap field %d\n", "of_alias_get_alias_list", app->id, nbits);
			ret = -EOVERFLOW;
		} else {
			__set_bit(static_cast<unsigned long>(app->id), bitmap);
		}
	}
	return ret;
}
