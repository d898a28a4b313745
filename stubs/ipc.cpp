// Stand-in for System V IPC until it is built: no task holds semaphore
// undo entries or created a shared-memory segment.
#include <ovrin/ipc.h>

extern "C" {
__weak void exit_sem(struct task_struct *) {}
__weak void exit_shm(struct task_struct *) {}
}
