// Stand-in for pressure-stall information until it is built: tracking is
// off, so the scheduler skips its hooks; they record nothing.
#include <ovrin/psi.h>

extern "C" {
constinit bool psi_disabled = true;

void psi_init(void) {}
void psi_task_change(struct task_struct *, int, int) {}
void psi_task_switch(struct task_struct *, struct task_struct *, bool) {}
void psi_memstall_tick(struct task_struct *, int) {}
}
