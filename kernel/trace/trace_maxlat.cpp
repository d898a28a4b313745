// Watchers of "tracing_max_latency" learn of each new maximum: a capture
// may happen inside the scheduler, so interrupt work queues the work that
// reports the file modified.
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fsnotify.h>
#include <ovrin/init.h>
#include <ovrin/irq_work.h>
#include <ovrin/printk.h>
#include <ovrin/trace.h>
#include <ovrin/workqueue.h>

namespace {

constinit struct workqueue_struct *fsnotify_wq;

void latency_fsnotify_workfn(struct work_struct *work)
{
	struct trace_array *tr = container_of(work, struct trace_array, fsnotify_work);
	if (tr->d_max_latency && d_inode(tr->d_max_latency))
		fsnotify_inode(d_inode(tr->d_max_latency), FSN_MODIFY);
}

void latency_fsnotify_workfn_irq(struct irq_work *iwork)
{
	struct trace_array *tr = container_of(iwork, struct trace_array, fsnotify_irqwork);
	queue_work(fsnotify_wq, &tr->fsnotify_work);
}

int latency_fsnotify_init(void)
{
	fsnotify_wq = alloc_workqueue("tr_max_lat_wq", WQ_UNBOUND | WQ_HIGHPRI, 0);
	if (!fsnotify_wq) {
		pr_err("Unable to allocate tr_max_lat_wq\n");
		return -ENOMEM;
	}
	return 0;
}

} // namespace

extern "C" {

void trace_create_maxlat_file(struct trace_array *tr, struct dentry *d)
{
	INIT_WORK(&tr->fsnotify_work, latency_fsnotify_workfn);
	init_irq_work(&tr->fsnotify_irqwork, latency_fsnotify_workfn_irq);
	tr->d_max_latency = trace_create_file("tracing_max_latency", 0644, d, tr, &tracing_max_lat_fops);
}

void trace_maxlat_stop(struct trace_array *tr)
{
	if (!tr->d_max_latency)
		return;
	irq_work_sync(&tr->fsnotify_irqwork);
	cancel_work_sync(&tr->fsnotify_work);
	tr->d_max_latency = nullptr;
}

void latency_fsnotify(struct trace_array *tr)
{
	if (!fsnotify_wq || !tr->d_max_latency)
		return;
	irq_work_queue(&tr->fsnotify_irqwork);
}

} // extern "C"

late_initcall_sync(latency_fsnotify_init);
