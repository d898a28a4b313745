// A module's life: the module list and its mutex, duplicate names, the
// states unformed -> coming -> live -> going, the references that keep a
// module, its init function and the deferred free of its init area,
// delete_module, the teardown, the notifier chain through which static
// keys, tracepoints and tracing follow modules, and the module trace
// events.
#include <asm/extable.h>
#include <ovrin/async.h>
#include <ovrin/audit.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dynamic_debug.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/init.h>
#include <ovrin/kthread.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/mutex.h>
#include <ovrin/notifier.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rculist.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/trace_module.h>
#include <ovrin/uaccess.h>
#include <ovrin/vmalloc.h>
#include <ovrin/workqueue.h>

#include "internal.h"

extern "C" {
constinit LIST_HEAD(modules);
constinit DEFINE_MUTEX(module_mutex);
constinit DECLARE_WAIT_QUEUE_HEAD(module_wq);
constinit BLOCKING_NOTIFIER_HEAD(module_notify_list);
constinit char last_unloaded_module[MODULE_NAME_LEN + 1] = "";
}

// The module trace events' tracepoints (their records and lines: trace.cpp).
DEFINE_TRACEPOINT_ITER(module_load, (struct module * mod), (mod))
DEFINE_TRACEPOINT_ITER(module_free, (struct module * mod), (mod))
DEFINE_TRACEPOINT_ITER(module_get, (struct module * mod, unsigned long ip), (mod, ip))
DEFINE_TRACEPOINT_ITER(module_put, (struct module * mod, unsigned long ip), (mod, ip))
DEFINE_TRACEPOINT_ITER(module_request, (char *name, bool wait, unsigned long ip), (name, wait, ip))
DEFINE_TRACEPOINT(module_load);
DEFINE_TRACEPOINT(module_free);
DEFINE_TRACEPOINT(module_get);
DEFINE_TRACEPOINT(module_put);
DEFINE_TRACEPOINT(module_request);
EXPORT_SYMBOL_GPL(__tracepoint_module_get);
EXPORT_SYMBOL_GPL(__tracepoint_module_put);
EXPORT_SYMBOL_GPL(__tracepoint_module_load);
EXPORT_SYMBOL_GPL(__tracepoint_module_free);
EXPORT_SYMBOL_GPL(__tracepoint_module_request);
EXPORT_SYMBOL_GPL(__traceiter_module_get);
EXPORT_SYMBOL_GPL(__traceiter_module_put);
EXPORT_SYMBOL_GPL(__traceiter_module_load);
EXPORT_SYMBOL_GPL(__traceiter_module_free);
EXPORT_SYMBOL_GPL(__traceiter_module_request);

namespace {

// The base count of a module that exists normally; 0 means it is going.
constexpr int MODULE_REF_BASE = 1;

// An init area waiting for its grace period.
struct mod_initfree {
	struct list_head node;
	void *module_init;
};

constinit DEFINE_SPINLOCK(init_free_lock);
constinit LIST_HEAD(init_free_list);

void do_free_init(struct work_struct *)
{
	LIST_HEAD(list);
	{
		ovrin::spin_lock_irqsave_guard g(init_free_lock);
		list_splice_init(&init_free_list, &list);
	}
	// Readers may still walk the init symbols.
	synchronize_rcu();
	struct mod_initfree *initfree, *next;
	list_for_each_entry_safe(initfree, next, &list, node) {
		vfree(initfree->module_init);
		kfree(initfree);
	}
}

constinit DECLARE_WORK(init_free_wq, do_free_init);

// Whether the name is free, or its holder finished loading.
bool finished_loading(const char *name)
{
	ovrin::mutex_guard g(module_mutex);
	struct module *mod = find_module_all(name, strlen(name), true);
	return !mod || mod->state == MODULE_STATE_LIVE || mod->state == MODULE_STATE_GOING;
}

bool try_force_unload(unsigned int flags)
{
	bool ret = flags & DELETE_FORCE;
	if (ret)
		add_taint(TAINT_FORCED_RMMOD, LOCKDEP_NOW_UNRELIABLE);
	return ret;
}

// 0 when the base reference was the last one; else it is put back.
int try_release_module_ref(struct module *mod)
{
	int ret = atomic_sub_return(MODULE_REF_BASE, &mod->refcnt);
	BUG_ON(ret < 0);
	if (ret)
		ret = atomic_add_unless(&mod->refcnt, MODULE_REF_BASE, 0);
	return ret;
}

int try_stop_module(struct module *mod, unsigned int flags, bool *forced)
{
	if (try_release_module_ref(mod) != 0) {
		*forced = try_force_unload(flags);
		if (!*forced)
			return -EWOULDBLOCK;
	}
	mod->state = MODULE_STATE_GOING;
	return 0;
}

} // namespace

extern "C" {

int register_module_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&module_notify_list, nb);
}
EXPORT_SYMBOL(register_module_notifier);

int unregister_module_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&module_notify_list, nb);
}
EXPORT_SYMBOL(unregister_module_notifier);

// The CRC of this declaration covers the module record's layout and the
// records module files share with the image.
void module_layout(struct module *, struct modversion_info *, struct kernel_param *, struct kernel_symbol *,
		   struct tracepoint *const *)
{
}
EXPORT_SYMBOL_COVERING(module_layout, sizeof(struct module), offsetof(struct module, name),
		       offsetof(struct module, init), offsetof(struct module, core_layout),
		       offsetof(struct module, arch), offsetof(struct module, taints), offsetof(struct module, exit),
		       offsetof(struct module, refcnt), sizeof(struct module_layout), sizeof(struct mod_arch_specific),
		       sizeof(struct modversion_info), sizeof(struct kernel_symbol), sizeof(struct kernel_param),
		       sizeof(struct tracepoint), sizeof(struct jump_entry), sizeof(struct exception_table_entry));

const char *module_name(const struct module *module)
{
	return module ? module->name : "kernel";
}

int module_refcount(struct module *mod)
{
	return atomic_read(&mod->refcnt) - MODULE_REF_BASE;
}
EXPORT_SYMBOL(module_refcount);

void __module_get(struct module *module)
{
	if (!module)
		return;
	atomic_inc(&module->refcnt);
	trace_module_get(module, _RET_IP_);
}
EXPORT_SYMBOL(__module_get);

bool try_module_get(struct module *module)
{
	bool ret = true;
	if (module) {
		if (likely(module->state != MODULE_STATE_GOING && atomic_inc_not_zero(&module->refcnt)))
			trace_module_get(module, _RET_IP_);
		else
			ret = false;
	}
	return ret;
}
EXPORT_SYMBOL(try_module_get);

void module_put(struct module *module)
{
	if (!module)
		return;
	int ret = atomic_dec_if_positive(&module->refcnt);
	WARN_ON(ret < 0);
	trace_module_put(module, _RET_IP_);
}
EXPORT_SYMBOL(module_put);

int strong_try_module_get(struct module *mod)
{
	BUG_ON(mod && mod->state == MODULE_STATE_UNFORMED);
	if (mod && mod->state == MODULE_STATE_COMING)
		return -EBUSY;
	if (try_module_get(mod))
		return 0;
	return -ENOENT;
}

void __module_put_and_kthread_exit(struct module *mod, long code)
{
	module_put(mod);
	kthread_exit(code);
}
EXPORT_SYMBOL(__module_put_and_kthread_exit);

struct module *find_module_all(const char *name, size_t len, bool even_unformed)
{
	struct module *mod;
	list_for_each_entry_rcu(mod, &modules, list) {
		if (!even_unformed && mod->state == MODULE_STATE_UNFORMED)
			continue;
		if (strlen(mod->name) == len && !memcmp(mod->name, name, len))
			return mod;
	}
	return nullptr;
}

struct module *find_module(const char *name)
{
	return find_module_all(name, strlen(name), false);
}
EXPORT_SYMBOL_GPL(find_module);

bool within_module_core(unsigned long addr, const struct module *mod)
{
	unsigned long base = reinterpret_cast<unsigned long>(mod->core_layout.base);
	return addr >= base && addr - base < mod->core_layout.size;
}

bool within_module_init(unsigned long addr, const struct module *mod)
{
	unsigned long base = reinterpret_cast<unsigned long>(mod->init_layout.base);
	return base && addr >= base && addr - base < mod->init_layout.size;
}

bool within_module(unsigned long addr, const struct module *mod)
{
	return within_module_init(addr, mod) || within_module_core(addr, mod);
}

struct module *__module_address(unsigned long addr)
{
	struct module *mod = mod_find(addr);
	if (mod && mod->state == MODULE_STATE_UNFORMED)
		return nullptr;
	return mod;
}
EXPORT_SYMBOL_GPL(__module_address);

int add_unformed_module(struct module *mod)
{
	mod->state = MODULE_STATE_UNFORMED;
	for (bool waited = false;; waited = true) {
		mutex_lock(&module_mutex);
		struct module *old = find_module_all(mod->name, strlen(mod->name), true);
		if (!old) {
			// A load never goes on after it waited for a namesake.
			if (waited) {
				mutex_unlock(&module_mutex);
				return -EBUSY;
			}
			list_add_rcu(&mod->list, &modules);
			mod_tree_insert(mod);
			mutex_unlock(&module_mutex);
			return 0;
		}
		if (old->state == MODULE_STATE_COMING || old->state == MODULE_STATE_UNFORMED) {
			mutex_unlock(&module_mutex);
			int err = wait_event_interruptible(module_wq, finished_loading(mod->name));
			if (err)
				return -ERESTARTSYS;
			continue;
		}
		int err = old->state == MODULE_STATE_LIVE ? -EEXIST : -EBUSY;
		mutex_unlock(&module_mutex);
		return err;
	}
}

// Entry 7 of a failed load's unwinding.
void module_unlink_unformed(struct module *mod)
{
	{
		ovrin::mutex_guard g(module_mutex);
		list_del_rcu(&mod->list);
		mod_tree_remove(mod);
	}
	wake_up_all(&module_wq);
	synchronize_rcu();
}

void module_unload_init(struct module *mod)
{
	// The base count and the loader's own reference, dropped after init.
	atomic_set(&mod->refcnt, MODULE_REF_BASE + 1);
	INIT_LIST_HEAD(&mod->source_list);
	INIT_LIST_HEAD(&mod->target_list);
	mutex_init(&mod->param_lock);
}

int prepare_coming_module(struct module *mod)
{
	ftrace_module_enable(mod);
	int err =
		blocking_notifier_call_chain_robust(&module_notify_list, MODULE_STATE_COMING, MODULE_STATE_GOING, mod);
	err = notifier_to_errno(err);
	return err;
}

void module_notify_going(struct module *mod)
{
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_GOING, mod);
}

void trace_module_load_event(struct module *mod)
{
	trace_module_load(mod);
}

int do_init_module(struct module *mod)
{
	int ret = 0;
	auto *freeinit = static_cast<struct mod_initfree *>(kmalloc(sizeof(struct mod_initfree), GFP_KERNEL));
	if (!freeinit) {
		ret = -ENOMEM;
		goto fail;
	}
	freeinit->module_init = mod->init_layout.base;

	if (mod->init)
		ret = do_one_initcall(mod->init);
	if (ret < 0)
		goto fail_free_freeinit;
	if (ret > 0) {
		pr_warn("%s: '%s'->init suspiciously returned %d, it should follow 0/-E convention\n"
			"%s: loading module anyway...\n",
			__func__, mod->name, ret, __func__);
		dump_stack();
	}

	mod->state = MODULE_STATE_LIVE;
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_LIVE, mod);
	// User space learns of the module once its init has succeeded.
	kobject_uevent(&mod->mkobj.kobj, KOBJ_ADD);
	if (!mod->async_probe_requested)
		async_synchronize_full();
	ftrace_free_mem(mod, mod->init_layout.base, static_cast<char *>(mod->init_layout.base) + mod->init_layout.size);

	{
		ovrin::mutex_guard g(module_mutex);
		module_put(mod);
		trim_init_extable_range(&mod->extable, &mod->num_exentries,
					reinterpret_cast<unsigned long>(mod->init_layout.base), mod->init_layout.size);
		mod->kallsyms = &mod->core_kallsyms;
		mod_tree_remove_init(mod);
		module_arch_freeing_init(mod);
		mod->init_layout.base = nullptr;
		mod->init_layout.size = 0;
		mod->init_layout.ro_size = 0;
		mod->init_layout.ro_after_init_size = 0;
		mod->init_layout.text_size = 0;
		bool was_empty;
		{
			ovrin::spin_lock_irqsave_guard l(init_free_lock);
			was_empty = list_empty(&init_free_list);
			list_add(&freeinit->node, &init_free_list);
		}
		if (was_empty)
			schedule_work(&init_free_wq);
	}
	wake_up_all(&module_wq);
	return 0;

fail_free_freeinit:
	kfree(freeinit);
fail:
	mod->state = MODULE_STATE_GOING;
	synchronize_rcu();
	module_put(mod);
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_GOING, mod);
	ftrace_release_mod(mod);
	free_module(mod);
	wake_up_all(&module_wq);
	return ret;
}

void free_module(struct module *mod)
{
	trace_module_free(mod);
	mod_sysfs_teardown(mod);

	// Kept on the list so that a load of the same name waits, but found
	// by no look-up.
	{
		ovrin::mutex_guard g(module_mutex);
		mod->state = MODULE_STATE_UNFORMED;
	}

	ddebug_remove_module(mod->name);
	module_arch_cleanup(mod);
	module_unload_free(mod);
	destroy_params(mod->kp, mod->num_kp);

	{
		ovrin::mutex_guard g(module_mutex);
		list_del_rcu(&mod->list);
		mod_tree_remove(mod);
		module_bug_cleanup(mod);
		synchronize_rcu();
	}

	module_arch_freeing_init(mod);
	vfree(mod->init_layout.base);
	kfree(mod->args);
	// Last: the area holds the record itself.
	vfree(mod->core_layout.base);
}

long sys_delete_module(user_ptr<const char> name_user, unsigned int flags)
{
	char name[MODULE_NAME_LEN];
	bool forced = false;
	struct module *mod;
	int ret;

	if (!capable(CAP_SYS_MODULE) || modules_disabled)
		return -EPERM;
	if (strncpy_from_user(name, name_user, MODULE_NAME_LEN - 1) < 0)
		return -EFAULT;
	name[MODULE_NAME_LEN - 1] = '\0';
	if (!audit_dummy_context())
		__audit_log_kern_module(name);

	if (mutex_lock_interruptible(&module_mutex) != 0)
		return -EINTR;
	mod = find_module(name);
	if (!mod) {
		ret = -ENOENT;
		goto out;
	}
	// Other modules use this one.
	if (!list_empty(&mod->source_list)) {
		ret = -EWOULDBLOCK;
		goto out;
	}
	if (mod->state != MODULE_STATE_LIVE) {
		pr_debug("%s already dying\n", mod->name);
		ret = -EBUSY;
		goto out;
	}
	// Without an exit function only by force.
	if (mod->init && !mod->exit) {
		forced = try_force_unload(flags);
		if (!forced) {
			ret = -EBUSY;
			goto out;
		}
	}
	ret = try_stop_module(mod, flags, &forced);
	if (ret != 0)
		goto out;
	mutex_unlock(&module_mutex);

	if (mod->exit)
		mod->exit();
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_GOING, mod);
	ftrace_release_mod(mod);
	async_synchronize_full();

	strscpy(last_unloaded_module, mod->name, sizeof(last_unloaded_module));
	free_module(mod);
	wake_up_all(&module_wq);
	return 0;
out:
	mutex_unlock(&module_mutex);
	return ret;
}

} // extern "C"
