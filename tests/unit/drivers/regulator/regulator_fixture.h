// The regulator tests' pieces: the framework started once, a chip device
// that parents every test regulator (so supplies never wait for a driver
// to bind), regulators made from a description and constraints that go
// away with the fixture, and a recorder of notifier events.
#pragma once

#include "../base/dm_fixture.h"
#include "../../../../drivers/regulator/internal.h"

#include <tests/fixtures/power/fake_pmic.h>

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/notifier.h>
#include <ovrin/regulator.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace regtest {

inline struct device *chip_dev()
{
	static struct device *dev;
	if (!dev) {
		// On no bus: it lasts for the whole run, and a test driver on
		// the test bus whose name shares its first letter must not
		// find it there.
		dev = dmtest::tdevice_new("regtest-chip");
		if (dev)
			dev->bus = nullptr;
		if (dev && device_add(dev))
			dev = nullptr;
	}
	return dev;
}

inline void ready()
{
	static bool done;
	dmtest::ready();
	if (done)
		return;
	done = true;
	ovtest_capture_start();
	regulator_init();
	regulator_fixed_voltage_init();
	ovtest_capture_stop();
	chip_dev();
}

// A consumer device of its own name, on the test bus.
inline struct device *consumer(const char *name)
{
	struct device *dev = dmtest::tdevice_new(name);
	if (dev && device_add(dev)) {
		put_device(dev);
		return nullptr;
	}
	return dev;
}

inline void drop_consumer(struct device *dev)
{
	if (dev)
		device_unregister(dev);
}

// The chips, descriptions and constraints of a bench: some 5 KiB, too
// much for the runner's stack (a thread's 8 KiB), where the framework's
// calls under a case need the rest and more in some states of the
// allocators than in others.
struct bench_parts {
	pmic::chip chips[4];
	struct regulator_desc descs[4];
	struct regulator_init_data init[4];
};

// Up to four regulators on one fake chip each, unregistered (handles put
// first) when the fixture ends; full constraints as the test asks.
struct bench {
	struct bench_parts *parts;
	pmic::chip *chips = nullptr;
	struct regulator_desc *descs = nullptr;
	struct regulator_init_data *init = nullptr;
	struct regulator_dev *rdev[4] = {};
	struct regulator *handles[8] = {};
	int nhandles = 0;
	bool saved_full;

	explicit bench(bool full = false)
	    : parts(static_cast<struct bench_parts *>(kzalloc(sizeof(*parts), GFP_KERNEL))),
	      saved_full(has_full_constraints)
	{
		BUG_ON(!parts);
		chips = parts->chips;
		descs = parts->descs;
		init = parts->init;
		ready();
		has_full_constraints = full;
	}
	~bench()
	{
		for (int i = nhandles; i-- > 0;) {
			if (IS_ERR_OR_NULL(handles[i]))
				continue;
			while (handles[i]->enable_count)
				regulator_disable(handles[i]);
			regulator_put(handles[i]);
		}
		for (int i = 4; i-- > 0;) {
			if (!IS_ERR_OR_NULL(rdev[i])) {
				regulator_unregister(rdev[i]);
			}
			if (chips[i].map)
				regmap_exit(chips[i].map);
		}
		has_full_constraints = saved_full;
		kfree(parts);
	}
	bench(const bench &) = delete;
	bench &operator=(const bench &) = delete;

	// Description i: the fake chip's, named as given.
	struct regulator_desc &desc(int i, const char *name)
	{
		descs[i] = pmic::desc(name);
		return descs[i];
	}
	struct regulation_constraints &c(int i) { return init[i].constraints; }

	struct regulator_dev *add(int i, struct gpio_desc *gpio = nullptr, struct device_node *np = nullptr)
	{
		struct regulator_config cfg = {};
		cfg.of_node = np;
		cfg.dev = chip_dev();
		cfg.init_data = &init[i];
		cfg.driver_data = &chips[i];
		cfg.regmap = chips[i].map ? chips[i].map : pmic::make_map(chip_dev(), &chips[i]);
		cfg.ena_gpiod = gpio;
		rdev[i] = regulator_register(&descs[i], &cfg);
		return rdev[i];
	}

	struct regulator *get(struct device *dev, const char *id, enum regulator_get_type type = NORMAL_GET)
	{
		struct regulator *r;
		switch (type) {
		case EXCLUSIVE_GET:
			r = regulator_get_exclusive(dev, id);
			break;
		case OPTIONAL_GET:
			r = regulator_get_optional(dev, id);
			break;
		default:
			r = regulator_get(dev, id);
			break;
		}
		if (nhandles < 8)
			handles[nhandles++] = r;
		return r;
	}
	// A handle straight on regulator i (its name as the supply name).
	struct regulator *on(int i) { return get(nullptr, rdev_get_name(rdev[i])); }
};

struct event_log {
	struct notifier_block nb;
	unsigned long events[16];
	unsigned long data[16];
	int n;
	int answer;

	static int call(struct notifier_block *nb, unsigned long event, void *data)
	{
		auto *log = container_of(nb, event_log, nb);
		if (log->n < 16) {
			log->events[log->n] = event;
			log->data[log->n] = reinterpret_cast<unsigned long>(data);
			log->n++;
		}
		return log->answer;
	}
	event_log() : nb{}, events{}, data{}, n(0), answer(NOTIFY_OK) { nb.notifier_call = call; }
};

} // namespace regtest
