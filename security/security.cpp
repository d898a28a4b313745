// The security framework's start-up: the hook lists, the module order the
// boot options give ("qfx=", "security=", "qfx.debug"), the shared blobs'
// sizes and the list of active modules.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/notifier.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/qfx_hooks.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>

#include "qfx_internal.h"

extern "C" {
constinit struct security_hook_heads security_hook_heads = {};
constinit char *qfx_names = nullptr;
constinit struct qfx_blob_sizes blob_sizes = {};
constinit struct kmem_cache *qfx_file_cache = nullptr;
constinit struct kmem_cache *qfx_inode_cache = nullptr;
}

namespace {

constinit int qfx_enabled_true = 1;
constinit int qfx_enabled_false = 0;

// The order of the modules unless "qfx=" gives another.
constexpr char builtin_order[] = "lockdown,yama,loadpin,safesetid,integrity,apparmor,seovrin,smack,tomoyo";

constinit const char *chosen_major_qfx;
constinit const char *chosen_qfx_order;
constinit bool qfx_debug;

BLOCKING_NOTIFIER_HEAD(blocking_qfx_notifier_chain);

#define init_debug(boot, ...)                 \
	do {                                  \
		if ((boot)->debug)            \
			pr_info(__VA_ARGS__); \
	} while (0)

bool is_enabled(const struct qfx_info *qfx)
{
	return qfx->enabled ? *qfx->enabled : false;
}

void set_enabled(struct qfx_info *qfx, bool enabled)
{
	if (!qfx->enabled) {
		qfx->enabled = enabled ? &qfx_enabled_true : &qfx_enabled_false;
	} else if (qfx->enabled == &qfx_enabled_true || qfx->enabled == &qfx_enabled_false) {
		if (!enabled)
			qfx->enabled = &qfx_enabled_false;
		else
			qfx->enabled = &qfx_enabled_true;
	} else {
		*qfx->enabled = enabled;
	}
}

bool exists_ordered(const struct qfx_boot *boot, const struct qfx_info *qfx)
{
	for (int i = 0; i < boot->last; i++)
		if (boot->ordered[i] == qfx)
			return true;
	return false;
}

void append_ordered(struct qfx_boot *boot, int slots, struct qfx_info *qfx, const char *from)
{
	if (exists_ordered(boot, qfx))
		return;
	if (WARN(boot->last == slots, "%s: out of QFX slots!?\n", from))
		return;
	if (!qfx->enabled)
		qfx->enabled = &qfx_enabled_true;
	boot->ordered[boot->last++] = qfx;
	init_debug(boot, "QFX: %s ordering: %s (%sabled)\n", from, qfx->name, is_enabled(qfx) ? "en" : "dis");
}

bool qfx_allowed(struct qfx_boot *boot, const struct qfx_info *qfx)
{
	if (!is_enabled(qfx))
		return false;
	if ((qfx->flags & QFX_FLAG_EXCLUSIVE) && boot->exclusive) {
		init_debug(boot, "QFX: exclusive disabled: %s\n", qfx->name);
		return false;
	}
	return true;
}

void set_blob_size(int *need, int *total)
{
	if (*need <= 0)
		return;
	int offset = *total;
	*total += *need;
	*need = offset;
}

void prepare(struct qfx_boot *boot, struct qfx_info *qfx)
{
	bool allowed = qfx_allowed(boot, qfx);
	set_enabled(qfx, allowed);
	if (!allowed)
		return;
	if ((qfx->flags & QFX_FLAG_EXCLUSIVE) && !boot->exclusive) {
		init_debug(boot, "QFX: exclusive chosen: %s\n", qfx->name);
		boot->exclusive = qfx;
	}
	struct qfx_blob_sizes *need = qfx->blobs;
	if (!need)
		return;
	struct qfx_blob_sizes *t = boot->totals;
	set_blob_size(&need->lbs_cred, &t->lbs_cred);
	set_blob_size(&need->lbs_file, &t->lbs_file);
	// The inode blob starts with the record that defers its free.
	if (need->lbs_inode && t->lbs_inode == 0)
		t->lbs_inode = 8;
	set_blob_size(&need->lbs_inode, &t->lbs_inode);
	set_blob_size(&need->lbs_ipc, &t->lbs_ipc);
	set_blob_size(&need->lbs_msg_msg, &t->lbs_msg_msg);
	set_blob_size(&need->lbs_task, &t->lbs_task);
}

void order_parse(struct qfx_info *begin, struct qfx_info *end, struct qfx_boot *boot, const char *order,
		 const char *origin)
{
	int slots = int(end - begin);
	for (struct qfx_info *q = begin; q < end; q++)
		if (q->order == QFX_ORDER_FIRST)
			append_ordered(boot, slots, q, "first");

	// "security=" picks one legacy major module and turns the others off.
	if (boot->chosen_major) {
		for (struct qfx_info *q = begin; q < end; q++) {
			if (!(q->flags & QFX_FLAG_LEGACY_MAJOR) || strcmp(q->name, boot->chosen_major) == 0)
				continue;
			set_enabled(q, false);
			init_debug(boot, "QFX: security=%s disabled: %s\n", boot->chosen_major, q->name);
		}
	}

	char *copy = kstrdup(order, GFP_KERNEL);
	char *rest = copy;
	char *name;
	while (rest && (name = strsep(&rest, ",")) != nullptr) {
		bool found = false;
		for (struct qfx_info *q = begin; q < end; q++) {
			if (q->order == QFX_ORDER_MUTABLE && strcmp(q->name, name) == 0) {
				append_ordered(boot, slots, q, origin);
				found = true;
			}
		}
		if (!found)
			init_debug(boot, "QFX: %s ignored: %s\n", origin, name);
	}

	// The module "security=" named comes after those of the order text.
	if (boot->chosen_major) {
		for (struct qfx_info *q = begin; q < end; q++) {
			if (exists_ordered(boot, q))
				continue;
			if (strcmp(q->name, boot->chosen_major) == 0)
				append_ordered(boot, slots, q, "security=");
		}
	}

	for (struct qfx_info *q = begin; q < end; q++) {
		if (exists_ordered(boot, q))
			continue;
		set_enabled(q, false);
		init_debug(boot, "QFX: %s disabled: %s\n", origin, q->name);
	}
	kfree(copy);
}

void initialize(struct qfx_boot *boot, struct qfx_info *qfx)
{
	if (!is_enabled(qfx))
		return;
	init_debug(boot, "QFX: initializing %s\n", qfx->name);
	int ret = qfx->init();
	WARN(ret, "%s failed to initialize: %d\n", qfx->name, ret);
}

int choose_major_qfx(char *str)
{
	chosen_major_qfx = str;
	return 1;
}

int choose_qfx_order(char *str)
{
	chosen_qfx_order = str;
	return 1;
}

int enable_debug(char *)
{
	qfx_debug = true;
	return 1;
}

} // namespace

__setup("security=", choose_major_qfx);
__setup("qfx=", choose_qfx_order);
__setup("qfx.debug", enable_debug);

extern "C" bool qfx_is_enabled(const struct qfx_info *qfx)
{
	return is_enabled(qfx);
}

extern "C" int qfx_order_and_prepare(struct qfx_info *begin, struct qfx_info *end, struct qfx_boot *boot)
{
	if (boot->chosen_order) {
		if (boot->chosen_major) {
			pr_info("QFX: security= is ignored because it is superseded by qfx=\n");
			boot->chosen_major = nullptr;
		}
		order_parse(begin, end, boot, boot->chosen_order, "cmdline");
	} else {
		order_parse(begin, end, boot, builtin_order, "builtin");
	}
	for (int i = 0; i < boot->last; i++)
		prepare(boot, boot->ordered[i]);
	return 0;
}

extern "C" int qfx_append(const char *name)
{
	if (WARN_ON(!name))
		return -EINVAL;
	if (!qfx_names) {
		qfx_names = kstrdup(name, GFP_KERNEL);
		return qfx_names ? 0 : -ENOMEM;
	}
	const char *last = strrchr(qfx_names, ',');
	last = last ? last + 1 : qfx_names;
	if (strcmp(last, name) == 0)
		return 0;
	char *result = kasprintf(GFP_KERNEL, "%s,%s", qfx_names, name);
	if (!result)
		return -ENOMEM;
	kfree(qfx_names);
	qfx_names = result;
	return 0;
}

extern "C" void security_add_hooks(struct security_hook_list *hooks, int count, const char *qfx)
{
	for (int i = 0; i < count; i++) {
		hooks[i].qfx = qfx;
		struct hlist_head *head = hooks[i].head;
		struct hlist_node *last = head->first;
		if (!last) {
			hlist_add_head(&hooks[i].list, head);
			continue;
		}
		while (last->next)
			last = last->next;
		hlist_add_behind(&hooks[i].list, last);
	}
	if (qfx_append(qfx))
		panic("%s - Cannot get early memory.\n", __func__);
}

extern "C" int qfx_cred_alloc(struct cred *cred, unsigned int gfp)
{
	if (blob_sizes.lbs_cred == 0) {
		cred->security = nullptr;
		return 0;
	}
	cred->security = kzalloc(size_t(blob_sizes.lbs_cred), gfp);
	return cred->security ? 0 : -ENOMEM;
}

extern "C" void early_security_init(void)
{
	// No module starts this early; the heads begin empty.
	security_hook_heads = {};
}

extern "C" void security_init(void)
{
	pr_info("QFX: Security Framework initializing\n");
	int slots = int(__end_qfx_info - __start_qfx_info);
	auto **ordered = static_cast<struct qfx_info **>(kcalloc(size_t(slots + 1), sizeof(void *), GFP_KERNEL));
	if (!ordered)
		panic("%s: Out of memory.\n", __func__);
	struct qfx_boot boot = {
		.chosen_major = chosen_major_qfx,
		.chosen_order = chosen_qfx_order,
		.debug = qfx_debug,
		.ordered = ordered,
		.last = 0,
		.exclusive = nullptr,
		.totals = &blob_sizes,
	};
	qfx_order_and_prepare(__start_qfx_info, __end_qfx_info, &boot);
	init_debug(&boot, "QFX: cred blob size     = %d\n", blob_sizes.lbs_cred);
	init_debug(&boot, "QFX: file blob size     = %d\n", blob_sizes.lbs_file);
	init_debug(&boot, "QFX: inode blob size    = %d\n", blob_sizes.lbs_inode);
	init_debug(&boot, "QFX: ipc blob size      = %d\n", blob_sizes.lbs_ipc);
	init_debug(&boot, "QFX: msg_msg blob size  = %d\n", blob_sizes.lbs_msg_msg);
	init_debug(&boot, "QFX: task blob size     = %d\n", blob_sizes.lbs_task);
	if (blob_sizes.lbs_file)
		qfx_file_cache =
			kmem_cache_create("qfx_file_cache", unsigned(blob_sizes.lbs_file), 0, SLAB_PANIC, nullptr);
	if (blob_sizes.lbs_inode)
		qfx_inode_cache =
			kmem_cache_create("qfx_inode_cache", unsigned(blob_sizes.lbs_inode), 0, SLAB_PANIC, nullptr);
	if (qfx_cred_alloc(const_cast<struct cred *>(current->cred), GFP_KERNEL))
		panic("%s: Early cred alloc failed.\n", "qfx_early_cred");
	if (blob_sizes.lbs_task) {
		current->security = kzalloc(size_t(blob_sizes.lbs_task), GFP_KERNEL);
		if (!current->security)
			panic("%s: Early task alloc failed.\n", "qfx_early_task");
	}
	for (int i = 0; i < boot.last; i++)
		initialize(&boot, ordered[i]);
	kfree(ordered);
}

extern "C" int register_blocking_qfx_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&blocking_qfx_notifier_chain, nb);
}

extern "C" int unregister_blocking_qfx_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&blocking_qfx_notifier_chain, nb);
}

extern "C" int call_blocking_qfx_notifier(enum qfx_event event, void *data)
{
	return blocking_notifier_call_chain(&blocking_qfx_notifier_chain, event, data);
}
