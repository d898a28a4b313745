// AppArmor's task contexts: the label in each credential, the transition
// state of each task, the critical sections through which hooks reach the
// current label (moving to the newest version of a replaced one), the
// pool of path work buffers and the secid map.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/list.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>

#include "context.h"
#include "policy.h"
#include "policy_ns.h"

extern "C" {
constinit unsigned int aa_g_path_max;
constinit struct qfx_blob_sizes apparmor_blob_sizes;
constinit struct ratelimit_state aa_ratelimit;
}

// Set before the parameters or the framework look at them, without
// initialised data.
BSS_INIT_FIELD(aa_g_path_max, aa_g_path_max, 8192);
BSS_INIT_FIELD(aa_blob_cred, apparmor_blob_sizes.lbs_cred, sizeof(struct aa_label *));
BSS_INIT_FIELD(aa_blob_file, apparmor_blob_sizes.lbs_file, sizeof(struct aa_file_ctx));
BSS_INIT_FIELD(aa_ratelimit_interval, aa_ratelimit.interval, DEFAULT_RATELIMIT_INTERVAL);
BSS_INIT_FIELD(aa_ratelimit_burst, aa_ratelimit.burst, DEFAULT_RATELIMIT_BURST);
BSS_INIT_FIELD(aa_blob_task, apparmor_blob_sizes.lbs_task, sizeof(struct aa_task_ctx));

namespace {

// Pooled buffers are linked through their first bytes.
struct aa_buffer {
	struct list_head list;
};

constinit struct list_head aa_global_buffers;
DEFINE_SPINLOCK(aa_buffers_lock);
constinit int buffer_count;
constinit int reserve_count;

constinit struct idr aa_secids = {};
DEFINE_SPINLOCK(aa_secids_lock);

// The blobs hold AppArmor's parts only once the framework sized them with
// AppArmor in them; until then (or with AppArmor off) every task counts as
// the root namespace's unconfined.
constinit bool blobs_ready;

bool have_blobs()
{
	return blobs_ready;
}

} // namespace

BSS_INIT_LIST_HEAD(aa_global_buffers, &aa_global_buffers);
BSS_INIT_WORD(aa_reserve_count, reinterpret_cast<unsigned long *>(&reserve_count), 2);

extern "C" __cold void aa_contexts_ready(bool ready)
{
	blobs_ready = ready;
}

extern "C" struct aa_label **aa_cred_label_slot(const struct cred *cred)
{
	if (!have_blobs() || !cred || !cred->security)
		return nullptr;
	return reinterpret_cast<struct aa_label **>(static_cast<char *>(cred->security) + apparmor_blob_sizes.lbs_cred);
}

extern "C" struct aa_task_ctx *aa_task_ctx_of(struct task_struct *task)
{
	if (!have_blobs() || !task || !task->security)
		return nullptr;
	return reinterpret_cast<struct aa_task_ctx *>(static_cast<char *>(task->security) +
						      apparmor_blob_sizes.lbs_task);
}

extern "C" struct aa_file_ctx *aa_file_ctx_of(struct file *file)
{
	if (!have_blobs() || !file || !file->f_security)
		return nullptr;
	return reinterpret_cast<struct aa_file_ctx *>(static_cast<char *>(file->f_security) +
						      apparmor_blob_sizes.lbs_file);
}

namespace {

struct aa_label *cred_label(const struct cred *cred)
{
	struct aa_label **slot = aa_cred_label_slot(cred);
	if (slot && *slot)
		return *slot;
	return root_ns ? &root_ns->unconfined->label : nullptr;
}

} // namespace

extern "C" struct aa_label *aa_current_raw_label(void)
{
	return cred_label(current_cred());
}

extern "C" struct aa_label *__begin_current_label_crit_section(void)
{
	struct aa_label *label = aa_current_raw_label();
	if (label && (label->flags & FLAG_STALE))
		return aa_get_newest_label(label);
	return label;
}

extern "C" struct aa_label *begin_current_label_crit_section(void)
{
	cond_resched();
	struct aa_label *label = aa_current_raw_label();
	if (label && (label->flags & FLAG_STALE)) {
		label = aa_get_newest_label(label);
		// Moved: the credential now holds the newest version.
		if (aa_replace_current_label(label) == 0)
			aa_put_label(label);
		return label;
	}
	return label;
}

extern "C" void end_current_label_crit_section(struct aa_label *label)
{
	if (label != aa_current_raw_label())
		aa_put_label(label);
}

extern "C" struct aa_label *aa_get_current_label(void)
{
	return aa_get_newest_label(aa_current_raw_label());
}

extern "C" u32 aa_task_secid(struct task_struct *task)
{
	// Every audited call's record asks: no reference for a label that is
	// current, whose secid goes only when it does.
	rcu_read_lock();
	struct aa_label *l = cred_label(task->real_cred);
	bool stale = l && (l->flags & FLAG_STALE);
	u32 secid = l && !stale ? l->secid : 0;
	rcu_read_unlock();
	if (stale) {
		l = aa_get_task_label(task);
		secid = l->secid;
		aa_put_label(l);
	}
	return secid;
}

extern "C" struct aa_label *aa_get_task_label(struct task_struct *task)
{
	rcu_read_lock();
	struct aa_label *l = aa_get_newest_label(cred_label(task->real_cred));
	rcu_read_unlock();
	return l;
}

extern "C" struct aa_label *aa_get_newest_cred_label(const struct cred *cred)
{
	return aa_get_newest_label(cred_label(cred));
}

extern "C" struct aa_ns *aa_get_current_ns(void)
{
	struct aa_label *label = __begin_current_label_crit_section();
	struct aa_ns *ns = label ? aa_get_ns(labels_ns(label)) : nullptr;
	end_current_label_crit_section(label);
	return ns;
}

extern "C" void aa_clear_task_ctx_trans(struct aa_task_ctx *ctx)
{
	aa_put_label(ctx->previous);
	aa_put_label(ctx->onexec);
	ctx->previous = nullptr;
	ctx->onexec = nullptr;
	ctx->token = 0;
}

extern "C" int aa_replace_current_label(struct aa_label *label)
{
	struct aa_label *old = aa_current_raw_label();
	if (old == label)
		return 0;
	if (current_cred() != current->real_cred)
		return -EBUSY;
	struct cred *nw = prepare_creds();
	if (!nw)
		return -ENOMEM;
	struct aa_label **slot = aa_cred_label_slot(nw);
	struct aa_task_ctx *ctx = aa_task_ctx_of(current);
	if (!slot || !ctx) {
		abort_creds(nw);
		return -EINVAL;
	}
	if (ctx->nnp && (ctx->nnp->flags & FLAG_STALE)) {
		struct aa_label *tmp = ctx->nnp;
		ctx->nnp = aa_get_newest_label(tmp);
		aa_put_label(tmp);
	}
	if ((label->flags & FLAG_UNCONFINED) || !old || labels_ns(label) != labels_ns(old))
		aa_clear_task_ctx_trans(ctx);
	aa_get_label(label);
	aa_put_label(*slot);
	*slot = label;
	commit_creds(nw);
	return 0;
}

extern "C" int aa_set_current_onexec(struct aa_label *label, bool stack)
{
	struct aa_task_ctx *ctx = aa_task_ctx_of(current);
	if (!ctx)
		return -EINVAL;
	aa_get_label(label);
	aa_put_label(ctx->onexec);
	ctx->onexec = label;
	ctx->token = stack ? 1 : 0;
	return 0;
}

extern "C" int aa_set_current_hat(struct aa_label *label, u64 token)
{
	struct aa_task_ctx *ctx = aa_task_ctx_of(current);
	struct cred *nw = prepare_creds();
	if (!nw)
		return -ENOMEM;
	struct aa_label **slot = aa_cred_label_slot(nw);
	if (!slot || !ctx) {
		abort_creds(nw);
		return -EINVAL;
	}
	if (!ctx->previous) {
		// Entering a hat: remember where to return to.
		ctx->previous = *slot;
		*slot = nullptr;
		ctx->token = token;
	} else if (ctx->token == token) {
		aa_put_label(*slot);
		*slot = nullptr;
	} else {
		abort_creds(nw);
		return -EACCES;
	}
	*slot = aa_get_newest_label(label);
	aa_put_label(ctx->onexec);
	ctx->onexec = nullptr;
	commit_creds(nw);
	return 0;
}

extern "C" int aa_restore_previous_label(u64 token)
{
	struct aa_task_ctx *ctx = aa_task_ctx_of(current);
	if (!ctx)
		return -EINVAL;
	if (ctx->token != token)
		return -EACCES;
	if (!ctx->previous)
		return 0;
	struct cred *nw = prepare_creds();
	if (!nw)
		return -ENOMEM;
	struct aa_label **slot = aa_cred_label_slot(nw);
	if (!slot) {
		abort_creds(nw);
		return -EINVAL;
	}
	aa_put_label(*slot);
	*slot = aa_get_newest_label(ctx->previous);
	aa_clear_task_ctx_trans(ctx);
	commit_creds(nw);
	return 0;
}

extern "C" __cold int aa_alloc_buffers(void)
{
	unsigned int size = aa_g_path_max < 8 ? 8 : aa_g_path_max;
	for (int i = 0; i < 2 + reserve_count; i++) {
		auto *b =
			static_cast<struct aa_buffer *>(kmalloc(size, GFP_KERNEL | __GFP_RETRY_MAYFAIL | __GFP_NOWARN));
		if (!b) {
			aa_free_buffers();
			return -ENOMEM;
		}
		ovrin::spin_lock_guard lock(aa_buffers_lock);
		list_add(&b->list, &aa_global_buffers);
		buffer_count++;
	}
	return 0;
}

extern "C" __cold void aa_free_buffers(void)
{
	ovrin::spin_lock_guard lock(aa_buffers_lock);
	while (!list_empty(&aa_global_buffers)) {
		struct aa_buffer *b = list_first_entry(&aa_global_buffers, struct aa_buffer, list);
		list_del(&b->list);
		buffer_count--;
		kfree(b);
	}
}

extern "C" char *aa_get_buffer(bool in_atomic)
{
	gfp_t flags = GFP_KERNEL | __GFP_RETRY_MAYFAIL | __GFP_NOWARN;
	bool try_again = true;
	for (;;) {
		{
			ovrin::spin_lock_guard lock(aa_buffers_lock);
			if (buffer_count > reserve_count || (in_atomic && !list_empty(&aa_global_buffers))) {
				struct aa_buffer *b = list_first_entry(&aa_global_buffers, struct aa_buffer, list);
				list_del(&b->list);
				buffer_count--;
				return reinterpret_cast<char *>(b);
			}
			if (in_atomic) {
				// Keep one more for callers that cannot wait, from now on.
				reserve_count++;
				flags = GFP_ATOMIC | __GFP_NOWARN;
			}
		}
		if (!in_atomic)
			cond_resched();
		char *buf = static_cast<char *>(kmalloc(aa_g_path_max, flags));
		if (buf)
			return buf;
		if (!try_again) {
			pr_warn_once("AppArmor: Failed to allocate a memory buffer.\n");
			return nullptr;
		}
		try_again = false;
	}
}

extern "C" void aa_put_buffer(char *buf)
{
	if (!buf)
		return;
	auto *b = reinterpret_cast<struct aa_buffer *>(buf);
	ovrin::spin_lock_guard lock(aa_buffers_lock);
	list_add(&b->list, &aa_global_buffers);
	buffer_count++;
}

extern "C" __cold void aa_secids_init(void)
{
	idr_init_base(&aa_secids, 2);
}

extern "C" int aa_alloc_secid(struct aa_label *label, gfp_t)
{
	int ret;
	{
		ovrin::spin_lock_irqsave_guard lock(aa_secids_lock);
		ret = idr_alloc(&aa_secids, label, 2, 0, GFP_ATOMIC);
	}
	if (ret < 0) {
		label->secid = 0;
		return ret;
	}
	label->secid = u32(ret);
	return 0;
}

extern "C" void aa_free_secid(u32 secid)
{
	ovrin::spin_lock_irqsave_guard lock(aa_secids_lock);
	idr_remove(&aa_secids, secid);
}

extern "C" void aa_secid_update(u32 secid, struct aa_label *label)
{
	ovrin::spin_lock_irqsave_guard lock(aa_secids_lock);
	idr_replace(&aa_secids, label, secid);
}

extern "C" struct aa_label *aa_secid_to_label(u32 secid)
{
	return static_cast<struct aa_label *>(idr_find(&aa_secids, secid));
}
