// Operating-point tables from the device tree: the flat "operating-points"
// pairs on a device node and the "operating-points-v2" table nodes whose
// children are the points (rate, level, bandwidths, supply windows and
// currents, the hardware-version filter, turbo and suspend points), tables
// shared between the devices of one node, required tables and the count
// of interconnect paths.
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/of.h>
#include <ovrin/pm_opp.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>

namespace {

struct device_node *opp_desc_node_indexed(struct device *dev, int index)
{
	return of_parse_phandle(dev->of_node, "operating-points-v2", index);
}

void free_required_tables(struct opp_table *t)
{
	if (!t->required_opp_tables)
		return;
	for (unsigned int i = 0; i < t->required_opp_count; i++) {
		if (IS_ERR_OR_NULL(t->required_opp_tables[i]))
			break;
		dev_pm_opp_put_opp_table(t->required_opp_tables[i]);
	}
	kfree(t->required_opp_tables);
	t->required_opp_tables = nullptr;
	t->required_opp_count = 0;
}

// The table whose node is the parent of a point node, with a reference.
// The caller holds opp_table_lock or knows no table comes or goes.
struct opp_table *table_of_opp_np(struct device_node *opp_np)
{
	struct device_node *table_np = of_get_parent(opp_np);
	struct opp_table *found = static_cast<struct opp_table *>(ERR_PTR(-ENODEV));
	struct opp_table *t;
	list_for_each_entry(t, &opp_tables, node) {
		if (t->np == table_np) {
			_get_opp_table_kref(t);
			found = t;
			break;
		}
	}
	of_node_put(table_np);
	return found;
}

struct dev_pm_opp *opp_of_np(struct opp_table *t, struct device_node *np)
{
	ovrin::mutex_guard g(t->lock);
	struct dev_pm_opp *pos;
	list_for_each_entry(pos, &t->opp_list, node) {
		if (pos->np == np) {
			dev_pm_opp_get(pos);
			return pos;
		}
	}
	return nullptr;
}

void alloc_required_tables(struct opp_table *t, struct device *dev, struct device_node *table_np)
{
	struct device_node *first = of_get_next_available_child(table_np, nullptr);
	if (!first) {
		dev_err(dev, "Empty OPP table\n");
		return;
	}
	int count = of_count_phandle_with_args(first, "required-opps", nullptr);
	if (count <= 0) {
		of_node_put(first);
		return;
	}
	t->required_opp_tables = static_cast<struct opp_table **>(
		kcalloc(static_cast<size_t>(count), sizeof(struct opp_table *), GFP_KERNEL));
	if (!t->required_opp_tables) {
		of_node_put(first);
		return;
	}
	t->required_opp_count = static_cast<unsigned int>(count);
	for (int i = 0; i < count; i++) {
		struct device_node *np = of_parse_phandle(first, "required-opps", i);
		if (!np) {
			free_required_tables(t);
			break;
		}
		struct opp_table *req = table_of_opp_np(np);
		if (IS_ERR(req)) {
			of_node_put(np);
			free_required_tables(t);
			break;
		}
		t->required_opp_tables[i] = req;
		if (!req->is_genpd) {
			dev_err(dev, "required-opp doesn't belong to genpd: %pOF\n", np);
			of_node_put(np);
			free_required_tables(t);
			break;
		}
		of_node_put(np);
	}
	of_node_put(first);
}

void free_required_opps(struct opp_table *t, struct dev_pm_opp *opp)
{
	if (!opp->required_opps)
		return;
	for (unsigned int i = 0; i < t->required_opp_count; i++) {
		if (!opp->required_opps[i])
			break;
		dev_pm_opp_put(opp->required_opps[i]);
	}
	kfree(opp->required_opps);
	opp->required_opps = nullptr;
}

int alloc_required_opps(struct opp_table *t, struct dev_pm_opp *opp)
{
	if (!t->required_opp_tables)
		return 0;
	opp->required_opps = static_cast<struct dev_pm_opp **>(
		kcalloc(t->required_opp_count, sizeof(struct dev_pm_opp *), GFP_KERNEL));
	if (!opp->required_opps)
		return -ENOMEM;
	for (unsigned int i = 0; i < t->required_opp_count; i++) {
		struct device_node *np = of_parse_phandle(opp->np, "required-opps", static_cast<int>(i));
		if (!np) {
			free_required_opps(t, opp);
			return -ENODEV;
		}
		opp->required_opps[i] = opp_of_np(t->required_opp_tables[i], np);
		if (!opp->required_opps[i]) {
			pr_err("of: %s: Unable to find required OPP node: %pOF (%d)\n", "_of_opp_alloc_required_opps",
			       np, static_cast<int>(i));
			of_node_put(np);
			free_required_opps(t, opp);
			return -ENODEV;
		}
		of_node_put(np);
	}
	return 0;
}

// Reads "opp-peak-kBps" (peak) or "opp-avg-kBps" into the bandwidths.
int read_bw(struct dev_pm_opp *opp, struct opp_table *t, struct device_node *np, bool peak)
{
	const char *name = peak ? "opp-peak-kBps" : "opp-avg-kBps";
	int len;
	struct property *prop = of_find_property(np, name, &len);
	if (!prop)
		return -ENODEV;
	int count = len / static_cast<int>(sizeof(u32));
	if (count != static_cast<int>(t->path_count)) {
		pr_err("of: %s: Mismatch between %s and paths (%d %d)\n", "_read_bw", name, count,
		       static_cast<int>(t->path_count));
		return -EINVAL;
	}
	for (int i = 0; i < count; i++) {
		u32 v;
		int ret = of_property_read_u32_index(np, name, static_cast<u32>(i), &v);
		if (ret) {
			pr_err("of: %s: Error parsing %s: %d\n", "_read_bw", name, ret);
			return ret;
		}
		if (peak)
			opp->bandwidth[i].peak = v;
		else
			opp->bandwidth[i].avg = v;
	}
	return 0;
}

int read_opp_key(struct dev_pm_opp *opp, struct opp_table *t, struct device_node *np, bool *rate_not_available)
{
	bool found = false;
	u64 rate;
	if (!of_property_read_u64(np, "opp-hz", &rate)) {
		opp->rate = static_cast<unsigned long>(static_cast<u32>(rate));
		found = true;
	}
	*rate_not_available = !found;
	int ret = read_bw(opp, t, np, true);
	if (!ret) {
		found = true;
		ret = read_bw(opp, t, np, false);
	}
	if (!ret || ret == -ENODEV) {
		if (!of_property_read_u32(np, "opp-level", &opp->level))
			found = true;
	}
	return found ? 0 : ret;
}

bool opp_is_supported(struct device *dev, struct opp_table *t, struct device_node *np)
{
	unsigned int levels = t->supported_hw_count;
	if (!t->supported_hw)
		return !of_find_property(np, "opp-supported-hw", nullptr);
	int count = of_property_count_u32_elems(np, "opp-supported-hw");
	if (count <= 0 || !levels || count % static_cast<int>(levels)) {
		dev_err(dev, "%s: Invalid opp-supported-hw property (%d)\n", "_opp_is_supported", count);
		return false;
	}
	for (int v = 0; v < count / static_cast<int>(levels); v++) {
		bool all = true;
		for (unsigned int j = 0; j < levels; j++) {
			u32 val;
			u32 idx = static_cast<u32>(v) * levels + j;
			int ret = of_property_read_u32_index(np, "opp-supported-hw", idx, &val);
			if (ret) {
				dev_warn(dev, "%s: failed to read opp-supported-hw property at index %d: %d\n",
					 "_opp_is_supported", static_cast<int>(idx), ret);
				return false;
			}
			if (!(val & t->supported_hw[j]))
				all = false;
		}
		if (all)
			return true;
	}
	return false;
}

// The property "<base>-<prop_name>" if the table has a suffix and the node
// carries it, else "<base>"; the name found is left in buf.
struct property *find_suffixed(struct device_node *np, struct opp_table *t, const char *base, char *buf, size_t len)
{
	if (t->prop_name) {
		snprintf(buf, len, "%s-%s", base, t->prop_name);
		struct property *p = of_find_property(np, buf, nullptr);
		if (p)
			return p;
	}
	snprintf(buf, len, "%s", base);
	return of_find_property(np, buf, nullptr);
}

int parse_supplies(struct dev_pm_opp *opp, struct device *dev, struct opp_table *t)
{
	const char *fn = "opp_parse_supplies";
	char name[255];
	int supplies = t->regulator_count;
	if (!find_suffixed(opp->np, t, "opp-microvolt", name, sizeof name)) {
		if (supplies == -1) {
			t->regulator_count = 0;
			return 0;
		}
		if (supplies == 0)
			return 0;
		dev_err(dev, "%s: opp-microvolt missing although OPP managing regulators\n", fn);
		return -EINVAL;
	}
	if (supplies == -1) {
		supplies = 1;
		t->regulator_count = 1;
	} else if (supplies == 0) {
		dev_err(dev, "%s: opp-microvolt wasn't expected\n", fn);
		return -EINVAL;
	}
	int vcount = of_property_count_u32_elems(opp->np, name);
	if (vcount < 0) {
		dev_err(dev, "%s: Invalid %s property (%d)\n", fn, name, vcount);
		return vcount;
	}
	if (vcount != supplies && vcount != 3 * supplies) {
		dev_err(dev, "%s: Invalid number of elements in %s property (%d) with supplies (%d)\n", fn, name,
			vcount, supplies);
		return -EINVAL;
	}
	u32 *mv = static_cast<u32 *>(kmalloc_array(static_cast<size_t>(vcount), sizeof(u32), GFP_KERNEL));
	if (!mv)
		return -ENOMEM;
	int ret = of_property_read_u32_array(opp->np, name, mv, static_cast<size_t>(vcount));
	if (ret) {
		dev_err(dev, "%s: error parsing %s: %d\n", fn, name, ret);
		kfree(mv);
		return -EINVAL;
	}
	u32 *ma = nullptr;
	if (find_suffixed(opp->np, t, "opp-microamp", name, sizeof name)) {
		int icount = of_property_count_u32_elems(opp->np, name);
		if (icount < 0) {
			dev_err(dev, "%s: Invalid %s property (%d)\n", fn, name, icount);
			kfree(mv);
			return icount;
		}
		if (icount != supplies) {
			dev_err(dev, "%s: Invalid number of elements in %s property (%d) with supplies (%d)\n", fn,
				name, icount, supplies);
			kfree(mv);
			return -EINVAL;
		}
		ma = static_cast<u32 *>(kmalloc_array(static_cast<size_t>(icount), sizeof(u32), GFP_KERNEL));
		if (!ma) {
			kfree(mv);
			return -EINVAL;
		}
		ret = of_property_read_u32_array(opp->np, name, ma, static_cast<size_t>(icount));
		if (ret) {
			dev_err(dev, "%s: error parsing %s: %d\n", fn, name, ret);
			kfree(ma);
			kfree(mv);
			return -EINVAL;
		}
	}
	bool triplets = vcount != supplies;
	for (int i = 0, j = 0; i < supplies; i++) {
		opp->supplies[i].u_volt = mv[j++];
		if (triplets) {
			opp->supplies[i].u_volt_min = mv[j++];
			opp->supplies[i].u_volt_max = mv[j++];
		} else {
			opp->supplies[i].u_volt_min = opp->supplies[i].u_volt;
			opp->supplies[i].u_volt_max = opp->supplies[i].u_volt;
		}
		if (ma)
			opp->supplies[i].u_amp = ma[i];
	}
	kfree(ma);
	kfree(mv);
	return 0;
}

// One child of a table node: a point added (*added), the entry skipped, or
// an error.
int add_static_v2(struct opp_table *t, struct device *dev, struct device_node *np, bool *added)
{
	*added = false;
	struct dev_pm_opp *opp = _opp_allocate(t);
	if (!opp)
		return -ENOMEM;
	bool rate_not_available;
	int ret = read_opp_key(opp, t, np, &rate_not_available);
	if (ret < 0 && !t->is_genpd) {
		dev_err(dev, "%s: opp key field not found\n", "_opp_add_static_v2");
		_opp_free(opp);
		return ret;
	}
	if (!opp_is_supported(dev, t, np)) {
		dev_dbg(dev, "OPP not supported by hardware: %lu\n", opp->rate);
		_opp_free(opp);
		return ret;
	}
	opp->turbo = of_property_read_bool(np, "turbo-mode");
	opp->np = np;
	opp->dynamic = false;
	opp->available = true;
	ret = alloc_required_opps(t, opp);
	if (ret) {
		_opp_free(opp);
		return ret;
	}
	u32 lat;
	if (!of_property_read_u32(np, "clock-latency-ns", &lat))
		opp->clock_latency_ns = lat;
	ret = parse_supplies(opp, dev, t);
	if (!ret)
		ret = _opp_add(dev, opp, t, rate_not_available);
	if (ret) {
		free_required_opps(t, opp);
		_opp_free(opp);
		return ret == -EBUSY ? 0 : ret;
	}
	if (of_property_read_bool(np, "opp-suspend")) {
		if (!t->suspend_opp) {
			opp->suspend = true;
			t->suspend_opp = opp;
		} else if (opp->rate > t->suspend_opp->rate) {
			t->suspend_opp->suspend = false;
			opp->suspend = true;
			t->suspend_opp = opp;
		}
	}
	if (opp->clock_latency_ns > t->clock_latency_ns_max)
		t->clock_latency_ns_max = opp->clock_latency_ns;
	pr_debug("of: %s: turbo:%d rate:%lu uv:%lu uvmin:%lu uvmax:%lu latency:%lu\n", "_opp_add_static_v2", opp->turbo,
		 opp->rate, opp->supplies[0].u_volt, opp->supplies[0].u_volt_min, opp->supplies[0].u_volt_max,
		 opp->clock_latency_ns);
	blocking_notifier_call_chain(&t->head, OPP_EVENT_ADD, opp);
	*added = true;
	return 0;
}

// Claims the static point set: true when another user parsed it already.
bool claim_static(struct opp_table *t)
{
	ovrin::mutex_guard g(t->lock);
	if (t->parsed_static_opps) {
		t->parsed_static_opps++;
		return true;
	}
	t->parsed_static_opps = 1;
	return false;
}

int add_table_v2(struct device *dev, struct opp_table *t)
{
	if (claim_static(t))
		return 0;
	int count = 0;
	struct device_node *np;
	for_each_available_child_of_node(t->np, np) {
		bool added;
		int ret = add_static_v2(t, dev, np, &added);
		if (ret) {
			dev_err(dev, "%s: Failed to add OPP, %d\n", "_of_add_opp_table_v2", ret);
			of_node_put(np);
			_opp_remove_all_static(t);
			return ret;
		}
		if (added)
			count++;
	}
	if (!count) {
		dev_err(dev, "%s: no supported OPPs", "_of_add_opp_table_v2");
		_opp_remove_all_static(t);
		return -ENOENT;
	}
	struct dev_pm_opp *pos;
	list_for_each_entry(pos, &t->opp_list, node) {
		if (pos->pstate) {
			t->genpd_performance_state = true;
			break;
		}
	}
	return 0;
}

int add_table_v1(struct device *dev, struct opp_table *t)
{
	if (claim_static(t))
		return 0;
	int len;
	struct property *prop = of_find_property(dev->of_node, "operating-points", &len);
	int ret = 0;
	if (!prop)
		ret = -ENODEV;
	else if (!len)
		ret = -ENODATA;
	else if (len % (2 * static_cast<int>(sizeof(u32)))) {
		dev_err(dev, "%s: Invalid OPP table\n", "_of_add_opp_table_v1");
		ret = -EINVAL;
	}
	if (ret) {
		_opp_remove_all_static(t);
		return ret;
	}
	int pairs = len / (2 * static_cast<int>(sizeof(u32)));
	for (int i = 0; i < pairs; i++) {
		u32 khz, uv;
		of_property_read_u32_index(dev->of_node, "operating-points", static_cast<u32>(2 * i), &khz);
		of_property_read_u32_index(dev->of_node, "operating-points", static_cast<u32>(2 * i + 1), &uv);
		unsigned long freq = static_cast<u32>(khz * 1000u);
		ret = _opp_add_v1(t, dev, freq, static_cast<long>(uv), false);
		if (ret) {
			dev_err(dev, "%s: Failed to add OPP %ld (%d)\n", "_of_add_opp_table_v1",
				static_cast<long>(freq), ret);
			_opp_remove_all_static(t);
			return ret;
		}
	}
	return 0;
}

} // namespace

extern "C" {

void _of_init_opp_table(struct opp_table *t, struct device *dev, int index)
{
	struct device_node *np = dev->of_node;
	if (!np)
		return;
	u32 val;
	if (!of_property_read_u32(np, "clock-latency", &val))
		t->clock_latency_ns_max = val;
	if (!of_property_read_u32(np, "voltage-tolerance", &val))
		t->voltage_tolerance_v1 = val;
	if (of_find_property(np, "#power-domain-cells", nullptr))
		t->is_genpd = true;
	struct device_node *table_np = opp_desc_node_indexed(dev, index);
	if (!table_np)
		return;
	t->shared_opp =
		of_property_read_bool(table_np, "opp-shared") ? OPP_TABLE_ACCESS_SHARED : OPP_TABLE_ACCESS_EXCLUSIVE;
	t->np = table_np;
	alloc_required_tables(t, dev, table_np);
	of_node_put(table_np);
}

void _of_clear_opp_table(struct opp_table *t)
{
	free_required_tables(t);
}

struct opp_table *_managed_opp(struct device *dev, int index)
{
	if (!dev->of_node)
		return nullptr;
	struct device_node *np = opp_desc_node_indexed(dev, index);
	if (!np)
		return nullptr;
	struct opp_table *found = nullptr;
	struct opp_table *t;
	list_for_each_entry(t, &opp_tables, node) {
		if (t->np != np)
			continue;
		if (t->shared_opp == OPP_TABLE_ACCESS_SHARED) {
			_get_opp_table_kref(t);
			found = t;
		}
		break;
	}
	of_node_put(np);
	return found;
}

void _of_opp_free_required_opps(struct opp_table *t, struct dev_pm_opp *opp)
{
	free_required_opps(t, opp);
}

int dev_pm_opp_of_find_icc_paths(struct device *dev, struct opp_table *t)
{
	if (!dev->of_node)
		return -ENODEV;
	struct device_node *np = t ? of_node_get(t->np) : opp_desc_node_indexed(dev, 0);
	if (!np)
		return 0;
	struct device_node *first = of_get_next_available_child(np, nullptr);
	of_node_put(np);
	if (!first) {
		dev_err(dev, "OPP table empty\n");
		return -EINVAL;
	}
	int len = 0;
	bool bw = of_find_property(first, "opp-peak-kBps", &len) && len > 0;
	of_node_put(first);
	if (!bw)
		return 0;
	int count = of_count_phandle_with_args(dev->of_node, "interconnects", "#interconnect-cells");
	if (count <= 0)
		return 0;
	if (count % 2) {
		dev_err(dev, "%s: Invalid interconnects values\n", __func__);
		return -EINVAL;
	}
	// No interconnect framework: every path handle is empty.
	auto **paths = static_cast<struct icc_path **>(
		kcalloc(static_cast<size_t>(count / 2), sizeof(struct icc_path *), GFP_KERNEL));
	if (!paths)
		return -ENOMEM;
	if (t) {
		t->paths = paths;
		t->path_count = static_cast<unsigned int>(count / 2);
	} else {
		kfree(paths);
	}
	return 0;
}

int dev_pm_opp_of_add_table(struct device *dev)
{
	struct opp_table *t = dev_pm_opp_get_opp_table_indexed(dev, 0);
	if (IS_ERR(t))
		return static_cast<int>(PTR_ERR(t));
	int ret = t->np ? add_table_v2(dev, t) : add_table_v1(dev, t);
	if (ret)
		dev_pm_opp_put_opp_table(t);
	return ret;
}

int dev_pm_opp_of_add_table_indexed(struct device *dev, int index)
{
	if (index && dev->of_node && of_count_phandle_with_args(dev->of_node, "operating-points-v2", nullptr) == 1)
		index = 0;
	struct opp_table *t = dev_pm_opp_get_opp_table_indexed(dev, index);
	if (IS_ERR(t))
		return static_cast<int>(PTR_ERR(t));
	int ret;
	if (t->np) {
		ret = add_table_v2(dev, t);
	} else {
		dev_err(dev, "%s: no supported OPPs", "_of_add_opp_table_v2");
		ret = -ENOENT;
	}
	if (ret)
		dev_pm_opp_put_opp_table(t);
	return ret;
}

void dev_pm_opp_of_remove_table(struct device *dev)
{
	dev_pm_opp_remove_table(dev);
}

struct device_node *dev_pm_opp_of_get_opp_desc_node(struct device *dev)
{
	return dev->of_node ? opp_desc_node_indexed(dev, 0) : nullptr;
}

struct device_node *dev_pm_opp_get_of_node(struct dev_pm_opp *opp)
{
	if (IS_ERR_OR_NULL(opp)) {
		pr_err("of: %s: Invalid parameters\n", __func__);
		return nullptr;
	}
	return of_node_get(opp->np);
}

int of_get_required_opp_performance_state(struct device_node *np, int index)
{
	struct device_node *req = of_parse_phandle(np, "required-opps", index);
	if (!req)
		return -ENODEV;
	struct opp_table *t = table_of_opp_np(req);
	if (IS_ERR(t)) {
		pr_err("of: %s: Failed to find required OPP table %pOF: %ld\n", __func__, req, PTR_ERR(t));
		of_node_put(req);
		return -EINVAL;
	}
	struct dev_pm_opp *opp = opp_of_np(t, req);
	int ret = -EINVAL;
	if (opp) {
		ret = static_cast<int>(opp->pstate);
		dev_pm_opp_put(opp);
	}
	dev_pm_opp_put_opp_table(t);
	of_node_put(req);
	return ret;
}

} // extern "C"

EXPORT_SYMBOL_GPL(dev_pm_opp_of_add_table);
EXPORT_SYMBOL_GPL(dev_pm_opp_of_add_table_indexed);
EXPORT_SYMBOL_GPL(dev_pm_opp_of_remove_table);
EXPORT_SYMBOL_GPL(dev_pm_opp_of_get_opp_desc_node);
EXPORT_SYMBOL_GPL(dev_pm_opp_get_of_node);
EXPORT_SYMBOL_GPL(of_get_required_opp_performance_state);
EXPORT_SYMBOL_GPL(dev_pm_opp_of_find_icc_paths);
