// NVMEM benchmark: an 8-byte cell read with nvmem_cell_read (the buffer
// allocated, the provider's callback, the buffer freed) from a provider
// whose store is memory of the benchmark's own.
#include "bench.h"

#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/nvmem.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

constexpr unsigned rounds = 256;

u8 store[64];

int bench_nvmem_read(void *, unsigned int offset, void *val, size_t bytes)
{
	memcpy(val, store + offset, bytes);
	return 0;
}

struct device parent;

} // namespace

OVTEST(bench, nvmem_cell_read_8_bytes)
{
	ovbench_driver_model();
	nvmem_init();
	device_initialize(&parent);
	dev_set_name(&parent, "bench-nvmem");
	ASSERT_EQ(device_add(&parent), 0);
	for (unsigned i = 0; i < sizeof(store); i++)
		store[i] = u8(i);
	const struct nvmem_cell_info cell_info = {
		.name = "serial", .offset = 8, .bytes = 8, .bit_offset = 0, .nbits = 0};
	struct nvmem_config config = {};
	config.dev = &parent;
	config.name = "bench-nvmem";
	config.id = NVMEM_DEVID_NONE;
	config.cells = &cell_info;
	config.ncells = 1;
	config.ignore_wp = true;
	config.reg_read = bench_nvmem_read;
	config.size = sizeof(store);
	struct nvmem_device *nvmem = nvmem_register(&config);
	ASSERT_TRUE(!IS_ERR(nvmem));
	struct nvmem_cell *cell = list_first_entry(&nvmem->cells, struct nvmem_cell, node);

	size_t len = 0;
	u8 sum = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		auto *buf = static_cast<u8 *>(nvmem_cell_read(cell, &len));
		sum = u8(sum + buf[7]);
		kfree(buf);
	}
	ovbench_stop("nvmem.cell_read_8_bytes", rounds, "read");
	EXPECT_EQ(len, 8u);
	EXPECT_EQ(sum, u8(rounds * 15));
	nvmem_unregister(nvmem);
	device_del(&parent);
}
