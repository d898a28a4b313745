// Stand-in for the exception vectors' set-up (early_trap_init) until the
// exception entry code is built: the vectors and stubs pages hold only the
// undefined-instruction filler.
#include <ovrin/types.h>

extern "C" void early_trap_init(void *vectors_base)
{
	u32 *p = static_cast<u32 *>(vectors_base);
	for (unsigned i = 0; i < 8192 / 4; i++)
		p[i] = 0xe7fddef1;
}
