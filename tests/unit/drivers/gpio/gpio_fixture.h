// A GPIO chip of the tests' own: lines whose levels and directions live in
// two words, every chip call logged by one letter, and failures a test
// can ask for; registered for one test and removed after it.
//
// Letters: r request, f free, d get_direction, i direction_input,
// o direction_output, g get, s set, G get_multiple, S set_multiple,
// c set_config.
#pragma once

#include "ovtest.h"
#include "../base/dm_fixture.h"
#include "../../../../drivers/gpio/gpiolib.h"

#include <ovrin/bitops.h>
#include <ovrin/errno.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/gpio_driver.h>
#include <ovrin/cdev.h>
#include <ovrin/kdev_t.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace gpio_test {

// What start-up makes, once per image: the "gpio" bus, the character
// devices' number region and the "gpio" class.
inline void ready()
{
	dmtest::ready();
	if (!gpiolib_initialized && !bus_register(&gpio_bus_type))
		gpiolib_initialized = true;
	// A fixed major of the experimental range: a dynamic one would move
	// the numbers the character-device cases expect to be handed out.
	if (!MAJOR(gpio_devt) && !register_chrdev_region(MKDEV(121, 0), GPIO_DEV_MAX, GPIOCHIP_NAME))
		gpio_devt = MKDEV(121, 0);
	gpiolib_sysfs_init();
}

struct fake_chip {
	struct gpio_chip gc {};
	u32 level = 0;	   // the lines' levels (driven or applied)
	u32 input = ~0u;   // bit n: line n is an input
	u32 refuse = 0;	   // bit n: requests of line n fail with -EBUSY
	int get_error = 0; // get answers this when not 0
	int config_result = -ENOTSUPP;
	unsigned long configs[8];
	unsigned int nconfigs = 0;
	unsigned int set_multiple_calls = 0, get_multiple_calls = 0;
	char log[128];
	unsigned int log_len = 0;
	bool registered = false;

	fake_chip(const char *label, int base, u16 ngpio)
	{
		ready();
		log[0] = 0;
		gc.label = label;
		gc.base = base;
		gc.ngpio = ngpio;
		gc.request = op_request;
		gc.free = op_free;
		gc.get_direction = op_get_direction;
		gc.direction_input = op_direction_input;
		gc.direction_output = op_direction_output;
		gc.get = op_get;
		gc.set = op_set;
		gc.get_multiple = op_get_multiple;
		gc.set_multiple = op_set_multiple;
		gc.set_config = op_set_config;
	}
	~fake_chip() { remove(); }
	fake_chip(const fake_chip &) = delete;
	fake_chip &operator=(const fake_chip &) = delete;

	int add()
	{
		int ret = gpiochip_add_data(&gc, this);
		registered = ret == 0;
		return ret;
	}
	void remove()
	{
		if (registered)
			gpiochip_remove(&gc);
		registered = false;
	}
	struct gpio_desc *desc(unsigned int line) { return gpiochip_get_desc(&gc, line); }
	bool is_out(unsigned int line) const { return !(input & BIT(line)); }
	bool high(unsigned int line) const { return level & BIT(line); }
	void clear_log()
	{
		log_len = 0;
		log[0] = 0;
		nconfigs = 0;
	}

	static fake_chip *of(struct gpio_chip *gc) { return static_cast<fake_chip *>(gpiochip_get_data(gc)); }
	void add_log(char c)
	{
		if (log_len < sizeof log - 1) {
			log[log_len++] = c;
			log[log_len] = 0;
		}
	}
	static int op_request(struct gpio_chip *gc, unsigned int offset)
	{
		fake_chip *f = of(gc);
		f->add_log('r');
		return (f->refuse & BIT(offset)) ? -EBUSY : 0;
	}
	static void op_free(struct gpio_chip *gc, unsigned int) { of(gc)->add_log('f'); }
	static int op_get_direction(struct gpio_chip *gc, unsigned int offset)
	{
		fake_chip *f = of(gc);
		f->add_log('d');
		return (f->input & BIT(offset)) ? 1 : 0;
	}
	static int op_direction_input(struct gpio_chip *gc, unsigned int offset)
	{
		fake_chip *f = of(gc);
		f->add_log('i');
		f->input |= BIT(offset);
		return 0;
	}
	static int op_direction_output(struct gpio_chip *gc, unsigned int offset, int value)
	{
		fake_chip *f = of(gc);
		f->add_log('o');
		f->input &= ~BIT(offset);
		f->level = value ? f->level | BIT(offset) : f->level & ~BIT(offset);
		return 0;
	}
	static int op_get(struct gpio_chip *gc, unsigned int offset)
	{
		fake_chip *f = of(gc);
		f->add_log('g');
		return f->get_error ? f->get_error : !!(f->level & BIT(offset));
	}
	static void op_set(struct gpio_chip *gc, unsigned int offset, int value)
	{
		fake_chip *f = of(gc);
		f->add_log('s');
		f->level = value ? f->level | BIT(offset) : f->level & ~BIT(offset);
	}
	static int op_get_multiple(struct gpio_chip *gc, unsigned long *mask, unsigned long *bits)
	{
		fake_chip *f = of(gc);
		f->add_log('G');
		f->get_multiple_calls++;
		bits[0] = (bits[0] & ~mask[0]) | (f->level & mask[0]);
		return 0;
	}
	static void op_set_multiple(struct gpio_chip *gc, unsigned long *mask, unsigned long *bits)
	{
		fake_chip *f = of(gc);
		f->add_log('S');
		f->set_multiple_calls++;
		f->level = u32((f->level & ~mask[0]) | (bits[0] & mask[0]));
	}
	static int op_set_config(struct gpio_chip *gc, unsigned int, unsigned long config)
	{
		fake_chip *f = of(gc);
		f->add_log('c');
		if (f->nconfigs < 8)
			f->configs[f->nconfigs++] = config;
		return f->config_result;
	}
};

// A board lookup table of up to seven entries, added for one test.
struct lookup {
	struct gpiod_lookup_table *t;
	unsigned int n = 0;
	bool installed = false;

	explicit lookup(const char *dev_id)
	{
		t = static_cast<struct gpiod_lookup_table *>(
			kzalloc(sizeof(struct gpiod_lookup_table) + 8 * sizeof(struct gpiod_lookup), GFP_KERNEL));
		t->dev_id = dev_id;
	}
	lookup &add(const char *key, u16 hwnum, const char *con_id, unsigned int idx, unsigned long flags = 0)
	{
		t->table[n++] = {key, hwnum, con_id, idx, flags};
		return *this;
	}
	void install()
	{
		gpiod_add_lookup_table(t);
		installed = true;
	}
	~lookup()
	{
		if (installed)
			gpiod_remove_lookup_table(t);
		kfree(t);
	}
	lookup(const lookup &) = delete;
	lookup &operator=(const lookup &) = delete;
};

} // namespace gpio_test
