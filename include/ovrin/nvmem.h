// Non-volatile memory: providers (EEPROMs, fuses, battery-backed RAM)
// registered on the bus "nvmem" with their contents in a binary "nvmem"
// file, and the named cells (byte ranges or bit fields) consumers read
// and write.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/list.h>
#include <ovrin/sysfs.h>
#include <ovrin/types.h>

struct device_node;
struct gpio_desc;
struct module;
struct notifier_block;

enum nvmem_type {
	NVMEM_TYPE_UNKNOWN = 0,
	NVMEM_TYPE_EEPROM = 1,
	NVMEM_TYPE_OTP = 2,
	NVMEM_TYPE_BATTERY_BACKED = 3,
};

// Events of the NVMEM notifier chain.
enum {
	NVMEM_ADD = 1,
	NVMEM_REMOVE = 2,
	NVMEM_CELL_ADD = 3,
	NVMEM_CELL_REMOVE = 4,
};

// Provider callbacks: (private data, offset, buffer, byte count) -> 0 or
// a negative error.
typedef int (*nvmem_reg_read_t)(void *priv, unsigned int offset, void *val, size_t bytes);
typedef int (*nvmem_reg_write_t)(void *priv, unsigned int offset, void *val, size_t bytes);

// Bit 0 of nvmem_device::flags: the compatibility file "eeprom" exists.
#define FLAG_COMPAT (1 << 0)

struct nvmem_device {
	struct module *owner;
	struct device dev;
	int stride;
	int word_size;
	int id;
	int refcnt;
	size_t size;
	bool read_only;
	bool root_only;
	int flags;
	enum nvmem_type type;
	struct bin_attribute eeprom;
	struct device *base_dev;
	struct list_head cells;
	nvmem_reg_read_t reg_read;
	nvmem_reg_write_t reg_write;
	struct gpio_desc *wp_gpio;
	void *priv;
	// The device's own "nvmem" file (its size and mode are the device's)
	// and the groups that carry it.
	struct bin_attribute content;
	struct bin_attribute *content_attrs[2];
	struct attribute_group content_group;
	const struct attribute_group *groups[3];
};

struct nvmem_cell {
	const char *name;
	int offset;
	int bytes;
	int bit_offset;
	int nbits;
	struct device_node *np;
	struct nvmem_device *nvmem;
	struct list_head node;
};

struct nvmem_cell_info {
	const char *name;
	unsigned int offset;
	unsigned int bytes;
	unsigned int bit_offset;
	unsigned int nbits;
};

struct nvmem_config {
	struct device *dev;
	const char *name;
	int id;
	struct module *owner;
	const struct nvmem_cell_info *cells;
	int ncells;
	enum nvmem_type type;
	bool read_only;
	bool root_only;
	bool ignore_wp;
	bool no_of_node;
	nvmem_reg_read_t reg_read;
	nvmem_reg_write_t reg_write;
	int size;
	int word_size;
	int stride;
	void *priv;
	bool compat;
	struct device *base_dev;
};

// nvmem_config::id: no number, or the allocated one.
#define NVMEM_DEVID_NONE (-1)
#define NVMEM_DEVID_AUTO (-2)

struct nvmem_cell_table {
	const char *nvmem_name;
	const struct nvmem_cell_info *cells;
	size_t ncells;
	struct list_head node;
};

struct nvmem_cell_lookup {
	const char *nvmem_name;
	const char *cell_name;
	const char *dev_id;
	const char *con_id;
	struct list_head node;
};

__BEGIN_DECLS
extern struct bus_type nvmem_bus_type;

int nvmem_init(void);
struct nvmem_device *nvmem_register(const struct nvmem_config *config);
struct nvmem_device *devm_nvmem_register(struct device *dev, const struct nvmem_config *config);
int devm_nvmem_unregister(struct device *dev, struct nvmem_device *nvmem);
void nvmem_unregister(struct nvmem_device *nvmem);
void nvmem_add_cell_table(struct nvmem_cell_table *table);
void nvmem_del_cell_table(struct nvmem_cell_table *table);
void nvmem_add_cell_lookups(struct nvmem_cell_lookup *entries, size_t nentries);
void nvmem_del_cell_lookups(struct nvmem_cell_lookup *entries, size_t nentries);
int nvmem_register_notifier(struct notifier_block *nb);
int nvmem_unregister_notifier(struct notifier_block *nb);
const char *nvmem_dev_name(struct nvmem_device *nvmem);

struct nvmem_cell *nvmem_cell_get(struct device *dev, const char *id);
struct nvmem_cell *of_nvmem_cell_get(struct device_node *np, const char *id);
void nvmem_cell_put(struct nvmem_cell *cell);
struct nvmem_cell *devm_nvmem_cell_get(struct device *dev, const char *id);
void devm_nvmem_cell_put(struct device *dev, struct nvmem_cell *cell);
void *nvmem_cell_read(struct nvmem_cell *cell, size_t *len);
int nvmem_cell_write(struct nvmem_cell *cell, void *buf, size_t len);
int nvmem_cell_read_u8(struct device *dev, const char *cell_id, u8 *val);
int nvmem_cell_read_u16(struct device *dev, const char *cell_id, u16 *val);
int nvmem_cell_read_u32(struct device *dev, const char *cell_id, u32 *val);
int nvmem_cell_read_u64(struct device *dev, const char *cell_id, u64 *val);

struct nvmem_device *nvmem_device_get(struct device *dev, const char *name);
struct nvmem_device *of_nvmem_device_get(struct device_node *np, const char *id);
struct nvmem_device *nvmem_device_find(void *data, int (*match)(struct device *dev, const void *data));
void nvmem_device_put(struct nvmem_device *nvmem);
struct nvmem_device *devm_nvmem_device_get(struct device *dev, const char *name);
void devm_nvmem_device_put(struct device *dev, struct nvmem_device *nvmem);
int nvmem_device_read(struct nvmem_device *nvmem, unsigned int offset, size_t bytes, void *buf);
int nvmem_device_write(struct nvmem_device *nvmem, unsigned int offset, size_t bytes, void *buf);
ssize_t nvmem_device_cell_read(struct nvmem_device *nvmem, struct nvmem_cell_info *info, void *buf);
int nvmem_device_cell_write(struct nvmem_device *nvmem, struct nvmem_cell_info *info, void *buf);
__END_DECLS
