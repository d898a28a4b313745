// Register access for the basic clock types: 32-bit, optionally
// byte-swapped, read-modify-writes under the clock's own lock when it has
// one.
#pragma once

#include <asm/io.h>
#include <ovrin/spinlock.h>

struct clk_hw;
struct device;
struct device_node;

namespace clkio {

inline u32 readl(const void __iomem *reg, bool big_endian)
{
	u32 v = readl_relaxed(reg);
	return big_endian ? __builtin_bswap32(v) : v;
}

inline void writel(u32 v, void __iomem *reg, bool big_endian)
{
	writel_relaxed(big_endian ? __builtin_bswap32(v) : v, reg);
}

// Holds the clock's lock, with interrupts off, when there is one.
class [[nodiscard]] optional_lock {
public:
	explicit optional_lock(spinlock_t *lock) : lock_(lock)
	{
		if (lock_)
			spin_lock_irqsave(lock_, flags_);
	}
	~optional_lock()
	{
		if (lock_)
			spin_unlock_irqrestore(lock_, flags_);
	}
	optional_lock(const optional_lock &) = delete;
	optional_lock &operator=(const optional_lock &) = delete;

private:
	spinlock_t *lock_;
	unsigned long flags_ = 0;
};

// Registers a basic clock: with the device when there is one or no node
// was given, else with the node.
int register_hw(struct device *dev, struct device_node *np, struct clk_hw *hw);

} // namespace clkio
