// Reading device-tree properties as typed values (big-endian cells, strings
// and string lists) and resolving phandle lists with their argument cells.
// Every reader checks the property's length before it touches the value:
// a short or unterminated value gives an error, never a read past its end.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "of_private.h"

namespace {

// The value of a property of at least min and (max != 0) at most max
// bytes; the error through *err otherwise.  The bounds are 64-bit so that a
// byte count computed from a large index or element count cannot wrap to a
// small one that the property passes.
const void *value_of_size(const struct device_node *np, const char *propname, u64 min, u64 max, size_t *len, int *err)
{
	struct property *prop = of_find_property(np, propname, nullptr);

	if (!prop) {
		*err = -EINVAL;
		return nullptr;
	}
	if (!prop->value) {
		*err = -ENODATA;
		return nullptr;
	}
	const u32 length = static_cast<u32>(prop->length);
	if (prop->length < 0 || length < min || (max && length > max)) {
		*err = -EOVERFLOW;
		return nullptr;
	}
	if (len)
		*len = length;
	*err = 0;
	return prop->value;
}

template <typename T>
T load_be(const u8 *p)
{
	T v = 0;
	for (size_t i = 0; i < sizeof(T); i++)
		v = static_cast<T>((v << 8) | p[i]);
	return v;
}

// Reads sz_min .. sz_max (0: exactly sz_min) elements of type T.
template <typename T>
int read_variable_array(const struct device_node *np, const char *propname, T *out, size_t sz_min, size_t sz_max)
{
	size_t sz;
	int err;
	const u8 *val = static_cast<const u8 *>(
		value_of_size(np, propname, u64(sz_min) * sizeof(T), u64(sz_max) * sizeof(T), &sz, &err));
	if (!val)
		return err;
	const size_t count = sz_max ? sz / sizeof(T) : sz_min;
	for (size_t i = 0; i < count; i++)
		out[i] = load_be<T>(val + i * sizeof(T));
	return static_cast<int>(count);
}

// Reads element `index` of a property of T-sized cells.
template <typename T>
int read_index(const struct device_node *np, const char *propname, u32 index, T *out)
{
	int err;
	const u8 *val =
		static_cast<const u8 *>(value_of_size(np, propname, (u64(index) + 1) * sizeof(T), 0, nullptr, &err));
	if (!val)
		return err;
	*out = load_be<T>(val + index * sizeof(T));
	return 0;
}

} // namespace

extern "C" const void *of_find_property_value_of_size(const struct device_node *np, const char *propname, u32 min,
						      u32 max, size_t *len)
{
	int err;
	const void *val = value_of_size(np, propname, min, max, len, &err);
	return val ? val : ERR_PTR(err);
}

extern "C" int of_property_count_elems_of_size(const struct device_node *np, const char *propname, int elem_size)
{
	struct property *prop = of_find_property(np, propname, nullptr);

	if (!prop || elem_size <= 0)
		return -EINVAL;
	if (!prop->value)
		return -ENODATA;
	if (prop->length % elem_size != 0) {
		pr_err("OF: size of %s in node %pOF is not a multiple of %d\n", propname, np, elem_size);
		return -EINVAL;
	}
	return prop->length / elem_size;
}

extern "C" int of_property_read_u32_index(const struct device_node *np, const char *propname, u32 index, u32 *out_value)
{
	return read_index(np, propname, index, out_value);
}

extern "C" int of_property_read_u64_index(const struct device_node *np, const char *propname, u32 index, u64 *out_value)
{
	return read_index(np, propname, index, out_value);
}

extern "C" int of_property_read_u64(const struct device_node *np, const char *propname, u64 *out_value)
{
	return of_property_read_u64_index(np, propname, 0, out_value);
}

extern "C" int of_property_read_variable_u8_array(const struct device_node *np, const char *propname, u8 *out_values,
						  size_t sz_min, size_t sz_max)
{
	return read_variable_array(np, propname, out_values, sz_min, sz_max);
}

extern "C" __cold int of_property_read_variable_u16_array(const struct device_node *np, const char *propname,
							  u16 *out_values, size_t sz_min, size_t sz_max)
{
	return read_variable_array(np, propname, out_values, sz_min, sz_max);
}

extern "C" int of_property_read_variable_u32_array(const struct device_node *np, const char *propname, u32 *out_values,
						   size_t sz_min, size_t sz_max)
{
	return read_variable_array(np, propname, out_values, sz_min, sz_max);
}

extern "C" __cold int of_property_read_variable_u64_array(const struct device_node *np, const char *propname,
							  u64 *out_values, size_t sz_min, size_t sz_max)
{
	return read_variable_array(np, propname, out_values, sz_min, sz_max);
}

extern "C" const __be32 *of_prop_next_u32(struct property *prop, const __be32 *cur, u32 *pu)
{
	if (!prop || prop->length < 4)
		return nullptr;
	const __be32 *first = static_cast<const __be32 *>(prop->value);
	const __be32 *end = first + prop->length / 4;
	cur = cur ? cur + 1 : first;
	if (cur < first || cur >= end)
		return nullptr;
	*pu = __builtin_bswap32(*cur);
	return cur;
}

extern "C" const char *of_prop_next_string(struct property *prop, const char *cur)
{
	if (!prop || !prop->value || prop->length <= 0)
		return nullptr;
	const char *first = static_cast<const char *>(prop->value);
	const char *end = first + prop->length;
	const char *next = cur ? cur + strlen(cur) + 1 : first;
	// Only a string that ends inside the value is handed out.
	if (next < first || next >= end ||
	    strnlen(next, static_cast<size_t>(end - next)) == static_cast<size_t>(end - next))
		return nullptr;
	return next;
}

extern "C" int of_property_read_string(const struct device_node *np, const char *propname, const char **out_string)
{
	struct property *prop = of_find_property(np, propname, nullptr);

	if (!prop)
		return -EINVAL;
	if (!prop->value)
		return -ENODATA;
	if (of_prop_text_len(prop->value, prop->length) < 0)
		return -EILSEQ;
	*out_string = static_cast<const char *>(prop->value);
	return 0;
}

extern "C" int of_property_read_string_helper(const struct device_node *np, const char *propname, const char **out_strs,
					      size_t sz, int skip)
{
	struct property *prop = of_find_property(np, propname, nullptr);

	if (!prop)
		return -EINVAL;
	if (!prop->value)
		return -ENODATA;
	const char *p = static_cast<const char *>(prop->value);
	const char *end = p + prop->length;
	int i = 0;

	for (; p < end && (!out_strs || i < skip + static_cast<int>(sz)); i++) {
		const size_t l = strnlen(p, static_cast<size_t>(end - p)) + 1;
		if (p + l > end)
			return -EILSEQ;
		if (out_strs && i >= skip)
			*out_strs++ = p;
		p += l;
	}
	i -= skip;
	return i <= 0 ? -ENODATA : i;
}

extern "C" int of_property_match_string(const struct device_node *np, const char *propname, const char *string)
{
	const struct property *prop = of_find_property(np, propname, nullptr);

	if (!prop)
		return -EINVAL;
	if (!prop->value)
		return -ENODATA;
	const char *p = static_cast<const char *>(prop->value);
	const char *end = p + prop->length;
	for (int i = 0; p < end; i++) {
		const size_t l = strnlen(p, static_cast<size_t>(end - p)) + 1;
		if (p + l > end)
			return -EILSEQ;
		if (strcmp(string, p) == 0)
			return i;
		p += l;
	}
	return -ENODATA;
}

// ---------------------------------------------------------------------------
// Phandle lists.

extern "C" int of_phandle_iterator_init(struct of_phandle_iterator *it, const struct device_node *np,
					const char *list_name, const char *cells_name, int cell_count)
{
	int size = 0;

	memset(it, 0, sizeof(*it));
	// Without a cells name the entries need a fixed argument count.
	if (!cells_name && cell_count < 0)
		return -EINVAL;
	const __be32 *list = static_cast<const __be32 *>(of_get_property(np, list_name, &size));
	if (!list)
		return -ENOENT;
	it->cells_name = cells_name;
	it->cell_count = cell_count;
	it->parent = np;
	it->list_end = list + size / static_cast<int>(sizeof(*list));
	it->phandle_end = list;
	it->cur = list;
	return 0;
}

extern "C" int of_phandle_iterator_next(struct of_phandle_iterator *it)
{
	u32 count = 0;

	it->node = nullptr;
	if (!it->cur || it->phandle_end >= it->list_end)
		return -ENOENT;

	it->cur = it->phandle_end;
	it->phandle = __builtin_bswap32(*it->cur++);

	if (it->phandle) {
		it->node = of_find_node_by_phandle(it->phandle);
		if (it->cells_name) {
			if (!it->node) {
				pr_err("OF: %pOF: could not find phandle\n", it->parent);
				goto err;
			}
			if (of_property_read_u32(it->node, it->cells_name, &count)) {
				if (it->cell_count >= 0) {
					count = static_cast<u32>(it->cell_count);
				} else {
					pr_err("OF: %pOF: could not get %s for %pOF\n", it->parent, it->cells_name,
					       it->node);
					goto err;
				}
			}
		} else {
			count = static_cast<u32>(it->cell_count);
		}

		// The arguments must lie inside the list.
		if (count > static_cast<u32>(it->list_end - it->cur)) {
			if (it->cells_name)
				pr_err("OF: %pOF: %s = %d found %td\n", it->parent, it->cells_name, count,
				       it->list_end - it->cur);
			else
				pr_err("OF: %pOF: phandle %s needs %d, found %td\n", it->parent,
				       it->node ? it->node->full_name : "<no-node>", count, it->list_end - it->cur);
			goto err;
		}
	}
	it->phandle_end = it->cur + count;
	it->cur_count = count;
	return 0;

err:
	it->node = nullptr;
	return -EINVAL;
}

extern "C" int of_phandle_iterator_args(struct of_phandle_iterator *it, u32 *args, int size)
{
	int count = static_cast<int>(it->cur_count);

	if (WARN_ON(size < count))
		count = size;
	for (int i = 0; i < count; i++)
		args[i] = __builtin_bswap32(it->cur[i]);
	return count;
}

namespace {

int __of_parse_phandle_with_args(const struct device_node *np, const char *list_name, const char *cells_name,
				 int cell_count, int index, struct of_phandle_args *out_args)
{
	struct of_phandle_iterator it;
	int rc, cur_index = 0;

	if (index < 0)
		return -EINVAL;
	rc = of_phandle_iterator_init(&it, np, list_name, cells_name, cell_count);
	if (rc)
		return rc;
	while ((rc = of_phandle_iterator_next(&it)) == 0) {
		if (cur_index == index) {
			if (!it.phandle)
				return -ENOENT; // an empty entry
			if (out_args) {
				int c = of_phandle_iterator_args(&it, out_args->args, MAX_PHANDLE_ARGS);
				out_args->np = it.node;
				out_args->args_count = c;
			}
			return 0;
		}
		cur_index++;
	}
	return rc;
}

} // namespace

extern "C" struct device_node *of_parse_phandle(const struct device_node *np, const char *phandle_name, int index)
{
	struct of_phandle_args args;

	if (index < 0)
		return nullptr;
	if (__of_parse_phandle_with_args(np, phandle_name, nullptr, 0, index, &args))
		return nullptr;
	return args.np;
}

extern "C" int of_parse_phandle_with_args(const struct device_node *np, const char *list_name, const char *cells_name,
					  int index, struct of_phandle_args *out_args)
{
	// A NULL cells name means entries of bare phandles.
	const int cell_count = cells_name ? -1 : 0;
	return __of_parse_phandle_with_args(np, list_name, cells_name, cell_count, index, out_args);
}

extern "C" int of_parse_phandle_with_fixed_args(const struct device_node *np, const char *list_name, int cell_count,
						int index, struct of_phandle_args *out_args)
{
	if (index < 0)
		return -EINVAL;
	return __of_parse_phandle_with_args(np, list_name, nullptr, cell_count, index, out_args);
}

extern "C" int of_count_phandle_with_args(const struct device_node *np, const char *list_name, const char *cells_name)
{
	struct of_phandle_iterator it;
	int rc, cur_index = 0;

	// Without a cells name every cell is one bare phandle.
	if (!cells_name) {
		int size;
		if (!of_get_property(np, list_name, &size))
			return -ENOENT;
		return size / static_cast<int>(sizeof(__be32));
	}
	rc = of_phandle_iterator_init(&it, np, list_name, cells_name, -1);
	if (rc)
		return rc;
	while ((rc = of_phandle_iterator_next(&it)) == 0)
		cur_index++;
	if (rc != -ENOENT)
		return rc;
	return cur_index;
}

extern "C" __cold void of_print_phandle_args(const char *msg, const struct of_phandle_args *args)
{
	printk("%s %pOF", msg, args->np);
	for (int i = 0; i < args->args_count && i < MAX_PHANDLE_ARGS; i++)
		pr_cont("%c%08x", i ? ',' : ':', args->args[i]);
	pr_cont("\n");
}

// ---------------------------------------------------------------------------
// Nexus maps and id maps.

namespace {

// A map chain longer than this loops back on itself.
constexpr int MAX_NEXUS_DEPTH = 16;

// A cell mask property (map-mask, map-pass-thru) of at least `cells`
// cells, or `fallback` when absent; null when present but too short.
const __be32 *mask_cells(const struct device_node *np, const char *name, u32 cells, const __be32 *fallback)
{
	int len = 0;
	const __be32 *p = static_cast<const __be32 *>(of_get_property(np, name, &len));
	if (!p)
		return fallback;
	return static_cast<u32>(len) / 4 >= cells ? p : nullptr;
}

} // namespace

extern "C" int of_parse_phandle_with_args_map(const struct device_node *np, const char *list_name,
					      const char *stem_name, int index, struct of_phandle_args *out_args)
{
	static constexpr __be32 all_ones[MAX_PHANDLE_ARGS + 1] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u,
								  ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
	static constexpr __be32 all_zeros[MAX_PHANDLE_ARGS + 1] = {};
	char cells_name[64], map_name[64], mask_name[64], pass_name[64];
	__be32 initial_match_array[MAX_PHANDLE_ARGS];
	const __be32 *match_array = initial_match_array;
	u32 list_size, new_size = 0;
	int ret;

	if (index < 0)
		return -EINVAL;
	// The names are built in place; a stem too long for them cannot be.
	if (snprintf(cells_name, sizeof(cells_name), "#%s-cells", stem_name) >= int(sizeof(cells_name)) ||
	    snprintf(map_name, sizeof(map_name), "%s-map", stem_name) >= int(sizeof(map_name)) ||
	    snprintf(mask_name, sizeof(mask_name), "%s-map-mask", stem_name) >= int(sizeof(mask_name)) ||
	    snprintf(pass_name, sizeof(pass_name), "%s-map-pass-thru", stem_name) >= int(sizeof(pass_name)))
		return -ENOMEM;

	ret = __of_parse_phandle_with_args(np, list_name, cells_name, -1, index, out_args);
	if (ret)
		return ret;

	struct device_node *cur = out_args->np;
	ret = of_property_read_u32(cur, cells_name, &list_size);
	if (ret < 0)
		return ret;
	if (list_size > MAX_PHANDLE_ARGS)
		return -EINVAL;
	for (u32 i = 0; i < list_size; i++)
		initial_match_array[i] = __builtin_bswap32(out_args->args[i]);

	for (int depth = 0;; depth++) {
		int map_len;
		const __be32 *map = static_cast<const __be32 *>(of_get_property(cur, map_name, &map_len));
		if (!map)
			return 0;
		if (depth == MAX_NEXUS_DEPTH) {
			pr_err("OF: %pOF: %s chain too long or looping\n", cur, map_name);
			return -EINVAL;
		}
		map_len /= static_cast<int>(sizeof(u32));

		const __be32 *mask = mask_cells(cur, mask_name, list_size, all_ones);
		if (!mask)
			return -EINVAL;

		bool match = false;
		struct device_node *next = nullptr;
		while (map_len > static_cast<int>(list_size + 1) && !match) {
			match = true;
			for (u32 i = 0; i < list_size; i++, map_len--)
				match &= !((match_array[i] ^ *map++) & mask[i]);

			next = of_find_node_by_phandle(__builtin_bswap32(*map));
			map++;
			map_len--;
			if (!next)
				return -EINVAL;
			if (!of_device_is_available(next))
				match = false;
			ret = of_property_read_u32(next, cells_name, &new_size);
			if (ret)
				return ret;
			if (WARN_ON(new_size > MAX_PHANDLE_ARGS))
				return -EINVAL;
			if (map_len < static_cast<int>(new_size))
				return -EINVAL;
			map += new_size;
			map_len -= static_cast<int>(new_size);
		}
		if (!match)
			return -ENOENT;

		const __be32 *pass = mask_cells(cur, pass_name, list_size, all_zeros);
		if (!pass)
			return -EINVAL;

		// The new specifier, with the pass-through bits kept from the old.
		match_array = map - new_size;
		for (u32 i = 0; i < new_size; i++) {
			__be32 val = match_array[i];
			if (i < list_size) {
				val &= ~pass[i];
				val |= __builtin_bswap32(out_args->args[i]) & pass[i];
			}
			out_args->args[i] = __builtin_bswap32(val);
		}
		out_args->args_count = static_cast<int>(new_size);
		list_size = new_size;
		out_args->np = next;
		cur = next;
	}
}

extern "C" __cold int of_map_id(const struct device_node *np, u32 id, const char *map_name, const char *map_mask_name,
				struct device_node **target, u32 *id_out)
{
	u32 map_mask = 0xffffffff;
	int map_len = 0;

	if (!np || !map_name || (!target && !id_out))
		return -EINVAL;
	const __be32 *map = static_cast<const __be32 *>(of_get_property(np, map_name, &map_len));
	if (!map) {
		if (target)
			return -ENODEV;
		*id_out = id; // no map: the id passes through
		return 0;
	}
	if (!map_len || map_len % (4 * static_cast<int>(sizeof(*map)))) {
		pr_err("OF: %pOF: Error: Bad %s length: %d\n", np, map_name, map_len);
		return -EINVAL;
	}
	if (map_mask_name)
		of_property_read_u32(np, map_mask_name, &map_mask);
	const u32 masked_id = map_mask & id;

	for (; map_len > 0; map_len -= 4 * static_cast<int>(sizeof(*map)), map += 4) {
		const u32 id_base = __builtin_bswap32(map[0]);
		const u32 phandle = __builtin_bswap32(map[1]);
		const u32 out_base = __builtin_bswap32(map[2]);
		const u32 id_len = __builtin_bswap32(map[3]);

		if (id_base & ~map_mask) {
			pr_err("OF: %pOF: Invalid %s translation - %s-mask (0x%x) ignores id-base (0x%x)\n", np,
			       map_name, map_name, map_mask, id_base);
			return -EFAULT;
		}
		// Written without id_base + id_len, which may wrap.
		if (masked_id < id_base || masked_id - id_base >= id_len)
			continue;
		struct device_node *phandle_node = of_find_node_by_phandle(phandle);
		if (!phandle_node)
			return -ENODEV;
		if (target) {
			if (!*target)
				*target = phandle_node;
			if (*target != phandle_node)
				continue;
		}
		if (id_out)
			*id_out = masked_id - id_base + out_base;
		return 0;
	}

	pr_info("OF: %pOF: no %s translation for id 0x%x on %pOF\n", np, map_name, id, target ? *target : nullptr);
	if (id_out)
		*id_out = id;
	return 0;
}
