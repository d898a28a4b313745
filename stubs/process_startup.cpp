// Stand-in for the start-up of control groups and CPU masks until they are
// built.  Weak, so the real ones replace these without an edit.
#include <ovrin/compiler.h>
#include <ovrin/sched.h>
#include <ovrin/start_kernel.h>

extern "C" {
__weak void cgroup_init_early(void) {}
__weak void cgroup_init(void) {}
}
