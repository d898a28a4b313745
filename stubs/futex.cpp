// Stand-in for futexes until they are built: no task has futex state.
#include <ovrin/futex.h>

extern "C" __weak void futex_exit_recursive(struct task_struct *) {}
