// Dynamic queue limits: each completion measures whether the queue ran
// dry with work waiting (the limit grows by what was missing) or kept slack
// (the smallest slack seen over the hold time is taken off the limit).
#include <ovrin/bug.h>
#include <ovrin/dynamic_queue_limits.h>
#include <ovrin/jiffies.h>
#include <ovrin/limits.h>

namespace {

// a is at or after b, across the counters' wrap.
inline bool posdiff_ok(unsigned int a, unsigned int b)
{
	return int(a - b) >= 0;
}

inline unsigned int posdiff(unsigned int a, unsigned int b)
{
	return int(a - b) > 0 ? a - b : 0;
}

} // namespace

extern "C" void dql_completed(struct dql *dql, unsigned int count)
{
	unsigned int num_queued = READ_ONCE(dql->num_queued);
	// Completing more than is outstanding is a bookkeeping fault.
	BUG_ON(count > num_queued - dql->num_completed);

	unsigned int completed = dql->num_completed + count;
	unsigned int limit = dql->limit;
	unsigned int ovlimit = posdiff(num_queued - dql->num_completed, limit);
	unsigned int inprogress = num_queued - completed;
	unsigned int prev_inprogress = dql->prev_num_queued - dql->num_completed;
	bool all_prev_completed = posdiff_ok(completed, dql->prev_num_queued);

	if ((ovlimit && !inprogress) || (dql->prev_ovlimit && all_prev_completed)) {
		// Starved: the hardware ran out while data waited.
		limit += posdiff(completed, dql->prev_num_queued) + dql->prev_ovlimit;
		dql->slack_start_time = jiffies;
		dql->lowest_slack = UINT_MAX;
	} else if (inprogress && prev_inprogress && !all_prev_completed) {
		// More was queued than the link needed: measure the slack.
		unsigned int slack = posdiff(limit + dql->prev_ovlimit, 2 * (completed - dql->num_completed));
		unsigned int slack_last_objs =
			dql->prev_ovlimit ? posdiff(dql->prev_last_obj_cnt, dql->prev_ovlimit) : 0;
		if (slack_last_objs > slack)
			slack = slack_last_objs;
		if (slack < dql->lowest_slack)
			dql->lowest_slack = slack;
		if (time_after(jiffies, dql->slack_start_time + dql->slack_hold_time)) {
			limit = posdiff(limit, dql->lowest_slack);
			dql->slack_start_time = jiffies;
			dql->lowest_slack = UINT_MAX;
		}
	}

	if (limit > dql->max_limit)
		limit = dql->max_limit;
	if (limit < dql->min_limit)
		limit = dql->min_limit;
	if (limit != dql->limit) {
		dql->limit = limit;
		ovlimit = 0;
	}
	dql->adj_limit = limit + completed;
	dql->prev_ovlimit = ovlimit;
	dql->prev_last_obj_cnt = dql->last_obj_cnt;
	dql->num_completed = completed;
	dql->prev_num_queued = num_queued;
}

extern "C" void dql_reset(struct dql *dql)
{
	dql->limit = dql->min_limit;
	dql->num_queued = 0;
	dql->num_completed = 0;
	dql->adj_limit = dql->min_limit;
	dql->last_obj_cnt = 0;
	dql->prev_num_queued = 0;
	dql->prev_last_obj_cnt = 0;
	dql->prev_ovlimit = 0;
	dql->lowest_slack = UINT_MAX;
	dql->slack_start_time = jiffies;
}

extern "C" void dql_init(struct dql *dql, unsigned int hold_time)
{
	dql->max_limit = DQL_MAX_LIMIT;
	dql->min_limit = 0;
	dql->slack_hold_time = hold_time;
	dql_reset(dql);
}
