// Dynamic queue limits: how many bytes a transmit queue may hold in flight,
// raised when the hardware ran dry while data waited and lowered when the
// queue kept more slack than it needed over a hold time.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct dql {
	// Written by the queueing side.
	unsigned int num_queued; // total ever queued
	unsigned int adj_limit;	 // limit + num_completed
	unsigned int last_obj_cnt;
	// Written by the completion side.
	unsigned int limit;
	unsigned int num_completed;
	unsigned int prev_ovlimit;
	unsigned int prev_num_queued;
	unsigned int prev_last_obj_cnt;
	unsigned int lowest_slack;
	unsigned long slack_start_time;
	// Configuration.
	unsigned int max_limit;
	unsigned int min_limit;
	unsigned int slack_hold_time;
};

// Half of 2^32 less 2^32/16: room for the sums of queued and completed.
#define DQL_MAX_OBJECT (0x0fffffffU)
#define DQL_MAX_LIMIT ((0xffffffffU / 2) - DQL_MAX_OBJECT)

__BEGIN_DECLS
void dql_init(struct dql *dql, unsigned int hold_time);
void dql_reset(struct dql *dql);
// count more bytes were completed.
void dql_completed(struct dql *dql, unsigned int count);
__END_DECLS

// count bytes were queued.
inline void dql_queued(struct dql *dql, unsigned int count)
{
	dql->last_obj_cnt = count;
	dql->num_queued += count;
}

// Bytes that may still be queued (negative: over the limit).
inline int dql_avail(const struct dql *dql)
{
	return int(dql->adj_limit - dql->num_queued);
}
