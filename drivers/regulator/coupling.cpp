// The coupled sets of regulators: the partners a regulator names by
// "regulator-coupled-with", the coupler that balances the set's voltages
// (the generic one, for a pair of always-on regulators, or a registered
// one), the set's resolution as its partners register, and its undoing.
// The couplers' registry is core.cpp's, with the other lists.
#include "internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/lock_held.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

namespace {

int generic_coupler_attach(struct regulator_coupler *, struct regulator_dev *rdev)
{
	if (rdev->coupling_desc.n_coupled > 2) {
		pr_err("%s: Voltage balancing for multiple regulator couples is unimplemented\n", rdev_get_name(rdev));
		return -EPERM;
	}
	if (!rdev->constraints->always_on) {
		pr_err("%s: Coupling of a non always-on regulator is unimplemented\n", rdev_get_name(rdev));
		return -ENOTSUPP;
	}
	return 0;
}

// Its operation is set by regulator_init.
constinit struct regulator_coupler generic_regulator_coupler;

struct regulator_coupler *regulator_find_coupler(struct regulator_dev *rdev)
{
	struct regulator_coupler *coupler;
	list_for_each_entry_reverse(coupler, &regulator_coupler_list, list) {
		int err = coupler->attach_regulator(coupler, rdev);
		if (!err) {
			if (!coupler->balance_voltage && rdev->coupling_desc.n_coupled > 2) {
				if (coupler->detach_regulator)
					coupler->detach_regulator(coupler, rdev);
				pr_err("%s: Voltage balancing for multiple regulator couples is unimplemented\n",
				       rdev_get_name(rdev));
				return static_cast<struct regulator_coupler *>(ERR_PTR(-EPERM));
			}
			return coupler;
		}
		if (err < 0)
			return static_cast<struct regulator_coupler *>(ERR_PTR(err));
		if (err != 1)
			break;
	}
	return static_cast<struct regulator_coupler *>(ERR_PTR(-EINVAL));
}

} // namespace

extern "C" int regulator_init_coupling(struct regulator_dev *rdev)
{
	int n_phandles = of_get_n_coupled(rdev);
	struct coupling_desc *c = &rdev->coupling_desc;
	c->coupled_rdevs = static_cast<struct regulator_dev **>(
		kcalloc(size_t(n_phandles + 1), sizeof(struct regulator_dev *), GFP_KERNEL));
	if (!c->coupled_rdevs)
		return -ENOMEM;
	c->coupled_rdevs[0] = rdev;
	c->n_coupled = n_phandles + 1;
	c->n_resolved = 1;
	if (!n_phandles)
		return 0;
	if (!of_check_coupling_data(rdev))
		return -EPERM;
	ovrin::mutex_guard guard(regulator_list_mutex);
	struct regulator_coupler *coupler = regulator_find_coupler(rdev);
	if (IS_ERR(coupler)) {
		pr_err("%s: failed to get coupler: %pe\n", rdev_get_name(rdev), coupler);
		return int(PTR_ERR(coupler));
	}
	c->coupler = coupler;
	return 0;
}

extern "C" void regulator_resolve_coupling(struct regulator_dev *rdev)
{
	struct coupling_desc *c = &rdev->coupling_desc;
	lock_held(&regulator_list_mutex);
	for (int i = 1; i < c->n_coupled; i++) {
		if (c->coupled_rdevs[i])
			continue;
		struct regulator_dev *c_rdev = of_parse_coupled_regulator(rdev, i - 1);
		if (!c_rdev)
			continue;
		if (c_rdev->coupling_desc.coupler != c->coupler) {
			pr_err("%s: coupler mismatch with %s\n", rdev_get_name(rdev), rdev_get_name(c_rdev));
			return;
		}
		c->coupled_rdevs[i] = c_rdev;
		c->n_resolved++;
		regulator_resolve_coupling(c_rdev);
	}
}

extern "C" void regulator_remove_coupling(struct regulator_dev *rdev)
{
	struct coupling_desc *c = &rdev->coupling_desc;
	if (!c->coupled_rdevs)
		return;
	for (int i = 1; i < c->n_coupled; i++) {
		struct regulator_dev *c_rdev = c->coupled_rdevs[i];
		if (!c_rdev)
			continue;
		regulator_lock(c_rdev);
		struct coupling_desc *cc = &c_rdev->coupling_desc;
		for (int j = 1; j < cc->n_coupled; j++) {
			if (cc->coupled_rdevs[j] == rdev) {
				cc->coupled_rdevs[j] = nullptr;
				cc->n_resolved--;
			}
		}
		regulator_unlock(c_rdev);
		c->coupled_rdevs[i] = nullptr;
		c->n_resolved--;
	}
	if (c->coupler && c->coupler->detach_regulator) {
		int err = c->coupler->detach_regulator(c->coupler, rdev);
		if (err)
			pr_err("%s: failed to detach from coupler: %pe\n", rdev_get_name(rdev), ERR_PTR(err));
	}
	kfree(c->coupled_rdevs);
	c->coupled_rdevs = nullptr;
}

extern "C" void __init regulator_coupling_init(void)
{
	generic_regulator_coupler.attach_regulator = generic_coupler_attach;
	regulator_coupler_register(&generic_regulator_coupler);
}
