// Register-map benchmarks over a memory-mapped block of the benchmark's
// own: a read the flat cache answers, a read that goes to the register,
// and a read-modify-write of a register, each under the map's spin lock.
#include "bench.h"

#include <ovrin/err.h>
#include <ovrin/regmap.h>

namespace {

constexpr unsigned rounds = 256;

alignas(16) u32 block[16];

struct regmap *mmio_map(enum regcache_type cache)
{
	struct regmap_config c = {};
	c.reg_bits = 32;
	c.val_bits = 32;
	c.reg_stride = 4;
	c.max_register = 0x3c;
	c.cache_type = cache;
	return regmap_init_mmio(nullptr, block, &c);
}

} // namespace

OVTEST(bench, regmap_access)
{
	struct regmap *cached = mmio_map(REGCACHE_FLAT);
	struct regmap *plain = mmio_map(REGCACHE_NONE);
	ASSERT_TRUE(!IS_ERR(cached) && !IS_ERR(plain));
	unsigned int v = 0;
	regmap_write(cached, 8, 0x1234);

	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		regmap_read(cached, 8, &v);
	ovbench_stop("regmap.read_cached", rounds, "call");
	ovbench_keep(v);

	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		regmap_read(plain, 8, &v);
	ovbench_stop("regmap.read_mmio", rounds, "call");
	ovbench_keep(v);

	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		regmap_update_bits(plain, 8, 1u << (i & 31), i << (i & 31));
	ovbench_stop("regmap.update_bits_mmio", rounds, "call");

	regmap_exit(cached);
	regmap_exit(plain);
}
