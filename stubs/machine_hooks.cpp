// Stand-in for the boards' own set-up until it is built: the Orion5x
// boards' set-up runs the common Orion5x set-up and adds UART0, nothing
// more.
#include <asm/mach-hooks.h>

#include "../arch/arm/mach-orion5x/orion5x.h"

// The test images carry no machine code.
#pragma weak orion5x_init
#pragma weak orion5x_uart0_init

namespace {
void common()
{
	if (orion5x_init)
		orion5x_init();
	if (orion5x_uart0_init)
		orion5x_uart0_init();
}
} // namespace

extern "C" {
void ts78xx_init(void) { common(); }
void net2big_init(void) { common(); }
}
