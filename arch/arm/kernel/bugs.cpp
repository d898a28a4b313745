// Start-up checks for processor errata (check_bugs), run once the page
// allocator and vmalloc are up: the processor's own (none on the
// Feroceon), then whether the write buffer keeps two bufferable aliases
// of one page coherent, which decides how shared writable aliases are
// mapped.
#include <asm/cacheflush.h>
#include <asm/traps.h>
#include <ovrin/init.h>
#include <ovrin/start_kernel.h>

extern "C" void __init check_bugs(void)
{
	check_other_bugs();
	check_writebuffer_bugs();
}
