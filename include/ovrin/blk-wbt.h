// Writeback throttling: buffered writes and discards are admitted against
// a depth that shrinks while reads miss their latency target and grows
// back while they meet it.
#pragma once

#include <ovrin/blk-rq-qos.h>
#include <ovrin/blk-stat.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

enum wbt_flags {
	WBT_TRACKED = 1,
	WBT_READ = 2,
	WBT_KSWAPD = 4,
	WBT_DISCARD = 8,
	WBT_NR_BITS = 4,
};

enum {
	WBT_RWQ_BG = 0,
	WBT_RWQ_KSWAPD,
	WBT_RWQ_DISCARD,
	WBT_NUM_RWQ,
};

enum {
	WBT_STATE_ON_DEFAULT = 1,
	WBT_STATE_ON_MANUAL = 2,
	WBT_STATE_OFF_DEFAULT = 3,
};

// A window's verdict.
enum {
	LAT_OK = 1,
	LAT_UNKNOWN,
	LAT_UNKNOWN_WRITES,
	LAT_EXCEEDED,
};

#define RWB_DEF_DEPTH 16
#define RWB_WINDOW_NSEC 100000000ULL
#define RWB_MIN_WRITE_SAMPLES 3
#define RWB_UNKNOWN_BUMP 5

struct rq_wb {
	unsigned int wb_background;
	unsigned int wb_normal;
	short enable_state;
	unsigned int unknown_cnt;
	u64 win_nsec;
	u64 cur_win_nsec;
	struct blk_stat_callback *cb;
	u64 sync_issue;
	void *sync_cookie;
	unsigned int wc;
	unsigned long last_issue;
	unsigned long last_comp;
	unsigned long min_lat_nsec;
	struct rq_qos rqos;
	struct rq_wait rq_wait[WBT_NUM_RWQ];
	struct rq_depth rq_depth;
};

__BEGIN_DECLS
int wbt_init(struct request_queue *q);
void wbt_enable_default(struct request_queue *q);
void wbt_disable_default(struct request_queue *q);
u64 wbt_get_min_lat(struct request_queue *q);
void wbt_set_min_lat(struct request_queue *q, u64 val);
void wbt_set_write_cache(struct request_queue *q, bool write_cache_on);
u64 wbt_default_latency_nsec(struct request_queue *q);
void wbt_update_limits(struct request_queue *q);
__END_DECLS

inline struct rq_wb *RQWB(struct rq_qos *rqos)
{
	return container_of(rqos, struct rq_wb, rqos);
}

inline struct rq_qos *wbt_rq_qos(struct request_queue *q)
{
	return rq_qos_id(q, RQ_QOS_WBT);
}

inline unsigned int wbt_inflight(struct rq_wb *rwb)
{
	unsigned int ret = 0;
	for (int i = 0; i < WBT_NUM_RWQ; i++)
		ret += unsigned(atomic_read(&rwb->rq_wait[i].inflight));
	return ret;
}
