// Memory-mapped counters as clock sources: the register address kept next
// to the clock source it feeds.
#include <asm/io.h>
#include <ovrin/clocksource.h>
#include <ovrin/errno.h>
#include <ovrin/slab.h>

namespace {

struct clocksource_mmio {
	void __iomem *reg;
	struct clocksource clksrc;
};

inline struct clocksource_mmio *to_mmio_clksrc(struct clocksource *c)
{
	return container_of(c, struct clocksource_mmio, clksrc);
}

} // namespace

extern "C" {

u64 clocksource_mmio_readl_up(struct clocksource *c)
{
	return readl_relaxed(to_mmio_clksrc(c)->reg);
}

u64 clocksource_mmio_readl_down(struct clocksource *c)
{
	return ~static_cast<u64>(readl_relaxed(to_mmio_clksrc(c)->reg)) & c->mask;
}

u64 clocksource_mmio_readw_up(struct clocksource *c)
{
	return readw_relaxed(to_mmio_clksrc(c)->reg);
}

u64 clocksource_mmio_readw_down(struct clocksource *c)
{
	return ~static_cast<u64>(readw_relaxed(to_mmio_clksrc(c)->reg)) & c->mask;
}

int clocksource_mmio_init(void __iomem *base, const char *name, unsigned long hz, int rating, unsigned bits,
			  u64 (*read)(struct clocksource *))
{
	if (bits > 64 || bits < 16)
		return -EINVAL;

	auto *cs = static_cast<struct clocksource_mmio *>(kzalloc(sizeof(struct clocksource_mmio), GFP_KERNEL));
	if (!cs)
		return -ENOMEM;

	cs->reg = base;
	cs->clksrc.name = name;
	cs->clksrc.rating = rating;
	cs->clksrc.read = read;
	cs->clksrc.mask = CLOCKSOURCE_MASK(bits);
	cs->clksrc.flags = CS_FLAG_CONTINUOUS;

	return clocksource_register_hz(&cs->clksrc, static_cast<u32>(hz));
}

} // extern "C"
