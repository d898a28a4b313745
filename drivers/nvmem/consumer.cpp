// The NVMEM framework's consumers: devices found by name, phandle or match,
// cells found through the board's look-ups or the device tree, and cell
// reads and writes of bit fields shifted into place.
#include "internal.h"

#include <ovrin/bug.h>
#include <ovrin/devres_record.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/module.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>

extern "C" {

// Provider calls, the write framed by the write-protect line.
int nvmem_reg_read(struct nvmem_device *nvmem, unsigned int offset, void *val, size_t bytes)
{
	return nvmem->reg_read ? nvmem->reg_read(nvmem->priv, offset, val, bytes) : -EINVAL;
}

int nvmem_reg_write(struct nvmem_device *nvmem, unsigned int offset, void *val, size_t bytes)
{
	if (!nvmem->reg_write)
		return -EINVAL;
	if (nvmem->wp_gpio)
		gpiod_set_value_cansleep(nvmem->wp_gpio, 0);
	int ret = nvmem->reg_write(nvmem->priv, offset, val, bytes);
	if (nvmem->wp_gpio)
		gpiod_set_value_cansleep(nvmem->wp_gpio, 1);
	return ret;
}

} // extern "C"

namespace {

struct nvmem_device *__nvmem_device_get(const void *data, int (*match)(struct device *dev, const void *data))
{
	struct device *dev;
	{
		ovrin::mutex_guard g(nvmem_mutex);
		dev = bus_find_device(&nvmem_bus_type, nullptr, data, match);
	}
	if (!dev)
		return err_ptr<struct nvmem_device>(-EPROBE_DEFER);
	struct nvmem_device *nvmem = to_nvmem_device(dev);
	if (!try_module_get(nvmem->owner)) {
		dev_err(&nvmem->dev, "could not increase module refcount for cell %s\n", nvmem_dev_name(nvmem));
		put_device(&nvmem->dev);
		return err_ptr<struct nvmem_device>(-EINVAL);
	}
	nvmem->refcnt++;
	return nvmem;
}

int match_name(struct device *dev, const void *data)
{
	return !strcmp(dev_name(dev), static_cast<const char *>(data));
}

int match_of_node(struct device *dev, const void *data)
{
	return dev->of_node == data;
}

struct nvmem_cell *nvmem_find_cell_by_name(struct nvmem_device *nvmem, const char *name)
{
	ovrin::mutex_guard g(nvmem_mutex);
	struct nvmem_cell *cell;
	list_for_each_entry(cell, &nvmem->cells, node)
		if (!strcmp(cell->name, name))
			return cell;
	return nullptr;
}

struct nvmem_cell *nvmem_find_cell_by_node(struct nvmem_device *nvmem, struct device_node *np)
{
	ovrin::mutex_guard g(nvmem_mutex);
	struct nvmem_cell *cell;
	list_for_each_entry(cell, &nvmem->cells, node)
		if (cell->np == np)
			return cell;
	return nullptr;
}

struct nvmem_cell *nvmem_cell_get_from_lookup(struct device *dev, const char *con_id)
{
	const char *dev_id = dev_name(dev);
	ovrin::mutex_guard g(nvmem_lookup_mutex);
	struct nvmem_cell_lookup *lookup;
	list_for_each_entry(lookup, &nvmem_lookup_list, node) {
		if (strcmp(lookup->dev_id, dev_id) || strcmp(lookup->con_id, con_id))
			continue;
		struct nvmem_device *nvmem = __nvmem_device_get(lookup->nvmem_name, match_name);
		if (IS_ERR(nvmem))
			return err_ptr<struct nvmem_cell>(PTR_ERR(nvmem));
		struct nvmem_cell *cell = nvmem_find_cell_by_name(nvmem, lookup->cell_name);
		if (!cell) {
			__nvmem_device_put(nvmem);
			return err_ptr<struct nvmem_cell>(-ENOENT);
		}
		return cell;
	}
	return err_ptr<struct nvmem_cell>(-ENOENT);
}

// Shifts the bit field down to bit 0 and clears what lies beyond it.
void nvmem_shift_read_buffer_in_place(struct nvmem_cell *cell, u8 *buf)
{
	int bit_offset = cell->bit_offset;
	if (bit_offset) {
		for (int i = 0; i < cell->bytes; i++) {
			buf[i] >>= bit_offset;
			if (i + 1 < cell->bytes)
				buf[i] |= u8(buf[i + 1] << (8 - bit_offset));
		}
	}
	int used = (cell->nbits + 7) / 8;
	for (int i = cell->bytes - 1; i >= used; i--)
		buf[i] = 0;
	if (cell->nbits % 8)
		buf[used - 1] &= u8(GENMASK(cell->nbits % 8 - 1, 0));
}

int __nvmem_cell_read(struct nvmem_device *nvmem, struct nvmem_cell *cell, void *buf, size_t *len)
{
	int rc = nvmem_reg_read(nvmem, unsigned(cell->offset), buf, size_t(cell->bytes));
	if (rc)
		return rc;
	if (cell->bit_offset || cell->nbits)
		nvmem_shift_read_buffer_in_place(cell, static_cast<u8 *>(buf));
	if (len)
		*len = size_t(cell->bytes);
	return 0;
}

// The caller's bits moved up into place, the bits around the field taken
// from the device.
u8 *nvmem_cell_prepare_write_buffer(struct nvmem_cell *cell, const u8 *_buf, size_t len, int *err)
{
	struct nvmem_device *nvmem = cell->nvmem;
	int bit_offset = cell->bit_offset;
	auto *buf = static_cast<u8 *>(kzalloc(size_t(cell->bytes), GFP_KERNEL));
	if (!buf) {
		*err = -ENOMEM;
		return nullptr;
	}
	memcpy(buf, _buf, len);
	u8 v;
	if (bit_offset) {
		u8 pbyte = 0;
		for (int i = 0; i < cell->bytes; i++) {
			u8 orig = buf[i];
			buf[i] = u8(buf[i] << bit_offset);
			if (i)
				buf[i] |= u8(pbyte >> (8 - bit_offset));
			pbyte = orig;
		}
		*err = nvmem_reg_read(nvmem, unsigned(cell->offset), &v, 1);
		if (*err)
			goto fail;
		buf[0] |= u8(GENMASK(bit_offset - 1, 0)) & v;
	}
	if ((cell->nbits + bit_offset) % 8) {
		int top = (cell->nbits + bit_offset) % 8;
		*err = nvmem_reg_read(nvmem, unsigned(cell->offset + cell->bytes - 1), &v, 1);
		if (*err)
			goto fail;
		buf[cell->bytes - 1] = u8((buf[cell->bytes - 1] & GENMASK(top - 1, 0)) | (v & ~GENMASK(top - 1, 0)));
	}
	return buf;
fail:
	kfree(buf);
	return nullptr;
}

int nvmem_cell_read_common(struct device *dev, const char *cell_id, void *val, size_t count)
{
	struct nvmem_cell *cell = nvmem_cell_get(dev, cell_id);
	if (IS_ERR(cell))
		return int(PTR_ERR(cell));
	size_t len;
	void *buf = nvmem_cell_read(cell, &len);
	if (IS_ERR(buf)) {
		nvmem_cell_put(cell);
		return int(PTR_ERR(buf));
	}
	int ret = 0;
	if (len != count)
		ret = -EINVAL;
	else
		memcpy(val, buf, count);
	kfree(buf);
	nvmem_cell_put(cell);
	return ret;
}

void devm_nvmem_cell_release(struct device *, void *res)
{
	nvmem_cell_put(*static_cast<struct nvmem_cell **>(res));
}

void devm_nvmem_device_release(struct device *, void *res)
{
	nvmem_device_put(*static_cast<struct nvmem_device **>(res));
}

} // namespace

extern "C" {

struct nvmem_device *of_nvmem_device_get(struct device_node *np, const char *id)
{
	int index = 0;
	if (id)
		index = of_property_match_string(np, "nvmem-names", id);
	struct device_node *nvmem_np = of_parse_phandle(np, "nvmem", index);
	if (!nvmem_np)
		return err_ptr<struct nvmem_device>(-ENOENT);
	struct nvmem_device *nvmem = __nvmem_device_get(nvmem_np, match_of_node);
	of_node_put(nvmem_np);
	return nvmem;
}
EXPORT_SYMBOL_GPL(of_nvmem_device_get);

struct nvmem_device *nvmem_device_get(struct device *dev, const char *dev_name)
{
	if (dev->of_node) {
		struct nvmem_device *nvmem = of_nvmem_device_get(dev->of_node, dev_name);
		if (!IS_ERR(nvmem) || PTR_ERR(nvmem) == -EPROBE_DEFER)
			return nvmem;
	}
	return __nvmem_device_get(dev_name, match_name);
}
EXPORT_SYMBOL_GPL(nvmem_device_get);

struct nvmem_device *nvmem_device_find(void *data, int (*match)(struct device *dev, const void *data))
{
	return __nvmem_device_get(data, match);
}
EXPORT_SYMBOL_GPL(nvmem_device_find);

void nvmem_device_put(struct nvmem_device *nvmem)
{
	__nvmem_device_put(nvmem);
}
EXPORT_SYMBOL_GPL(nvmem_device_put);

struct nvmem_device *devm_nvmem_device_get(struct device *dev, const char *id)
{
	return devm_record<struct nvmem_device>(dev, devm_nvmem_device_release,
						[&] { return nvmem_device_get(dev, id); });
}
EXPORT_SYMBOL_GPL(devm_nvmem_device_get);

void devm_nvmem_device_put(struct device *dev, struct nvmem_device *nvmem)
{
	WARN_ON(devres_release(dev, devm_nvmem_device_release, devm_match, nvmem));
}
EXPORT_SYMBOL_GPL(devm_nvmem_device_put);

struct nvmem_cell *of_nvmem_cell_get(struct device_node *np, const char *id)
{
	int index = 0;
	if (id)
		index = of_property_match_string(np, "nvmem-cell-names", id);
	struct device_node *cell_np = of_parse_phandle(np, "nvmem-cells", index);
	if (!cell_np)
		return err_ptr<struct nvmem_cell>(-ENOENT);
	struct device_node *nvmem_np = of_get_parent(cell_np);
	if (!nvmem_np) {
		of_node_put(cell_np);
		return err_ptr<struct nvmem_cell>(-EINVAL);
	}
	struct nvmem_device *nvmem = __nvmem_device_get(nvmem_np, match_of_node);
	of_node_put(nvmem_np);
	if (IS_ERR(nvmem)) {
		of_node_put(cell_np);
		return err_ptr<struct nvmem_cell>(PTR_ERR(nvmem));
	}
	struct nvmem_cell *cell = nvmem_find_cell_by_node(nvmem, cell_np);
	of_node_put(cell_np);
	if (!cell) {
		__nvmem_device_put(nvmem);
		return err_ptr<struct nvmem_cell>(-ENOENT);
	}
	return cell;
}
EXPORT_SYMBOL_GPL(of_nvmem_cell_get);

struct nvmem_cell *nvmem_cell_get(struct device *dev, const char *id)
{
	if (dev->of_node) {
		struct nvmem_cell *cell = of_nvmem_cell_get(dev->of_node, id);
		if (!IS_ERR(cell) || PTR_ERR(cell) == -EPROBE_DEFER)
			return cell;
	}
	if (!id)
		return err_ptr<struct nvmem_cell>(-EINVAL);
	return nvmem_cell_get_from_lookup(dev, id);
}
EXPORT_SYMBOL_GPL(nvmem_cell_get);

struct nvmem_cell *devm_nvmem_cell_get(struct device *dev, const char *id)
{
	return devm_record<struct nvmem_cell>(dev, devm_nvmem_cell_release, [&] { return nvmem_cell_get(dev, id); });
}
EXPORT_SYMBOL_GPL(devm_nvmem_cell_get);

void devm_nvmem_cell_put(struct device *dev, struct nvmem_cell *cell)
{
	WARN_ON(devres_release(dev, devm_nvmem_cell_release, devm_match, cell));
}
EXPORT_SYMBOL(devm_nvmem_cell_put);

void nvmem_cell_put(struct nvmem_cell *cell)
{
	__nvmem_device_put(cell->nvmem);
}
EXPORT_SYMBOL_GPL(nvmem_cell_put);

void *nvmem_cell_read(struct nvmem_cell *cell, size_t *len)
{
	struct nvmem_device *nvmem = cell->nvmem;
	if (!nvmem)
		return ERR_PTR(-EINVAL);
	void *buf = kzalloc(size_t(cell->bytes), GFP_KERNEL);
	if (!buf)
		return ERR_PTR(-ENOMEM);
	int rc = __nvmem_cell_read(nvmem, cell, buf, len);
	if (rc) {
		kfree(buf);
		return ERR_PTR(rc);
	}
	return buf;
}
EXPORT_SYMBOL_GPL(nvmem_cell_read);

int nvmem_cell_write(struct nvmem_cell *cell, void *buf, size_t len)
{
	struct nvmem_device *nvmem = cell->nvmem;
	if (!nvmem || nvmem->read_only || (!cell->bit_offset && len != size_t(cell->bytes)))
		return -EINVAL;
	u8 *work = nullptr;
	if (cell->bit_offset || cell->nbits) {
		if (len != size_t(cell->nbits + 7) / 8 && len != size_t(cell->bytes))
			return -EINVAL;
		int err;
		work = nvmem_cell_prepare_write_buffer(cell, static_cast<const u8 *>(buf), len, &err);
		if (!work)
			return err;
	}
	int rc = nvmem_reg_write(nvmem, unsigned(cell->offset), work ? work : buf, size_t(cell->bytes));
	kfree(work);
	return rc ? rc : int(len);
}
EXPORT_SYMBOL_GPL(nvmem_cell_write);

int nvmem_cell_read_u8(struct device *dev, const char *cell_id, u8 *val)
{
	return nvmem_cell_read_common(dev, cell_id, val, sizeof(*val));
}
EXPORT_SYMBOL_GPL(nvmem_cell_read_u8);

int nvmem_cell_read_u16(struct device *dev, const char *cell_id, u16 *val)
{
	return nvmem_cell_read_common(dev, cell_id, val, sizeof(*val));
}
EXPORT_SYMBOL_GPL(nvmem_cell_read_u16);

int nvmem_cell_read_u32(struct device *dev, const char *cell_id, u32 *val)
{
	return nvmem_cell_read_common(dev, cell_id, val, sizeof(*val));
}
EXPORT_SYMBOL_GPL(nvmem_cell_read_u32);

int nvmem_cell_read_u64(struct device *dev, const char *cell_id, u64 *val)
{
	return nvmem_cell_read_common(dev, cell_id, val, sizeof(*val));
}
EXPORT_SYMBOL_GPL(nvmem_cell_read_u64);

ssize_t nvmem_device_cell_read(struct nvmem_device *nvmem, struct nvmem_cell_info *info, void *buf)
{
	if (!nvmem)
		return -EINVAL;
	struct nvmem_cell cell = {};
	int rc = nvmem_cell_info_to_nvmem_cell(nvmem, info, &cell);
	if (rc)
		return rc;
	size_t len;
	rc = __nvmem_cell_read(nvmem, &cell, buf, &len);
	return rc ? rc : ssize_t(len);
}
EXPORT_SYMBOL_GPL(nvmem_device_cell_read);

int nvmem_device_cell_write(struct nvmem_device *nvmem, struct nvmem_cell_info *info, void *buf)
{
	if (!nvmem)
		return -EINVAL;
	struct nvmem_cell cell = {};
	int rc = nvmem_cell_info_to_nvmem_cell(nvmem, info, &cell);
	if (rc)
		return rc;
	return nvmem_cell_write(&cell, buf, size_t(cell.bytes));
}
EXPORT_SYMBOL_GPL(nvmem_device_cell_write);

int nvmem_device_read(struct nvmem_device *nvmem, unsigned int offset, size_t bytes, void *buf)
{
	if (!nvmem)
		return -EINVAL;
	int rc = nvmem_reg_read(nvmem, offset, buf, bytes);
	return rc ? rc : int(bytes);
}
EXPORT_SYMBOL_GPL(nvmem_device_read);

int nvmem_device_write(struct nvmem_device *nvmem, unsigned int offset, size_t bytes, void *buf)
{
	if (!nvmem)
		return -EINVAL;
	int rc = nvmem_reg_write(nvmem, offset, buf, bytes);
	return rc ? rc : int(bytes);
}
EXPORT_SYMBOL_GPL(nvmem_device_write);

} // extern "C"
