// What the NVMEM framework's files share among themselves: the registry's
// locks and the board's cell look-ups, the provider calls, and the helpers
// that both the providers' side and the consumers' side use.
#pragma once

#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/nvmem.h>

template <typename T>
static inline T *err_ptr(long error)
{
	return static_cast<T *>(ERR_PTR(error));
}

static inline struct nvmem_device *to_nvmem_device(struct device *dev)
{
	return container_of(dev, struct nvmem_device, dev);
}

__BEGIN_DECLS
// nvmem_mutex guards the providers' cell lists and the bus look-ups;
// nvmem_lookup_mutex guards the board's cell look-ups (core.cpp).
extern struct mutex nvmem_mutex;
extern struct mutex nvmem_lookup_mutex;
extern struct list_head nvmem_lookup_list;

// Provider calls, the write framed by the write-protect line
// (consumer.cpp).
int nvmem_reg_read(struct nvmem_device *nvmem, unsigned int offset, void *val, size_t bytes);
int nvmem_reg_write(struct nvmem_device *nvmem, unsigned int offset, void *val, size_t bytes);
// A cell filled in from its description and checked against the stride
// (core.cpp).
int nvmem_cell_info_to_nvmem_cell(struct nvmem_device *nvmem, const struct nvmem_cell_info *info,
				  struct nvmem_cell *cell);
// Gives back a consumer's reference; the last one takes the device down
// (core.cpp).
void __nvmem_device_put(struct nvmem_device *nvmem);
// Matches a device-managed record holding the given pointer (core.cpp).
int devm_match(struct device *dev, void *res, void *data);
__END_DECLS
