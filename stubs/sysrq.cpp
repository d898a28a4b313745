// Stand-in for the magic SysRq key until it is built: SysRq is off, so a
// serial console's break and the character after it are ordinary input.
#include <ovrin/sysrq.h>

extern "C" {

int sysrq_mask(void)
{
	return 0;
}

void handle_sysrq(int) {}

} // extern "C"
