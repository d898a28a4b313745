// Stand-in for the asynchronous I/O worker pools until they are built:
// there are no io-workers, so nobody needs telling.
#include <ovrin/io_wq.h>

extern "C" {
void io_wq_worker_sleeping(struct task_struct *) {}
void io_wq_worker_running(struct task_struct *) {}
}
