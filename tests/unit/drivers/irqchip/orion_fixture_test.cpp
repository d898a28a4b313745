// The Orion fixture hands the image's I/O hooks back as it found them: a
// fixture of another test that maps its own registers (a GPIO bank through
// its driver) and holds an orion_soc inside it still has its unmapping
// answered when its driver lets go of the mapping afterwards, instead of
// the image unmapping memory it never mapped.
#include "ovtest.h"
#include "orion_fixture.h"

using namespace orion_test;

namespace {

u32 enclosing_word;

bool enclosing_iounmap(volatile void __iomem *addr)
{
	return addr == &enclosing_word;
}

void __iomem *enclosing_iomap(struct device_node *, int)
{
	return &enclosing_word;
}

} // namespace

OVTEST(orion_fixture, keeps_the_io_hooks_it_found)
{
	unit_iomap_hook = enclosing_iomap;
	unit_iounmap_hook = enclosing_iounmap;
	{
		orion_soc soc;
		// Its own registers and the outer fixture's are both known.
		EXPECT_TRUE(unit_iounmap_hook(regs_at(0xe0001000)));
		EXPECT_TRUE(unit_iounmap_hook(&enclosing_word));
	}
	EXPECT_TRUE(unit_iomap_hook == enclosing_iomap);
	EXPECT_TRUE(unit_iounmap_hook == enclosing_iounmap);
	unit_iomap_hook = nullptr;
	unit_iounmap_hook = nullptr;
}
