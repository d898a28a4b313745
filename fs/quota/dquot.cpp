// The disk-quota record cache: one record per owner and file system,
// hashed by both, found or made by dqget, released in batches by a
// delayed work item once its last reference went (written first when
// dirty), and kept clean on the free list for reuse until the shrinker
// takes it.  Also the generic record callbacks, writeback of dirty
// records, the format registry and the statistics under
// /proc/sys/fs/quota.
#include "dquot_internal.h"

#include <ovrin/bitops.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/export.h>
#include <ovrin/gfp.h>
#include <ovrin/init.h>
#include <ovrin/kmod.h>
#include <ovrin/module.h>
#include <ovrin/lock_held.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/shrinker.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/sysctl.h>
#include <ovrin/truncate.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>

using namespace quota;

constinit struct dqstats dqstats = {};
constinit spinlock_t dq_data_lock = {};
constinit spinlock_t dq_state_lock = {};
constinit int flag_print_warnings = 0;
constinit struct srcu_struct dquot_srcu = {};

namespace {

constexpr unsigned int DQ_HASH_BITS = 10;
constexpr unsigned int DQ_HASH_MASK = (1U << DQ_HASH_BITS) - 1;

constinit spinlock_t dq_list_lock = {};
constinit struct list_head inuse_list = {};
constinit struct list_head free_dquots = {};
constinit struct list_head releasing_dquots = {};
BSS_INIT_LIST_HEAD(inuse, &inuse_list);
BSS_INIT_LIST_HEAD(free, &free_dquots);
BSS_INIT_LIST_HEAD(releasing, &releasing_dquots);
constinit struct hlist_head *dquot_hash = nullptr;
constinit struct kmem_cache *dquot_cachep = nullptr;
constinit struct quota_format_type *quota_formats = nullptr;
constinit struct delayed_work quota_release_work = {};
constinit struct wait_queue_head dquot_ref_wq = {};
constinit struct shrinker dqcache_shrinker = {};
constinit struct ctl_table fs_dqstats_table[_DQST_DQSTAT_LAST + 2] = {};
constinit bool dquot_ready = false;

unsigned int hashfn(const struct super_block *sb, struct kqid qid)
{
	unsigned long h = ((reinterpret_cast<unsigned long>(sb) >> 5) ^ qid.id) * (MAXQUOTAS - qid.type);
	return (h + (h >> DQ_HASH_BITS)) & DQ_HASH_MASK;
}

struct dquot *find_dquot(unsigned int hashent, struct super_block *sb, struct kqid qid)
{
	lock_held(&dq_list_lock);
	for (struct hlist_node *n = dquot_hash[hashent].first; n; n = n->next) {
		struct dquot *dquot = hlist_entry(n, struct dquot, dq_hash);
		if (dquot->dq_sb == sb && qid_eq(dquot->dq_id, qid))
			return dquot;
	}
	return nullptr;
}

// Off the free or the releasing list.
void remove_free_dquot(struct dquot *dquot)
{
	lock_held(&dq_list_lock);
	if (list_empty(&dquot->dq_free))
		return;
	list_del_init(&dquot->dq_free);
	if (!test_and_clear_bit(DQ_FLAG_RELEASING, &dquot->dq_flags))
		dqstats_dec(DQST_FREE_DQUOTS);
}

void do_destroy_dquot(struct dquot *dquot)
{
	dquot->dq_sb->dq_op->destroy_dquot(dquot);
}

struct dquot *get_empty_dquot(struct super_block *sb, int type)
{
	struct dquot *dquot = sb->dq_op->alloc_dquot(sb, type);
	if (!dquot)
		return nullptr;
	mutex_init(&dquot->dq_lock);
	INIT_HLIST_NODE(&dquot->dq_hash);
	INIT_LIST_HEAD(&dquot->dq_inuse);
	INIT_LIST_HEAD(&dquot->dq_free);
	INIT_LIST_HEAD(&dquot->dq_dirty);
	spin_lock_init(&dquot->dq_dqb_lock);
	dquot->dq_sb = sb;
	dquot->dq_id = kqid{0xffffffffU, type};
	atomic_set(&dquot->dq_count, 1);
	return dquot;
}

// The record of the owner with a new reference, *empty used for it when
// there is none yet; null when one must be allocated first; -ESRCH when
// the type went off.
struct dquot *lookup_or_insert(struct super_block *sb, struct kqid qid, struct dquot **empty)
{
	unsigned int hashent = hashfn(sb, qid);
	ovrin::spin_lock_guard lock(dq_list_lock);
	{
		ovrin::spin_lock_guard state(dq_state_lock);
		if (!sb_has_quota_active(sb, qid.type))
			return static_cast<struct dquot *>(ERR_PTR(-ESRCH));
	}
	struct dquot *dquot = find_dquot(hashent, sb, qid);
	if (dquot) {
		if (!atomic_read(&dquot->dq_count))
			remove_free_dquot(dquot);
		atomic_inc(&dquot->dq_count);
		dqstats_inc(DQST_CACHE_HITS);
		dqstats_inc(DQST_LOOKUPS);
		return dquot;
	}
	if (!*empty)
		return nullptr;
	dquot = *empty;
	*empty = nullptr;
	dquot->dq_id = qid;
	list_add_tail(&dquot->dq_inuse, &inuse_list);
	dqstats_inc(DQST_ALLOC_DQUOTS);
	hlist_add_head(&dquot->dq_hash, &dquot_hash[hashent]);
	dqstats_inc(DQST_LOOKUPS);
	return dquot;
}

// Writes the record, reporting a failure; the record is clean afterwards
// either way, so that a bad quota file is not retried for ever.
int dquot_write_dquot(struct dquot *dquot)
{
	int ret = dquot->dq_sb->dq_op->write_dquot(dquot);
	if (ret < 0) {
		quota_error(dquot->dq_sb, "Can't write quota structure (error %d). Quota may get out of sync!", ret);
		clear_bit(DQ_FLAG_DIRTY, &dquot->dq_flags);
		ovrin::spin_lock_guard lock(dq_list_lock);
		list_del_init(&dquot->dq_dirty);
	}
	return ret;
}

// Whether the record was dirty; takes it off its dirty list.
bool clear_dquot_dirty(struct dquot *dquot)
{
	if (sb_dqopt(dquot->dq_sb)->flags & DQUOT_FLAG_NOLIST_DIRTY)
		return test_and_clear_bit(DQ_FLAG_DIRTY, &dquot->dq_flags);
	ovrin::spin_lock_guard lock(dq_list_lock);
	if (!test_and_clear_bit(DQ_FLAG_DIRTY, &dquot->dq_flags))
		return false;
	list_del_init(&dquot->dq_dirty);
	return true;
}

bool info_dirty(const struct mem_dqinfo *info)
{
	return test_bit(DQF_INFO_DIRTY_B, &info->dqi_flags);
}

void quota_release_workfn(struct work_struct *)
{
	struct list_head rls_head;
	INIT_LIST_HEAD(&rls_head);
	spin_lock(&dq_list_lock);
	list_splice_init(&releasing_dquots, &rls_head);
	spin_unlock(&dq_list_lock);
	// No inode can still see a record of the batch after this.
	synchronize_srcu(&dquot_srcu);
	for (;;) {
		spin_lock(&dq_list_lock);
		if (list_empty(&rls_head)) {
			spin_unlock(&dq_list_lock);
			return;
		}
		struct dquot *dquot = list_first_entry(&rls_head, struct dquot, dq_free);
		WARN_ON_ONCE(atomic_read(&dquot->dq_count));
		if (dquot_dirty(dquot)) {
			spin_unlock(&dq_list_lock);
			dquot_write_dquot(dquot);
			continue;
		}
		if (dquot_active(dquot)) {
			spin_unlock(&dq_list_lock);
			dquot->dq_sb->dq_op->release_dquot(dquot);
			continue;
		}
		remove_free_dquot(dquot);
		list_add_tail(&dquot->dq_free, &free_dquots);
		dqstats_inc(DQST_FREE_DQUOTS);
		spin_unlock(&dq_list_lock);
	}
}

unsigned long dqcache_shrink_count(struct shrinker *, struct shrink_control *)
{
	long n = dqstats.counter[DQST_FREE_DQUOTS];
	unsigned long count = n > 0 ? static_cast<unsigned long>(n) : 0;
	unsigned long pressure = static_cast<unsigned long>(sysctl_vfs_cache_pressure);
	return (count / 100) * pressure + (count % 100) * pressure / 100;
}

unsigned long dqcache_shrink_scan(struct shrinker *, struct shrink_control *sc)
{
	unsigned long freed = 0;
	ovrin::spin_lock_guard lock(dq_list_lock);
	while (!list_empty(&free_dquots) && sc->nr_to_scan) {
		struct dquot *dquot = list_first_entry(&free_dquots, struct dquot, dq_free);
		hlist_del_init(&dquot->dq_hash);
		remove_free_dquot(dquot);
		dqstats_dec(DQST_ALLOC_DQUOTS);
		list_del_init(&dquot->dq_inuse);
		do_destroy_dquot(dquot);
		sc->nr_to_scan--;
		freed++;
	}
	return freed;
}

int do_proc_dqstats(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	unsigned int which = static_cast<unsigned int>(static_cast<unsigned long *>(table->data) - dqstats.stat);
	long value = dqstats.counter[which];
	if ((which == DQST_ALLOC_DQUOTS || which == DQST_FREE_DQUOTS) && value < 0)
		value = 0;
	dqstats.stat[which] = static_cast<unsigned long>(value);
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

constexpr const char *dqstats_names[_DQST_DQSTAT_LAST] = {
	"lookups", "drops", "reads", "writes", "cache_hits", "allocated_dquots", "free_dquots", "syncs",
};

} // namespace

extern "C" void dquot_flush_release(void)
{
	if (dquot_ready)
		flush_delayed_work(&quota_release_work);
}

extern "C" struct dquot *dqget(struct super_block *sb, struct kqid qid)
{
	if (qid.type < 0 || qid.type >= MAXQUOTAS || !qid_has_mapping(sb->s_user_ns, qid))
		return static_cast<struct dquot *>(ERR_PTR(-EINVAL));
	if (!sb_has_quota_active(sb, qid.type))
		return static_cast<struct dquot *>(ERR_PTR(-ESRCH));
	struct dquot *empty = nullptr, *dquot;
	while (!(dquot = lookup_or_insert(sb, qid, &empty))) {
		empty = get_empty_dquot(sb, qid.type);
		if (!empty)
			schedule();
	}
	if (empty)
		do_destroy_dquot(empty);
	if (IS_ERR(dquot))
		return dquot;
	// A release of the record in progress finishes first.
	mutex_lock(&dquot->dq_lock);
	mutex_unlock(&dquot->dq_lock);
	if (!dquot_active(dquot)) {
		int err = sb->dq_op->acquire_dquot(dquot);
		if (err < 0) {
			dqput(dquot);
			return static_cast<struct dquot *>(ERR_PTR(err));
		}
	}
	WARN_ON_ONCE(hlist_unhashed(&dquot->dq_hash));
	return dquot;
}
EXPORT_SYMBOL(dqget);

extern "C" void dqput(struct dquot *dquot)
{
	if (!dquot)
		return;
	dqstats_inc(DQST_DROPS);
	{
		ovrin::spin_lock_guard lock(dq_list_lock);
		if (atomic_read(&dquot->dq_count) > 1) {
			atomic_dec(&dquot->dq_count);
			// Quota-off waits for the last other user.
			if (!sb_has_quota_active(dquot->dq_sb, dquot->dq_id.type) && atomic_read(&dquot->dq_count) == 1)
				wake_up(&dquot_ref_wq);
			return;
		}
		WARN_ON_ONCE(!list_empty(&dquot->dq_free));
		list_add_tail(&dquot->dq_free, &releasing_dquots);
		set_bit(DQ_FLAG_RELEASING, &dquot->dq_flags);
		atomic_dec(&dquot->dq_count);
	}
	queue_delayed_work(system_unbound_wq, &quota_release_work, 1);
}
EXPORT_SYMBOL(dqput);

extern "C" struct dquot *dquot_alloc(struct super_block *sb, int type)
{
	return static_cast<struct dquot *>(kmem_cache_zalloc(dquot_cachep, GFP_NOFS));
}
EXPORT_SYMBOL(dquot_alloc);

extern "C" void dquot_destroy(struct dquot *dquot)
{
	kmem_cache_free(dquot_cachep, dquot);
}
EXPORT_SYMBOL(dquot_destroy);

extern "C" int dquot_acquire(struct dquot *dquot)
{
	struct quota_info *dqopt = sb_dqopt(dquot->dq_sb);
	int type = dquot->dq_id.type;
	ovrin::mutex_guard guard(dquot->dq_lock);
	if (!test_bit(DQ_FLAG_READ, &dquot->dq_flags)) {
		int ret = dqopt->ops[type]->read_dqblk(dquot);
		if (ret < 0)
			return ret;
		dqstats_inc(DQST_READS);
	}
	set_bit(DQ_FLAG_READ, &dquot->dq_flags);
	if (!dquot_active(dquot) && !dquot->dq_off) {
		int ret = dqopt->ops[type]->commit_dqblk(dquot);
		if (info_dirty(&dqopt->info[type])) {
			int ret2 = dqopt->ops[type]->write_file_info(dquot->dq_sb, type);
			if (ret >= 0)
				ret = ret2;
		}
		if (ret < 0)
			return ret;
	}
	set_bit(DQ_FLAG_ACTIVE, &dquot->dq_flags);
	return 0;
}
EXPORT_SYMBOL(dquot_acquire);

extern "C" int dquot_commit(struct dquot *dquot)
{
	ovrin::mutex_guard guard(dquot->dq_lock);
	if (!clear_dquot_dirty(dquot))
		return 0;
	if (!dquot_active(dquot))
		return -EIO;
	dqstats_inc(DQST_WRITES);
	return sb_dqopt(dquot->dq_sb)->ops[dquot->dq_id.type]->commit_dqblk(dquot);
}
EXPORT_SYMBOL(dquot_commit);

extern "C" int dquot_release(struct dquot *dquot)
{
	struct quota_info *dqopt = sb_dqopt(dquot->dq_sb);
	int type = dquot->dq_id.type, ret = 0;
	ovrin::mutex_guard guard(dquot->dq_lock);
	// Dirtied or referenced again meanwhile: the record stays.
	if (dquot_dirty(dquot) || atomic_read(&dquot->dq_count))
		return 0;
	if (dqopt->ops[type]->release_dqblk) {
		ret = dqopt->ops[type]->release_dqblk(dquot);
		if (info_dirty(&dqopt->info[type])) {
			int ret2 = dqopt->ops[type]->write_file_info(dquot->dq_sb, type);
			if (ret >= 0)
				ret = ret2;
		}
	}
	// Inactive even when the format failed: the release work would
	// otherwise retry the record for ever.  It is read again on next use.
	clear_bit(DQ_FLAG_ACTIVE, &dquot->dq_flags);
	return ret < 0 ? ret : 0;
}
EXPORT_SYMBOL(dquot_release);

extern "C" int dquot_mark_dquot_dirty(struct dquot *dquot)
{
	if (!dquot_active(dquot))
		return 0;
	if (sb_dqopt(dquot->dq_sb)->flags & DQUOT_FLAG_NOLIST_DIRTY)
		return test_and_set_bit(DQ_FLAG_DIRTY, &dquot->dq_flags);
	if (dquot_dirty(dquot))
		return 1;
	ovrin::spin_lock_guard lock(dq_list_lock);
	if (!test_and_set_bit(DQ_FLAG_DIRTY, &dquot->dq_flags))
		list_add(&dquot->dq_dirty, &sb_dqopt(dquot->dq_sb)->info[dquot->dq_id.type].dqi_dirty_list);
	return 0;
}
EXPORT_SYMBOL(dquot_mark_dquot_dirty);

extern "C" int dquot_commit_info(struct super_block *sb, int type)
{
	return sb_dqopt(sb)->ops[type]->write_file_info(sb, type);
}
EXPORT_SYMBOL(dquot_commit_info);

extern "C" int dquot_get_next_id(struct super_block *sb, struct kqid *qid)
{
	struct quota_info *dqopt = sb_dqopt(sb);
	if (!sb_has_quota_active(sb, qid->type))
		return -ESRCH;
	if (!dqopt->ops[qid->type]->get_next_id)
		return -ENOSYS;
	return dqopt->ops[qid->type]->get_next_id(sb, qid);
}
EXPORT_SYMBOL(dquot_get_next_id);

extern "C" void mark_info_dirty(struct super_block *sb, int type)
{
	ovrin::spin_lock_guard lock(dq_data_lock);
	sb_dqopt(sb)->info[type].dqi_flags |= DQF_INFO_DIRTY;
}
EXPORT_SYMBOL(mark_info_dirty);

extern "C" int dquot_writeback_dquots(struct super_block *sb, int type)
{
	struct quota_info *dqopt = sb_dqopt(sb);
	int err = 0;
	WARN_ON_ONCE(!rwsem_is_locked(&sb->s_umount));
	dquot_flush_release();
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if ((type != -1 && cnt != type) || !sb_has_quota_active(sb, cnt))
			continue;
		struct list_head dirty;
		INIT_LIST_HEAD(&dirty);
		spin_lock(&dq_list_lock);
		list_splice_init(&dqopt->info[cnt].dqi_dirty_list, &dirty);
		while (!list_empty(&dirty)) {
			struct dquot *dquot = list_first_entry(&dirty, struct dquot, dq_dirty);
			WARN_ON(!dquot_active(dquot));
			if (test_bit(DQ_FLAG_RELEASING, &dquot->dq_flags)) {
				// The release work writes it; let it, then look again.
				spin_unlock(&dq_list_lock);
				dquot_flush_release();
				spin_lock(&dq_list_lock);
				continue;
			}
			WARN_ON_ONCE(!atomic_read(&dquot->dq_count));
			atomic_inc(&dquot->dq_count);
			spin_unlock(&dq_list_lock);
			int ret = dquot_write_dquot(dquot);
			if (ret < 0 && !err)
				err = ret;
			dqput(dquot);
			spin_lock(&dq_list_lock);
			// Written records left the private list; one still on it
			// stays dirty on its type's list.
			if (dirty.next == &dquot->dq_dirty)
				list_move(&dquot->dq_dirty, &dqopt->info[cnt].dqi_dirty_list);
		}
		spin_unlock(&dq_list_lock);
	}
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++)
		if ((type == -1 || cnt == type) && sb_has_quota_active(sb, cnt) && info_dirty(&dqopt->info[cnt]))
			sb->dq_op->write_info(sb, cnt);
	dqstats_inc(DQST_SYNCS);
	return err;
}
EXPORT_SYMBOL(dquot_writeback_dquots);

extern "C" int dquot_quota_sync(struct super_block *sb, int type)
{
	struct quota_info *dqopt = sb_dqopt(sb);
	int ret = dquot_writeback_dquots(sb, type);
	if (ret)
		return ret;
	if (dqopt->flags & DQUOT_FLAG_SYS_FILE)
		return 0;
	if (sb->s_op->sync_fs) {
		ret = sb->s_op->sync_fs(sb, 1);
		if (ret)
			return ret;
	}
	if (sb->s_bdev) {
		ret = sync_blockdev(sb->s_bdev);
		if (ret)
			return ret;
	}
	// Programs reading the quota file see what was just written.
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if ((type != -1 && cnt != type) || !sb_has_quota_active(sb, cnt) || !dqopt->files[cnt])
			continue;
		inode_lock(dqopt->files[cnt]);
		truncate_inode_pages(&dqopt->files[cnt]->i_data, 0);
		inode_unlock(dqopt->files[cnt]);
	}
	return 0;
}
EXPORT_SYMBOL(dquot_quota_sync);

extern "C" int dquot_scan_active(struct super_block *sb, int (*fn)(struct dquot *dquot, unsigned long priv),
				 unsigned long priv)
{
	struct dquot *old = nullptr;
	int ret = 0;
	WARN_ON_ONCE(!rwsem_is_locked(&sb->s_umount));
	spin_lock(&dq_list_lock);
	struct dquot *dquot;
	list_for_each_entry(dquot, &inuse_list, dq_inuse) {
		if (!dquot_active(dquot) || dquot->dq_sb != sb)
			continue;
		if (!atomic_read(&dquot->dq_count))
			remove_free_dquot(dquot);
		atomic_inc(&dquot->dq_count);
		spin_unlock(&dq_list_lock);
		dqput(old);
		old = dquot;
		mutex_lock(&dquot->dq_lock);
		mutex_unlock(&dquot->dq_lock);
		if (dquot_active(dquot)) {
			ret = fn(dquot, priv);
			if (ret < 0) {
				dqput(old);
				return ret;
			}
		}
		spin_lock(&dq_list_lock);
	}
	spin_unlock(&dq_list_lock);
	dqput(old);
	return ret;
}
EXPORT_SYMBOL(dquot_scan_active);

extern "C" int register_quota_format(struct quota_format_type *fmt)
{
	ovrin::spin_lock_guard lock(dq_list_lock);
	fmt->qf_next = quota_formats;
	quota_formats = fmt;
	return 0;
}
EXPORT_SYMBOL(register_quota_format);

extern "C" void unregister_quota_format(struct quota_format_type *fmt)
{
	ovrin::spin_lock_guard lock(dq_list_lock);
	for (struct quota_format_type **p = &quota_formats; *p; p = &(*p)->qf_next) {
		if (*p == fmt) {
			*p = fmt->qf_next;
			return;
		}
	}
}
EXPORT_SYMBOL(unregister_quota_format);

namespace {

struct quota_module_name {
	int qm_fmt_id;
	const char *qm_mod_name;
};

constexpr struct quota_module_name module_names[] = {
	{QFMT_VFS_OLD, "quota_v1"},
	{QFMT_VFS_V0, "quota_v2"},
	{QFMT_VFS_V1, "quota_v2"},
	{0, nullptr},
};

struct quota_format_type *find_registered_format(int id)
{
	ovrin::spin_lock_guard lock(dq_list_lock);
	for (struct quota_format_type *f = quota_formats; f; f = f->qf_next)
		if (f->qf_fmt_id == id && try_module_get(f->qf_owner))
			return f;
	return nullptr;
}

} // namespace

extern "C" struct quota_format_type *find_quota_format(int id)
{
	struct quota_format_type *fmt = find_registered_format(id);
	if (fmt)
		return fmt;
	const struct quota_module_name *m = module_names;
	while (m->qm_fmt_id && m->qm_fmt_id != id)
		m++;
	if (!m->qm_fmt_id || request_module("%s", m->qm_mod_name))
		return nullptr;
	return find_registered_format(id);
}

extern "C" void put_quota_format(struct quota_format_type *fmt)
{
	module_put(fmt->qf_owner);
}

extern "C" void invalidate_dquots(struct super_block *sb, int type)
{
	dquot_flush_release();
restart:
	spin_lock(&dq_list_lock);
	struct dquot *dquot, *tmp;
	list_for_each_entry_safe(dquot, tmp, &inuse_list, dq_inuse) {
		if (dquot->dq_sb != sb || dquot->dq_id.type != type)
			continue;
		if (atomic_read(&dquot->dq_count)) {
			// Wait until we hold the last reference.
			atomic_inc(&dquot->dq_count);
			spin_unlock(&dq_list_lock);
			wait_event(dquot_ref_wq, atomic_read(&dquot->dq_count) == 1);
			dqput(dquot);
			dquot_flush_release();
			goto restart;
		}
		if (test_bit(DQ_FLAG_RELEASING, &dquot->dq_flags)) {
			spin_unlock(&dq_list_lock);
			dquot_flush_release();
			goto restart;
		}
		hlist_del_init(&dquot->dq_hash);
		remove_free_dquot(dquot);
		list_del_init(&dquot->dq_inuse);
		dqstats_dec(DQST_ALLOC_DQUOTS);
		do_destroy_dquot(dquot);
	}
	spin_unlock(&dq_list_lock);
}

extern "C" void __quota_error(struct super_block *sb, const char *func, const char *fmt, ...)
{
	if (!printk_ratelimit())
		return;
	va_list args;
	va_start(args, fmt);
	struct va_format vaf = {fmt, &args};
	printk(KERN_ERR "Quota error (device %s): %s: %pV\n", sb->s_id, func, &vaf);
	va_end(args);
}
EXPORT_SYMBOL(__quota_error);

extern "C" int __init dquot_init(void)
{
	if (dquot_ready)
		return 0;
	pr_notice("VFS: Disk quotas %s\n", "dquot_6.6.0");
	flag_print_warnings = 1;
	for (int i = 0; i < _DQST_DQSTAT_LAST; i++) {
		struct ctl_table *t = &fs_dqstats_table[i];
		t->procname = dqstats_names[i];
		t->data = &dqstats.stat[i];
		t->maxlen = sizeof(unsigned long);
		t->mode = 0444;
		t->proc_handler = do_proc_dqstats;
	}
	struct ctl_table *w = &fs_dqstats_table[_DQST_DQSTAT_LAST];
	w->procname = "warnings";
	w->data = &flag_print_warnings;
	w->maxlen = sizeof(int);
	w->mode = 0644;
	w->proc_handler = proc_dointvec;
	register_sysctl("fs/quota", fs_dqstats_table);

	dquot_cachep = kmem_cache_create("dquot", sizeof(struct dquot), 16,
					 SLAB_HWCACHE_ALIGN | SLAB_RECLAIM_ACCOUNT | SLAB_PANIC, nullptr);
	dquot_hash = reinterpret_cast<struct hlist_head *>(__get_free_page(GFP_KERNEL));
	if (!dquot_hash)
		panic("Cannot create dquot hash table");
	for (unsigned int i = 0; i <= DQ_HASH_MASK; i++)
		dquot_hash[i].first = nullptr;
	for (long &c : dqstats.counter)
		c = 0;
	pr_info("VFS: Dquot-cache hash table entries: %ld (order %ld, %ld bytes)\n", 1024L, 0L, 4096L);

	init_srcu_struct(&dquot_srcu);
	init_waitqueue_head(&dquot_ref_wq);
	INIT_DELAYED_WORK(&quota_release_work, quota_release_workfn);
	dqcache_shrinker.count_objects = dqcache_shrink_count;
	dqcache_shrinker.scan_objects = dqcache_shrink_scan;
	dqcache_shrinker.seeks = DEFAULT_SEEKS;
	if (register_shrinker(&dqcache_shrinker))
		panic("Cannot register dquot shrinker");
	dquot_ready = true;
	return 0;
}
fs_initcall(dquot_init);

constexpr struct dquot_operations dquot_operations = {
	.write_dquot = dquot_commit,
	.alloc_dquot = dquot_alloc,
	.destroy_dquot = dquot_destroy,
	.acquire_dquot = dquot_acquire,
	.release_dquot = dquot_release,
	.mark_dirty = dquot_mark_dquot_dirty,
	.write_info = dquot_commit_info,
	.get_next_id = dquot_get_next_id,
};
EXPORT_SYMBOL(dquot_operations);
EXPORT_SYMBOL(dqstats);
EXPORT_SYMBOL(dq_data_lock);

EXPORT_SYMBOL(dq_state_lock);
