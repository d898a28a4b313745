// The regulators' locks: a wound/wait mutex per regulator, re-entrant
// for its owner, taken alone, with everything a change depends on
// (its supplies and coupled partners), or two at once.
#include "internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/limits.h>
#include <ovrin/of.h>
#include <ovrin/of_fdt.h>
#include <ovrin/module.h>
#include <ovrin/sprintf.h>
#include <ovrin/lock_held.h>
#include <ovrin/regmap.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
extern "C" int regulator_lock_nested(struct regulator_dev *rdev, struct ww_acquire_ctx *ww_ctx)
{
	bool lock = false;
	int ret = 0;
	mutex_lock(&regulator_nesting_mutex);
	if (!ww_ctx && mutex_trylock(&rdev->mutex.base)) {
		lock = true;
	} else if (rdev->mutex_owner == current) {
		rdev->ref_cnt++;
		mutex_unlock(&regulator_nesting_mutex);
		return 0;
	} else {
		mutex_unlock(&regulator_nesting_mutex);
		ret = ww_mutex_lock(&rdev->mutex, ww_ctx);
		mutex_lock(&regulator_nesting_mutex);
		lock = ret != -EDEADLK && ret != -EALREADY;
		if (lock)
			ret = 0;
	}
	if (lock) {
		rdev->ref_cnt++;
		rdev->mutex_owner = current;
	}
	mutex_unlock(&regulator_nesting_mutex);
	return ret;
}

extern "C" void regulator_lock(struct regulator_dev *rdev)
{
	regulator_lock_nested(rdev, nullptr);
}

extern "C" void regulator_unlock(struct regulator_dev *rdev)
{
	mutex_lock(&regulator_nesting_mutex);
	if (--rdev->ref_cnt == 0) {
		rdev->mutex_owner = nullptr;
		ww_mutex_unlock(&rdev->mutex);
	}
	WARN_ON(rdev->ref_cnt < 0);
	mutex_unlock(&regulator_nesting_mutex);
}

namespace {

bool regulator_supply_is_couple(struct regulator_dev *rdev)
{
	struct coupling_desc *c = &rdev->coupling_desc;
	if (!rdev->supply)
		return false;
	for (int i = 1; i < c->n_resolved; i++)
		if (c->coupled_rdevs[i] == rdev->supply->rdev)
			return true;
	return false;
}

void regulator_unlock_recursive(struct regulator_dev *rdev, unsigned int n_coupled)
{
	for (int i = int(n_coupled); i > 0; i--) {
		struct regulator_dev *c_rdev = rdev->coupling_desc.coupled_rdevs[i - 1];
		if (!c_rdev)
			continue;
		struct regulator_dev *supply = c_rdev->supply ? c_rdev->supply->rdev : nullptr;
		if (supply && !regulator_supply_is_couple(c_rdev))
			regulator_unlock_recursive(supply, unsigned(supply->coupling_desc.n_coupled));
		regulator_unlock(c_rdev);
	}
}

int regulator_lock_recursive(struct regulator_dev *rdev, struct regulator_dev **new_contended_rdev,
			     struct regulator_dev **old_contended_rdev, struct ww_acquire_ctx *ww_ctx)
{
	for (int i = 0; i < rdev->coupling_desc.n_coupled; i++) {
		struct regulator_dev *c_rdev = rdev->coupling_desc.coupled_rdevs[i];
		if (!c_rdev)
			continue;
		if (c_rdev != *old_contended_rdev) {
			int err = regulator_lock_nested(c_rdev, ww_ctx);
			if (err) {
				if (err == -EDEADLK) {
					*new_contended_rdev = c_rdev;
					goto err_unlock;
				}
				// The same regulator seen twice in the chain.
				WARN_ON(err != -EALREADY);
			}
		} else {
			*old_contended_rdev = nullptr;
		}
		if (c_rdev->supply && !regulator_supply_is_couple(c_rdev)) {
			int err = regulator_lock_recursive(c_rdev->supply->rdev, new_contended_rdev, old_contended_rdev,
							   ww_ctx);
			if (err) {
				regulator_unlock(c_rdev);
				goto err_unlock;
			}
		}
		continue;
err_unlock:
		regulator_unlock_recursive(rdev, unsigned(i));
		return -EDEADLK;
	}
	return 0;
}

} // namespace

extern "C" void regulator_unlock_dependent(struct regulator_dev *rdev, struct ww_acquire_ctx *ww_ctx)
{
	if (!ww_ctx->task) {
		regulator_unlock(rdev);
		return;
	}
	regulator_unlock_recursive(rdev, unsigned(rdev->coupling_desc.n_coupled));
	ww_acquire_fini(ww_ctx);
}

extern "C" void regulator_lock_contended(struct regulator_dev *rdev, struct ww_acquire_ctx *ww_ctx)
{
	ww_mutex_lock_slow(&rdev->mutex, ww_ctx);
	mutex_lock(&regulator_nesting_mutex);
	rdev->ref_cnt++;
	rdev->mutex_owner = current;
	mutex_unlock(&regulator_nesting_mutex);
}

extern "C" void regulator_lock_dependent(struct regulator_dev *rdev, struct ww_acquire_ctx *ww_ctx)
{
	struct regulator_dev *new_contended_rdev = nullptr;
	struct regulator_dev *old_contended_rdev = nullptr;
	int err;
	// A regulator with no coupled partner and no supply depends on nothing
	// else: its own lock is all, without the walk.  A supply is only set
	// under this lock, so one absent once the lock is held stays absent
	// until it is given back; the context without a task tells the unlock.
	if (rdev->coupling_desc.n_coupled <= 1 && !READ_ONCE(rdev->supply)) {
		regulator_lock(rdev);
		if (!rdev->supply) {
			ww_ctx->task = nullptr;
			return;
		}
		regulator_unlock(rdev);
	}
	mutex_lock(&regulator_list_mutex);
	ww_acquire_init(ww_ctx, &regulator_ww_class);
	do {
		if (new_contended_rdev) {
			regulator_lock_contended(new_contended_rdev, ww_ctx);
			old_contended_rdev = new_contended_rdev;
		}
		err = regulator_lock_recursive(rdev, &new_contended_rdev, &old_contended_rdev, ww_ctx);
		if (old_contended_rdev)
			regulator_unlock(old_contended_rdev);
	} while (err == -EDEADLK);
	ww_acquire_done(ww_ctx);
	mutex_unlock(&regulator_list_mutex);
}

extern "C" void regulator_lock_two(struct regulator_dev *rdev1, struct regulator_dev *rdev2,
				   struct ww_acquire_ctx *ww_ctx)
{
	ww_acquire_init(ww_ctx, &regulator_ww_class);
	int ret = regulator_lock_nested(rdev1, ww_ctx);
	WARN_ON(ret);
	ret = regulator_lock_nested(rdev2, ww_ctx);
	if (ret != -EDEADLOCK) {
		WARN_ON(ret);
		goto exit;
	}
	while (true) {
		// Give back what is held, wait for the contended one, then try
		// the other: the roles swap at each further deadlock.
		regulator_unlock(rdev1);
		ww_mutex_lock_slow(&rdev2->mutex, ww_ctx);
		mutex_lock(&regulator_nesting_mutex);
		rdev2->ref_cnt++;
		rdev2->mutex_owner = current;
		mutex_unlock(&regulator_nesting_mutex);
		ret = regulator_lock_nested(rdev1, ww_ctx);
		if (ret == -EDEADLOCK) {
			struct regulator_dev *tmp = rdev1;
			rdev1 = rdev2;
			rdev2 = tmp;
		} else {
			WARN_ON(ret);
			break;
		}
	}
exit:
	ww_acquire_done(ww_ctx);
}

extern "C" void regulator_unlock_two(struct regulator_dev *rdev1, struct regulator_dev *rdev2,
				     struct ww_acquire_ctx *ww_ctx)
{
	regulator_unlock(rdev2);
	regulator_unlock(rdev1);
	ww_acquire_fini(ww_ctx);
}
