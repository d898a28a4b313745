// Asynchronous function calls: each call takes the next cookie and runs
// from the system workqueue; waiters sleep until every call of a domain
// (or of every registered domain) with a smaller cookie has finished.
#include <ovrin/async.h>
#include <ovrin/bug.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/ktime.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/timekeeping.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>

#define ASYNC_COOKIE_MAX (~0ULL) // wait for everything; nothing is pending

extern "C" {
constinit atomic_t async_entry_count = ATOMIC_INIT(0);
}

namespace {

struct async_entry {
	struct list_head domain_list;
	struct list_head global_list;
	struct work_struct work;
	async_cookie_t cookie;
	async_func_t func;
	void *data;
	struct async_domain *domain;
};

constinit async_cookie_t next_cookie = 1;
constinit LIST_HEAD(async_global_pending);
constinit ASYNC_DOMAIN(async_dfl_domain);
constinit DECLARE_WAIT_QUEUE_HEAD(async_done);
// Calls running in a worker right now (the workers' own flag says which
// task is one).
constinit int async_running = 0;

async_cookie_t lowest_in_progress(struct async_domain *domain)
{
	ovrin::irq_save_guard g;
	struct list_head *pending = domain ? &domain->pending : &async_global_pending;
	if (list_empty(pending))
		return ASYNC_COOKIE_MAX;
	if (domain)
		return list_first_entry(pending, struct async_entry, domain_list)->cookie;
	return list_first_entry(pending, struct async_entry, global_list)->cookie;
}

bool booting_with_debug()
{
	return initcall_debug && system_state < SYSTEM_RUNNING;
}

void async_run_entry_fn(struct work_struct *work)
{
	struct async_entry *entry = container_of(work, struct async_entry, work);
	ktime_t calltime = 0;
	if (booting_with_debug()) {
		pr_debug("calling  %lli_%pS @ %i\n", (long long)entry->cookie, entry->func, task_pid_nr(current));
		calltime = ktime_get();
	}
	async_running++;
	entry->func(entry->data, entry->cookie);
	async_running--;
	if (booting_with_debug())
		pr_debug("initcall %lli_%pS returned 0 after %lld usecs\n", (long long)entry->cookie, entry->func,
			 (long long)((ktime_get() - calltime) >> 10));
	{
		ovrin::irq_save_guard g;
		list_del_init(&entry->domain_list);
		list_del_init(&entry->global_list);
		kfree(entry);
		atomic_dec(&async_entry_count);
	}
	wake_up(&async_done);
}

async_cookie_t __async_schedule_node_domain(async_func_t func, void *data, int, struct async_domain *domain,
					    struct async_entry *entry)
{
	INIT_LIST_HEAD(&entry->domain_list);
	INIT_LIST_HEAD(&entry->global_list);
	INIT_WORK(&entry->work, async_run_entry_fn);
	entry->func = func;
	entry->data = data;
	entry->domain = domain;
	async_cookie_t newcookie;
	{
		ovrin::irq_save_guard g;
		newcookie = entry->cookie = next_cookie++;
		list_add_tail(&entry->domain_list, &domain->pending);
		if (domain->registered)
			list_add_tail(&entry->global_list, &async_global_pending);
		atomic_inc(&async_entry_count);
	}
	queue_work_on(0, system_wq, &entry->work);
	return newcookie;
}

async_cookie_t take_cookie()
{
	ovrin::irq_save_guard g;
	return next_cookie++;
}

} // namespace

extern "C" async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int node,
						     struct async_domain *domain)
{
	struct async_entry *entry = static_cast<struct async_entry *>(kzalloc(sizeof(*entry), GFP_ATOMIC));
	// Without memory, or with too much work outstanding, the call runs
	// here: it ends before its cookie is handed out, so order holds.
	if (!entry || atomic_read(&async_entry_count) > MAX_WORK) {
		kfree(entry);
		async_cookie_t newcookie = take_cookie();
		func(data, newcookie);
		return newcookie;
	}
	return __async_schedule_node_domain(func, data, node, domain, entry);
}

extern "C" async_cookie_t async_schedule_node(async_func_t func, void *data, int node)
{
	return async_schedule_node_domain(func, data, node, &async_dfl_domain);
}

extern "C" bool async_schedule_dev_nocall(async_func_t func, struct device *dev)
{
	struct async_entry *entry = static_cast<struct async_entry *>(kzalloc(sizeof(*entry), GFP_KERNEL));
	if (!entry || atomic_read(&async_entry_count) > MAX_WORK) {
		kfree(entry);
		return false;
	}
	__async_schedule_node_domain(func, dev, -1, &async_dfl_domain, entry);
	return true;
}

extern "C" void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain)
{
	ktime_t starttime = 0;
	if (booting_with_debug()) {
		pr_debug("async_waiting @ %i\n", task_pid_nr(current));
		starttime = ktime_get();
	}
	cond_resched();
	wait_event(async_done, lowest_in_progress(domain) >= cookie);
	if (booting_with_debug())
		pr_debug("async_continuing @ %i after %lli usec\n", task_pid_nr(current),
			 (long long)((ktime_get() - starttime) >> 10));
}

extern "C" void async_synchronize_full(void)
{
	async_synchronize_full_domain(nullptr);
}

extern "C" void async_synchronize_full_domain(struct async_domain *domain)
{
	async_synchronize_cookie_domain(ASYNC_COOKIE_MAX, domain);
}

extern "C" void async_synchronize_cookie(async_cookie_t cookie)
{
	async_synchronize_cookie_domain(cookie, &async_dfl_domain);
}

extern "C" void async_unregister_domain(struct async_domain *domain)
{
	ovrin::irq_save_guard g;
	WARN_ON(!domain->registered || !list_empty(&domain->pending));
	domain->registered = 0;
}

extern "C" bool current_is_async(void)
{
	return in_task() && (current->flags & PF_WQ_WORKER) && async_running;
}
