// Stand-in for the file-system side of start-up until the file systems are
// built: buffer heads.  Weak, so the real one replaces it without an edit.
#include <ovrin/compiler.h>
#include <ovrin/start_kernel.h>

extern "C" {
__weak void buffer_init(void) {}
}
