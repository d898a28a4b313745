// Power-management quality of service: constraints as ordered request
// lists, flag sets, the system-wide CPU latency limit with its device
// /dev/cpu_dma_latency, and the frequency limits of CPU-frequency policies.
// One interrupt-disabling lock guards every list and value, so requests
// may change from any context; notifier chains are called after it is
// dropped and may sleep.
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/libfs.h>
#include <ovrin/miscdevice.h>
#include <ovrin/pm_qos.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/trace_power.h>
#include <ovrin/uaccess.h>

DEFINE_TRACEPOINT_ITER(pm_qos_add_request, (s32 value), (value))
DEFINE_TRACEPOINT_ITER(pm_qos_update_request, (s32 value), (value))
DEFINE_TRACEPOINT_ITER(pm_qos_remove_request, (s32 value), (value))
DEFINE_TRACEPOINT_ITER(pm_qos_update_target, (int action, int prev_value, int curr_value),
		       (action, prev_value, curr_value))
DEFINE_TRACEPOINT_ITER(pm_qos_update_flags, (int action, int prev_value, int curr_value),
		       (action, prev_value, curr_value))
DEFINE_TRACEPOINT(pm_qos_add_request);
DEFINE_TRACEPOINT(pm_qos_update_request);
DEFINE_TRACEPOINT(pm_qos_remove_request);
DEFINE_TRACEPOINT(pm_qos_update_target);
DEFINE_TRACEPOINT(pm_qos_update_flags);

namespace {

constinit DEFINE_SPINLOCK(pm_qos_lock);

// The system-wide latency limit: read by the idle governors on every idle
// entry, so it holds its default from the first instruction on.
constinit struct pm_qos_constraints cpu_latency_constraints = {
	.list = PLIST_HEAD_INIT(cpu_latency_constraints.list),
	.target_value = PM_QOS_CPU_LATENCY_DEFAULT_VALUE,
	.default_value = PM_QOS_CPU_LATENCY_DEFAULT_VALUE,
	.no_constraint_value = PM_QOS_CPU_LATENCY_DEFAULT_VALUE,
	.type = PM_QOS_MIN,
	.notifiers = nullptr,
};

s32 pm_qos_get_value(struct pm_qos_constraints *c)
{
	if (plist_head_empty(&c->list))
		return c->no_constraint_value;
	switch (c->type) {
	case PM_QOS_MIN:
		return plist_first(&c->list)->prio;
	case PM_QOS_MAX:
		return plist_last(&c->list)->prio;
	default:
		WARN(1, "Unknown PM QoS type in %s\n", "pm_qos_get_value");
		return -1;
	}
}

s32 flags_of(struct pm_qos_flags *pqf)
{
	s32 flags = 0;
	struct pm_qos_flags_request *req;
	list_for_each_entry(req, &pqf->list, node)
		flags |= req->flags;
	return flags;
}

bool freq_qos_active(const struct freq_qos_request *req)
{
	return !IS_ERR_OR_NULL(req->qos);
}

int freq_qos_apply(struct freq_qos_request *req, enum pm_qos_req_action action, s32 value)
{
	switch (req->type) {
	case FREQ_QOS_MIN:
		return pm_qos_update_target(&req->qos->min_freq, &req->pnode, action, value);
	case FREQ_QOS_MAX:
		return pm_qos_update_target(&req->qos->max_freq, &req->pnode, action, value);
	default:
		return -EINVAL;
	}
}

struct blocking_notifier_head *freq_qos_chain(struct freq_constraints *qos, enum freq_qos_req_type type)
{
	switch (type) {
	case FREQ_QOS_MIN:
		return &qos->min_freq_notifiers;
	case FREQ_QOS_MAX:
		return &qos->max_freq_notifiers;
	default:
		WARN_ON(1);
		return nullptr;
	}
}

// /dev/cpu_dma_latency: every open file is one latency request, dropped
// when the file is closed.

int cpu_latency_qos_open(struct inode *, struct file *filp)
{
	auto *req = static_cast<struct pm_qos_request *>(kzalloc(sizeof(struct pm_qos_request), GFP_KERNEL));
	if (!req)
		return -ENOMEM;
	cpu_latency_qos_add_request(req, -1);
	filp->private_data = req;
	return 0;
}

int cpu_latency_qos_release(struct inode *, struct file *filp)
{
	auto *req = static_cast<struct pm_qos_request *>(filp->private_data);
	filp->private_data = nullptr;
	cpu_latency_qos_remove_request(req);
	kfree(req);
	return 0;
}

__cold ssize_t cpu_latency_qos_read(struct file *filp, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	auto *req = static_cast<struct pm_qos_request *>(filp->private_data);
	if (!req || !cpu_latency_qos_request_active(req))
		return -EINVAL;
	s32 value;
	{
		ovrin::spin_lock_irqsave_guard guard(pm_qos_lock);
		value = pm_qos_get_value(&cpu_latency_constraints);
	}
	return simple_read_from_buffer(buf.cast<void>(), count, ppos, &value, sizeof(value));
}

// Four bytes are a binary value in the processor's order; anything else is
// text holding a hexadecimal number.
ssize_t cpu_latency_qos_write(struct file *filp, user_ptr<const char> buf, size_t count, loff_t *)
{
	s32 value;
	if (count == sizeof(s32)) {
		if (copy_from_user(&value, buf.cast<const void>(), sizeof(s32)))
			return -EFAULT;
	} else {
		int ret = kstrtoint_from_user(buf, count, 16, &value);
		if (ret)
			return ret;
	}
	cpu_latency_qos_update_request(static_cast<struct pm_qos_request *>(filp->private_data), value);
	return ssize_t(count);
}

const struct file_operations cpu_latency_qos_fops = {
	.llseek = noop_llseek,
	.read = cpu_latency_qos_read,
	.write = cpu_latency_qos_write,
	.open = cpu_latency_qos_open,
	.release = cpu_latency_qos_release,
};

// Filled in at registration: the image's initialised data stays small.
struct miscdevice cpu_latency_qos_miscdev;

} // namespace

extern "C" {

s32 pm_qos_read_value(struct pm_qos_constraints *c)
{
	return READ_ONCE(c->target_value);
}

int pm_qos_update_target(struct pm_qos_constraints *c, struct plist_node *node, enum pm_qos_req_action action,
			 int value)
{
	s32 prev_value, curr_value;
	{
		ovrin::spin_lock_irqsave_guard guard(pm_qos_lock);
		prev_value = pm_qos_get_value(c);
		s32 new_value = value == -1 ? c->default_value : value;
		switch (action) {
		case PM_QOS_REMOVE_REQ:
			plist_del(node, &c->list);
			break;
		case PM_QOS_UPDATE_REQ:
			// The node moves to its new place in the order.
			plist_del(node, &c->list);
			[[fallthrough]];
		case PM_QOS_ADD_REQ:
			plist_node_init(node, new_value);
			plist_add(node, &c->list);
			break;
		default:
			break;
		}
		curr_value = pm_qos_get_value(c);
		WRITE_ONCE(c->target_value, curr_value);
	}
	trace_pm_qos_update_target(action, prev_value, curr_value);
	if (prev_value == curr_value)
		return 0;
	if (c->notifiers)
		blocking_notifier_call_chain(c->notifiers, (unsigned long)curr_value, nullptr);
	return 1;
}

bool pm_qos_update_flags(struct pm_qos_flags *pqf, struct pm_qos_flags_request *req, enum pm_qos_req_action action,
			 s32 val)
{
	s32 prev_value, curr_value;
	{
		ovrin::spin_lock_irqsave_guard guard(pm_qos_lock);
		prev_value = list_empty(&pqf->list) ? 0 : pqf->effective_flags;
		switch (action) {
		case PM_QOS_REMOVE_REQ:
			list_del(&req->node);
			pqf->effective_flags = flags_of(pqf);
			break;
		case PM_QOS_UPDATE_REQ:
			list_del(&req->node);
			pqf->effective_flags = flags_of(pqf);
			[[fallthrough]];
		case PM_QOS_ADD_REQ:
			req->flags = val;
			list_add_tail(&req->node, &pqf->list);
			pqf->effective_flags |= val;
			break;
		default:
			break;
		}
		curr_value = list_empty(&pqf->list) ? 0 : pqf->effective_flags;
	}
	trace_pm_qos_update_flags(action, prev_value, curr_value);
	return prev_value != curr_value;
}

s32 cpu_latency_qos_limit(void)
{
	return pm_qos_read_value(&cpu_latency_constraints);
}

bool cpu_latency_qos_request_active(struct pm_qos_request *req)
{
	return req->qos == &cpu_latency_constraints;
}

void cpu_latency_qos_add_request(struct pm_qos_request *req, s32 value)
{
	if (!req)
		return;
	if (cpu_latency_qos_request_active(req)) {
		WARN(1, KERN_ERR "%s called for already added request\n", "cpu_latency_qos_add_request");
		return;
	}
	trace_pm_qos_add_request(value);
	req->qos = &cpu_latency_constraints;
	pm_qos_update_target(req->qos, &req->node, PM_QOS_ADD_REQ, value);
}

void cpu_latency_qos_update_request(struct pm_qos_request *req, s32 new_value)
{
	if (!req)
		return;
	if (!cpu_latency_qos_request_active(req)) {
		WARN(1, KERN_ERR "%s called for unknown object\n", "cpu_latency_qos_update_request");
		return;
	}
	trace_pm_qos_update_request(new_value);
	if (new_value == req->node.prio)
		return;
	pm_qos_update_target(req->qos, &req->node, PM_QOS_UPDATE_REQ, new_value);
}

void cpu_latency_qos_remove_request(struct pm_qos_request *req)
{
	if (!req)
		return;
	if (!cpu_latency_qos_request_active(req)) {
		WARN(1, KERN_ERR "%s called for unknown object\n", "cpu_latency_qos_remove_request");
		return;
	}
	trace_pm_qos_remove_request(-1);
	pm_qos_update_target(req->qos, &req->node, PM_QOS_REMOVE_REQ, -1);
	memset(req, 0, sizeof(*req));
}

int cpu_latency_qos_init(void)
{
	cpu_latency_qos_miscdev.minor = MISC_DYNAMIC_MINOR;
	cpu_latency_qos_miscdev.name = "cpu_dma_latency";
	cpu_latency_qos_miscdev.fops = &cpu_latency_qos_fops;
	int ret = misc_register(&cpu_latency_qos_miscdev);
	if (ret < 0)
		pr_err("%s: %s setup failed\n", "cpu_latency_qos_init", "cpu_dma_latency");
	return ret;
}

void freq_constraints_init(struct freq_constraints *qos)
{
	BLOCKING_INIT_NOTIFIER_HEAD(&qos->min_freq_notifiers);
	BLOCKING_INIT_NOTIFIER_HEAD(&qos->max_freq_notifiers);
	struct pm_qos_constraints *c = &qos->min_freq;
	plist_head_init(&c->list);
	c->target_value = FREQ_QOS_MIN_DEFAULT_VALUE;
	c->default_value = FREQ_QOS_MIN_DEFAULT_VALUE;
	c->no_constraint_value = FREQ_QOS_MIN_DEFAULT_VALUE;
	c->type = PM_QOS_MAX;
	c->notifiers = &qos->min_freq_notifiers;
	c = &qos->max_freq;
	plist_head_init(&c->list);
	c->target_value = FREQ_QOS_MAX_DEFAULT_VALUE;
	c->default_value = FREQ_QOS_MAX_DEFAULT_VALUE;
	c->no_constraint_value = FREQ_QOS_MAX_DEFAULT_VALUE;
	c->type = PM_QOS_MIN;
	c->notifiers = &qos->max_freq_notifiers;
}

s32 freq_qos_read_value(struct freq_constraints *qos, enum freq_qos_req_type type)
{
	switch (type) {
	case FREQ_QOS_MIN:
		return IS_ERR_OR_NULL(qos) ? FREQ_QOS_MIN_DEFAULT_VALUE : pm_qos_read_value(&qos->min_freq);
	case FREQ_QOS_MAX:
		return IS_ERR_OR_NULL(qos) ? FREQ_QOS_MAX_DEFAULT_VALUE : pm_qos_read_value(&qos->max_freq);
	default:
		WARN_ON(1);
		return 0;
	}
}

int freq_qos_add_request(struct freq_constraints *qos, struct freq_qos_request *req, enum freq_qos_req_type type,
			 s32 value)
{
	if (IS_ERR_OR_NULL(qos) || !req)
		return -EINVAL;
	if (WARN(freq_qos_active(req), "%s() called for active request\n", "freq_qos_add_request"))
		return -EINVAL;
	req->qos = qos;
	req->type = type;
	int ret = freq_qos_apply(req, PM_QOS_ADD_REQ, value);
	if (ret < 0) {
		req->qos = nullptr;
		req->type = freq_qos_req_type(0);
	}
	return ret;
}

int freq_qos_update_request(struct freq_qos_request *req, s32 new_value)
{
	if (!req)
		return -EINVAL;
	if (WARN(!freq_qos_active(req), "%s() called for unknown object\n", "freq_qos_update_request"))
		return -EINVAL;
	if (req->pnode.prio == new_value)
		return 0;
	return freq_qos_apply(req, PM_QOS_UPDATE_REQ, new_value);
}

__cold int freq_qos_remove_request(struct freq_qos_request *req)
{
	if (!req)
		return -EINVAL;
	if (WARN(!freq_qos_active(req), "%s() called for unknown object\n", "freq_qos_remove_request"))
		return -EINVAL;
	int ret = freq_qos_apply(req, PM_QOS_REMOVE_REQ, -1);
	req->qos = nullptr;
	req->type = freq_qos_req_type(0);
	return ret;
}

int freq_qos_add_notifier(struct freq_constraints *qos, enum freq_qos_req_type type, struct notifier_block *notifier)
{
	if (IS_ERR_OR_NULL(qos) || !notifier)
		return -EINVAL;
	struct blocking_notifier_head *chain = freq_qos_chain(qos, type);
	return chain ? blocking_notifier_chain_register(chain, notifier) : -EINVAL;
}

__cold int freq_qos_remove_notifier(struct freq_constraints *qos, enum freq_qos_req_type type,
				    struct notifier_block *notifier)
{
	if (IS_ERR_OR_NULL(qos) || !notifier)
		return -EINVAL;
	struct blocking_notifier_head *chain = freq_qos_chain(qos, type);
	return chain ? blocking_notifier_chain_unregister(chain, notifier) : -EINVAL;
}

} // extern "C"

late_initcall(cpu_latency_qos_init);
