// What the quota core's files share: the read-side domain of the inodes'
// record pointers, the state lock and the record-state helpers.
#pragma once

#include <ovrin/fs.h>
#include <ovrin/quota.h>
#include <ovrin/srcu.h>

__BEGIN_DECLS
// Inodes read their record pointers inside its read sections; the release
// of records waits for a grace period of it.
extern struct srcu_struct dquot_srcu;
extern spinlock_t dq_state_lock;
// The format of an id with a reference on its module, loading the module
// a known id names when needed; null when there is none.
struct quota_format_type *find_quota_format(int id);
void put_quota_format(struct quota_format_type *fmt);
// Destroys every record of the type on the superblock, waiting for their
// users to let go.
void invalidate_dquots(struct super_block *sb, int type);
// One quotactl command (type, command without the type) on a superblock
// the caller holds locked as the command needs; path for quota-on (an
// error pointer when it did not resolve).
int do_quotactl(struct super_block *sb, int type, int cmd, int id, user_ptr<void> addr, const struct path *path);
__END_DECLS

namespace quota {

inline bool dquot_active(const struct dquot *dquot)
{
	return test_bit(DQ_FLAG_ACTIVE, &dquot->dq_flags);
}

inline bool dquot_dirty(const struct dquot *dquot)
{
	return test_bit(DQ_FLAG_DIRTY, &dquot->dq_flags);
}

inline bool sb_has_quota_active(struct super_block *sb, int type)
{
	return dqopt_active(sb_dqopt(sb), type);
}

inline bool sb_has_quota_limits_enabled(struct super_block *sb, int type)
{
	return dqopt_limits_enabled(sb_dqopt(sb), type);
}

inline bool sb_any_quota_active(struct super_block *sb)
{
	for (int t = 0; t < MAXQUOTAS; t++)
		if (sb_has_quota_active(sb, t))
			return true;
	return false;
}

inline void dqstats_inc(int which)
{
	dqstats.counter[which]++;
}

inline void dqstats_dec(int which)
{
	dqstats.counter[which]--;
}

} // namespace quota
