// General-purpose I/O lines as their consumers see them: descriptors asked
// for by function name on a device (from its device-tree node or from
// board lookup tables), their values and directions, arrays of lines, and
// hogs (lines the system claims for itself).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct device;
struct device_node;
struct fwnode_handle;
struct gpio_array;
struct gpio_chip;
struct gpio_desc;

// Request flags: bit 0 sets a direction, bit 1 makes it an output, bit 2
// its first logical value high, bit 3 forces open drain, bit 4 lets a line
// already requested be shared.
enum gpiod_flags : unsigned int {
	GPIOD_ASIS = 0,
	GPIOD_DIR_GIVEN = 1u << 0,
	GPIOD_DIR_OUTPUT = 1u << 1,
	GPIOD_INIT_HIGH = 1u << 2,
	GPIOD_FORCE_OPEN_DRAIN = 1u << 3,
	GPIOD_NONEXCLUSIVE = 1u << 4,
	GPIOD_IN = GPIOD_DIR_GIVEN,
	GPIOD_OUT_LOW = GPIOD_DIR_GIVEN | GPIOD_DIR_OUTPUT,
	GPIOD_OUT_HIGH = GPIOD_DIR_GIVEN | GPIOD_DIR_OUTPUT | GPIOD_INIT_HIGH,
	GPIOD_OUT_LOW_OPEN_DRAIN = GPIOD_OUT_LOW | GPIOD_FORCE_OPEN_DRAIN,
	GPIOD_OUT_HIGH_OPEN_DRAIN = GPIOD_OUT_HIGH | GPIOD_FORCE_OPEN_DRAIN,
};

constexpr enum gpiod_flags operator|(enum gpiod_flags a, enum gpiod_flags b)
{
	return (enum gpiod_flags)((unsigned int)a | (unsigned int)b);
}

// Per-line flags of lookup tables, device-tree specifiers and hogs.
enum gpio_lookup_flags : unsigned long {
	GPIO_ACTIVE_HIGH = 0,
	GPIO_ACTIVE_LOW = 1 << 0,
	GPIO_OPEN_DRAIN = 1 << 1,
	GPIO_OPEN_SOURCE = 1 << 2,
	GPIO_PERSISTENT = 0,
	GPIO_TRANSITORY = 1 << 3,
	GPIO_PULL_UP = 1 << 4,
	GPIO_PULL_DOWN = 1 << 5,
	GPIO_LOOKUP_FLAGS_DEFAULT = GPIO_ACTIVE_HIGH | GPIO_PERSISTENT,
};

// Lines of one function, with the fast-path record gpiod_get_array made
// when it could (info), then the descriptors.
struct gpio_descs {
	struct gpio_array *info;
	unsigned int ndescs;
	struct gpio_desc *desc[];
};

// One line of a board table: line chip_hwnum of the chip labelled key (or,
// with chip_hwnum 0xffff, the line named key) is line idx of function
// con_id (null: any function).
struct gpiod_lookup {
	const char *key;
	u16 chip_hwnum;
	const char *con_id;
	unsigned int idx;
	unsigned long flags;
};

// The lines of the device named dev_id (null: lookups without device),
// ended by an entry with a null key.
struct gpiod_lookup_table {
	struct list_head list;
	const char *dev_id;
	struct gpiod_lookup table[];
};

#define GPIO_LOOKUP_IDX(_key, _chip_hwnum, _con_id, _idx, _flags)                                       \
	{                                                                                               \
		.key = _key, .chip_hwnum = _chip_hwnum, .con_id = _con_id, .idx = _idx, .flags = _flags \
	}
#define GPIO_LOOKUP(_key, _chip_hwnum, _con_id, _flags) GPIO_LOOKUP_IDX(_key, _chip_hwnum, _con_id, 0, _flags)

// A line the board claims for itself (tables end with a null chip_label).
struct gpiod_hog {
	struct list_head list;
	const char *chip_label;
	u16 chip_hwnum;
	const char *line_name;
	unsigned long lflags;
	int dflags;
};

#define GPIO_HOG(_chip_label, _chip_hwnum, _line_name, _lflags, _dflags)                                          \
	{                                                                                                         \
		.chip_label = _chip_label, .chip_hwnum = _chip_hwnum, .line_name = _line_name, .lflags = _lflags, \
		.dflags = _dflags                                                                                 \
	}

__BEGIN_DECLS
// Getters: a requested and configured line, an error pointer, or (the
// optional forms) null when the device describes none.
struct gpio_desc *gpiod_get(struct device *dev, const char *con_id, enum gpiod_flags flags);
struct gpio_desc *gpiod_get_index(struct device *dev, const char *con_id, unsigned int idx, enum gpiod_flags flags);
struct gpio_desc *gpiod_get_optional(struct device *dev, const char *con_id, enum gpiod_flags flags);
struct gpio_desc *gpiod_get_index_optional(struct device *dev, const char *con_id, unsigned int index,
					   enum gpiod_flags flags);
struct gpio_descs *gpiod_get_array(struct device *dev, const char *con_id, enum gpiod_flags flags);
struct gpio_descs *gpiod_get_array_optional(struct device *dev, const char *con_id, enum gpiod_flags flags);
int gpiod_count(struct device *dev, const char *con_id);
void gpiod_put(struct gpio_desc *desc);
void gpiod_put_array(struct gpio_descs *descs);
struct gpio_desc *fwnode_gpiod_get_index(struct fwnode_handle *fwnode, const char *con_id, int index,
					 enum gpiod_flags flags, const char *label);
struct gpio_desc *fwnode_get_named_gpiod(struct fwnode_handle *fwnode, const char *propname, int index,
					 enum gpiod_flags dflags, const char *label);
struct gpio_desc *gpiod_get_from_of_node(const struct device_node *node, const char *propname, int index,
					 enum gpiod_flags dflags, const char *label);

// Managed getters: the line goes back when the device's driver unbinds.
struct gpio_desc *devm_gpiod_get(struct device *dev, const char *con_id, enum gpiod_flags flags);
struct gpio_desc *devm_gpiod_get_index(struct device *dev, const char *con_id, unsigned int idx,
				       enum gpiod_flags flags);
struct gpio_desc *devm_gpiod_get_optional(struct device *dev, const char *con_id, enum gpiod_flags flags);
struct gpio_desc *devm_gpiod_get_index_optional(struct device *dev, const char *con_id, unsigned int index,
						enum gpiod_flags flags);
struct gpio_descs *devm_gpiod_get_array(struct device *dev, const char *con_id, enum gpiod_flags flags);
struct gpio_descs *devm_gpiod_get_array_optional(struct device *dev, const char *con_id, enum gpiod_flags flags);
struct gpio_desc *devm_gpiod_get_from_of_node(struct device *dev, const struct device_node *node, const char *propname,
					      int index, enum gpiod_flags dflags, const char *label);
struct gpio_desc *devm_fwnode_gpiod_get_index(struct device *dev, struct fwnode_handle *fwnode, const char *con_id,
					      int index, enum gpiod_flags flags, const char *label);
void devm_gpiod_put(struct device *dev, struct gpio_desc *desc);
void devm_gpiod_put_array(struct device *dev, struct gpio_descs *descs);
void devm_gpiod_unhinge(struct device *dev, struct gpio_desc *desc);

// Directions and values: "raw" is the level, the others the logical
// value (inverted for active-low lines).  The plain forms are for atomic
// context, the _cansleep ones for chips that may sleep.
int gpiod_get_direction(struct gpio_desc *desc);
int gpiod_direction_input(struct gpio_desc *desc);
int gpiod_direction_output(struct gpio_desc *desc, int value);
int gpiod_direction_output_raw(struct gpio_desc *desc, int value);
int gpiod_get_value(const struct gpio_desc *desc);
int gpiod_get_raw_value(const struct gpio_desc *desc);
int gpiod_get_value_cansleep(const struct gpio_desc *desc);
int gpiod_get_raw_value_cansleep(const struct gpio_desc *desc);
void gpiod_set_value(struct gpio_desc *desc, int value);
void gpiod_set_raw_value(struct gpio_desc *desc, int value);
void gpiod_set_value_cansleep(struct gpio_desc *desc, int value);
void gpiod_set_raw_value_cansleep(struct gpio_desc *desc, int value);
int gpiod_get_array_value(unsigned int array_size, struct gpio_desc **desc_array, struct gpio_array *array_info,
			  unsigned long *value_bitmap);
int gpiod_get_raw_array_value(unsigned int array_size, struct gpio_desc **desc_array, struct gpio_array *array_info,
			      unsigned long *value_bitmap);
int gpiod_get_array_value_cansleep(unsigned int array_size, struct gpio_desc **desc_array,
				   struct gpio_array *array_info, unsigned long *value_bitmap);
int gpiod_get_raw_array_value_cansleep(unsigned int array_size, struct gpio_desc **desc_array,
				       struct gpio_array *array_info, unsigned long *value_bitmap);
int gpiod_set_array_value(unsigned int array_size, struct gpio_desc **desc_array, struct gpio_array *array_info,
			  unsigned long *value_bitmap);
int gpiod_set_raw_array_value(unsigned int array_size, struct gpio_desc **desc_array, struct gpio_array *array_info,
			      unsigned long *value_bitmap);
int gpiod_set_array_value_cansleep(unsigned int array_size, struct gpio_desc **desc_array,
				   struct gpio_array *array_info, unsigned long *value_bitmap);
int gpiod_set_raw_array_value_cansleep(unsigned int array_size, struct gpio_desc **desc_array,
				       struct gpio_array *array_info, unsigned long *value_bitmap);
int gpiod_set_config(struct gpio_desc *desc, unsigned long config);
int gpiod_set_debounce(struct gpio_desc *desc, unsigned int debounce);
int gpiod_set_transitory(struct gpio_desc *desc, bool transitory);
int gpiod_is_active_low(const struct gpio_desc *desc);
void gpiod_toggle_active_low(struct gpio_desc *desc);
int gpiod_cansleep(const struct gpio_desc *desc);
int gpiod_set_consumer_name(struct gpio_desc *desc, const char *name);
int gpiod_to_irq(const struct gpio_desc *desc);

// Global numbers.
struct gpio_desc *gpio_to_desc(unsigned int gpio);
int desc_to_gpio(const struct gpio_desc *desc);
struct gpio_desc *gpio_name_to_desc(const char *name);

// Board tables and hogs.
void gpiod_add_lookup_table(struct gpiod_lookup_table *table);
void gpiod_add_lookup_tables(struct gpiod_lookup_table **tables, size_t n);
void gpiod_remove_lookup_table(struct gpiod_lookup_table *table);
void gpiod_add_hogs(struct gpiod_hog *hogs);
__END_DECLS
