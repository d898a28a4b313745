// Stand-in for the Orion platform layer's legacy interrupt controller and
// GPIO banks until they are built: the main controller's sources are all
// masked and stay so (no interrupt chip is made, so no line can be
// requested), and no GPIO bank is made.
#include <asm/io.h>
#include <asm/plat-orion.h>

namespace plat_orion {

void orion_irq_init(unsigned int, void __iomem *maskaddr)
{
	writel_relaxed(0, maskaddr);
}

void orion_gpio_init(struct device_node *, int, int, void __iomem *, int, int, const int[4]) {}

} // namespace plat_orion
