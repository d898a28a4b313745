// Run-once sections: the first pass runs the section inside interrupt
// masking (or a mutex), marks it done, and queues work that switches the
// site's key off, holding the module that owns the site meanwhile.
#include <ovrin/bug.h>
#include <ovrin/irqflags.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/once.h>
#include <ovrin/slab.h>
#include <ovrin/workqueue.h>

namespace {

struct once_work {
	struct work_struct work;
	struct static_key_true *key;
	struct module *module;
};

DEFINE_MUTEX(once_mutex);

void once_deferred(struct work_struct *w)
{
	struct once_work *work = container_of(w, struct once_work, work);
	BUG_ON(!static_key_enabled(work->key));
	static_branch_disable(work->key);
	module_put(work->module);
	kfree(work);
}

void once_disable_jump(struct static_key_true *key, struct module *mod)
{
	// Without memory the key simply stays on: later passes take the slow test.
	auto *w = static_cast<struct once_work *>(kmalloc(sizeof(struct once_work), GFP_ATOMIC));
	if (!w)
		return;
	INIT_WORK(&w->work, once_deferred);
	w->key = key;
	w->module = mod;
	__module_get(mod);
	schedule_work(&w->work);
}

} // namespace

extern "C" {

bool __do_once_start(bool *done, unsigned long *flags)
{
	local_irq_save(*flags);
	if (*done) {
		local_irq_restore(*flags);
		return false;
	}
	return true;
}

void __do_once_done(bool *done, struct static_key_true *once_key, unsigned long *flags, struct module *mod)
{
	*done = true;
	local_irq_restore(*flags);
	once_disable_jump(once_key, mod);
}

bool __do_once_slow_start(bool *done)
{
	mutex_lock(&once_mutex);
	if (*done) {
		mutex_unlock(&once_mutex);
		return false;
	}
	return true;
}

void __do_once_slow_done(bool *done, struct static_key_true *once_key, struct module *mod)
{
	*done = true;
	mutex_unlock(&once_mutex);
	once_disable_jump(once_key, mod);
}

} // extern "C"
