// Stand-in for the file-system side of start-up until the file systems are
// built.  Weak, so the real ones replace these without an edit.
#include <ovrin/compiler.h>
#include <ovrin/start_kernel.h>

extern "C" {
__weak void buffer_init(void) {}
__weak void do_sysctl_args(void) {}
}
