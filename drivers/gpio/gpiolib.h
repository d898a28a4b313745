// The GPIO core's own records, shared by its parts: one gpio_device per
// registered chip with a descriptor per line, the descriptor flag bits,
// the array fast-path record, and the calls between the core, its
// device-tree, lookup and interrupt parts, and the character-device and
// sysfs interfaces.
#pragma once

#include <ovrin/bitops.h>
#include <ovrin/cdev.h>
#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/gpio_driver.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/of_gpio.h>
#include <ovrin/notifier.h>
#include <ovrin/pinctrl.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <uapi/ovrin/gpio.h>

struct of_phandle_args;

// The global number space, and the largest chip the array paths serve
// from bitmaps on the stack.
#define ARCH_NR_GPIOS 512
#define FASTPATH_NGPIO ARCH_NR_GPIOS

// The device-number region of the chips' character devices.
#define GPIOCHIP_NAME "gpiochip"
#define GPIO_DEV_MAX 256

struct gpio_device {
	int id;
	struct device dev;
	struct cdev chrdev;
	struct device *mockdev;
	struct module *owner;
	// Null once the chip was removed.
	struct gpio_chip *chip;
	struct gpio_desc *descs;
	int base;
	u16 ngpio;
	const char *label;
	void *data;
	struct list_head list;
	struct blocking_notifier_head notifier;
	struct list_head pin_ranges;
};

// Descriptor flag bits (bit numbers).
enum {
	DESC_REQUESTED = 0,
	DESC_IS_OUT = 1,
	DESC_EXPORTED = 2,
	DESC_SYSFS = 3,
	DESC_ACTIVE_LOW = 6,
	DESC_OPEN_DRAIN = 7,
	DESC_OPEN_SOURCE = 8,
	DESC_USED_AS_IRQ = 9,
	DESC_IRQ_ENABLED = 10,
	DESC_HOGGED = 11,
	DESC_TRANSITORY = 12,
	DESC_PULL_UP = 13,
	DESC_PULL_DOWN = 14,
	DESC_BIAS_DISABLE = 15,
	DESC_EDGE_RISING = 16,
	DESC_EDGE_FALLING = 17,
};

struct gpio_desc {
	struct gpio_device *gdev;
	unsigned long flags;
	const char *label;
	const char *name;
	unsigned int debounce_period_us;
};

// Line-change events on a device's notifier, with the descriptor as data:
// GPIOLINE_CHANGED_REQUESTED, _RELEASED and _CONFIG of <uapi/ovrin/gpio.h>.

// The fast path of an array whose member 0 is line 0 of a chip: members
// in get_mask and set_mask go through one call of that chip, with
// invert_mask's members inverted.
struct gpio_array {
	struct gpio_desc **desc;
	unsigned int size;
	struct gpio_chip *chip;
	unsigned long *get_mask;
	unsigned long *set_mask;
	unsigned long invert_mask[];
};

struct gpio_pin_range {
	struct list_head node;
	struct pinctrl_dev *pctldev;
	struct pinctrl_gpio_range range;
};

__BEGIN_DECLS
extern struct bus_type gpio_bus_type;
extern spinlock_t gpio_lock;
extern struct list_head gpio_devices;
extern dev_t gpio_devt;
extern bool gpiolib_initialized;
extern struct mutex gpio_lookup_lock;
extern struct list_head gpio_lookup_list;
extern struct mutex gpio_machine_hogs_mutex;
extern struct list_head gpio_machine_hogs;

int gpiod_request(struct gpio_desc *desc, const char *label);
int gpiod_request_commit(struct gpio_desc *desc, const char *label);
bool gpiod_free_commit(struct gpio_desc *desc);
void gpiod_free(struct gpio_desc *desc);
int gpiod_configure_flags(struct gpio_desc *desc, const char *con_id, unsigned long lflags, enum gpiod_flags dflags);
int gpiod_hog(struct gpio_desc *desc, const char *name, unsigned long lflags, enum gpiod_flags dflags);
int gpiod_get_array_value_complex(bool raw, bool can_sleep, unsigned int array_size, struct gpio_desc **desc_array,
				  struct gpio_array *array_info, unsigned long *value_bitmap);
int gpiod_set_array_value_complex(bool raw, bool can_sleep, unsigned int array_size, struct gpio_desc **desc_array,
				  struct gpio_array *array_info, unsigned long *value_bitmap);
void gpiochip_free_hogs(struct gpio_chip *gc);
int gpiod_direction_output_raw_commit(struct gpio_desc *desc, int value);
// validate_desc's answer for a descriptor that is not a live line, with
// its message.
int gpiod_invalid_desc(const struct gpio_desc *desc, const char *func);
// The view of the "gpio" debugfs file, over every device.
int gpiolib_show(struct seq_file *s, void *unused);
int gpiolib_dev_init(void);
int gpiolib_debugfs_init(void);

// Lookup part (tables and the device tree).
struct gpio_desc *gpiod_find(struct device *dev, const char *con_id, unsigned int idx, unsigned long *flags);
int of_gpiochip_add(struct gpio_chip *gc);
void of_gpiochip_remove(struct gpio_chip *gc);
bool of_gpio_need_valid_mask(const struct gpio_chip *gc);
int of_gpio_get_count(struct device *dev, const char *con_id);
struct gpio_desc *of_find_gpio(struct device *dev, const char *con_id, unsigned int idx, unsigned long *flags);
struct gpio_desc *of_get_named_gpiod_flags(const struct device_node *np, const char *propname, int index, u32 *flags);

// Interrupt part.
int gpiochip_irqchip_init_valid_mask(struct gpio_chip *gc);
void gpiochip_irqchip_free_valid_mask(struct gpio_chip *gc);
int gpiochip_irqchip_init_hw(struct gpio_chip *gc);
int gpiochip_add_irqchip(struct gpio_chip *gc, struct lock_class_key *lock_key, struct lock_class_key *request_key);
void gpiochip_irqchip_remove(struct gpio_chip *gc);

// The character device and sysfs interfaces.
int gpiolib_cdev_register(struct gpio_device *gdev, dev_t devt);
void gpiolib_cdev_unregister(struct gpio_device *gdev);
int gpiochip_sysfs_register(struct gpio_device *gdev);
void gpiochip_sysfs_unregister(struct gpio_device *gdev);
int gpiod_export(struct gpio_desc *desc, bool direction_may_change);
int gpiod_export_link(struct device *dev, const char *name, struct gpio_desc *desc);
void gpiod_unexport(struct gpio_desc *desc);
// The "gpio" class (registered by gpiolib_sysfs_init at start-up).
extern struct class_ gpio_class;
int gpiolib_sysfs_init(void);
__END_DECLS

// The global number of a descriptor.
inline int desc_number(const struct gpio_desc *desc)
{
	return desc->gdev->base + int(desc - &desc->gdev->descs[0]);
}

inline unsigned int gpio_chip_hwgpio(const struct gpio_desc *desc)
{
	return unsigned(desc - &desc->gdev->descs[0]);
}

// Messages about one line: "gpio-N (label): ...".
#define gpiod_err(desc, fmt, ...) \
	pr_err("gpio-%d (%s): " fmt, desc_number(desc), (desc)->label ? (desc)->label : "?", ##__VA_ARGS__)
#define gpiod_warn(desc, fmt, ...) \
	pr_warn("gpio-%d (%s): " fmt, desc_number(desc), (desc)->label ? (desc)->label : "?", ##__VA_ARGS__)
#define gpiod_info(desc, fmt, ...) \
	pr_info("gpio-%d (%s): " fmt, desc_number(desc), (desc)->label ? (desc)->label : "?", ##__VA_ARGS__)
#define gpiod_dbg(desc, fmt, ...) \
	pr_debug("gpio-%d (%s): " fmt, desc_number(desc), (desc)->label ? (desc)->label : "?", ##__VA_ARGS__)
// Messages about one chip: "gpiochipN: (label): ...".
#define chip_err(gc, fmt, ...) dev_err(&(gc)->gpiodev->dev, "(%s): " fmt, (gc)->label, ##__VA_ARGS__)
#define chip_warn(gc, fmt, ...) dev_warn(&(gc)->gpiodev->dev, "(%s): " fmt, (gc)->label, ##__VA_ARGS__)
#define chip_info(gc, fmt, ...) dev_info(&(gc)->gpiodev->dev, "(%s): " fmt, (gc)->label, ##__VA_ARGS__)
#define chip_dbg(gc, fmt, ...) dev_dbg(&(gc)->gpiodev->dev, "(%s): " fmt, (gc)->label, ##__VA_ARGS__)

// The line operations' shared steps (gpiolib.cpp and gpiolib-line.cpp).
inline void assign_flag(unsigned int nr, unsigned long *flags, bool on)
{
	if (on)
		set_bit(nr, flags);
	else
		clear_bit(nr, flags);
}

inline void desc_set_label(struct gpio_desc *d, const char *label)
{
	d->label = label;
}

// An error for an error pointer or a descriptor without device (with a
// message), 0 for an absent line (null) or a removed chip (nothing to
// do), 1 to go on.  Inline: every line operation starts here.
static __always_inline int validate_desc(const struct gpio_desc *desc, const char *func)
{
	if (!desc)
		return 0;
	if (likely(!IS_ERR(desc) && desc->gdev && desc->gdev->chip))
		return 1;
	return gpiod_invalid_desc(desc, func);
}

#define VALIDATE_DESC(desc)                                  \
	do {                                                 \
		int __valid = validate_desc(desc, __func__); \
		if (__valid <= 0)                            \
			return __valid;                      \
	} while (0)

#define VALIDATE_DESC_VOID(desc)                             \
	do {                                                 \
		int __valid = validate_desc(desc, __func__); \
		if (__valid <= 0)                            \
			return;                              \
	} while (0)
