// Network interrupt moderation: five profiles per direction and timer
// mode, a walk that prefers more bytes, then more packets, then fewer
// interrupts, parking at a top and resting when tired.
#include <ovrin/dim.h>

namespace {

#define NET_DIM_RX_EQE_PROFILES                            \
	{                                                  \
		{1, 256}, {8, 256}, {64, 256}, {128, 256}, \
		{                                          \
			256, 256                           \
		}                                          \
	}
#define NET_DIM_RX_CQE_PROFILES                         \
	{                                               \
		{2, 256}, {8, 128}, {16, 64}, {32, 64}, \
		{                                       \
			64, 64                          \
		}                                       \
	}
#define NET_DIM_TX_EQE_PROFILES                           \
	{                                                 \
		{1, 128}, {8, 128}, {32, 128}, {64, 128}, \
		{                                         \
			128, 128                          \
		}                                         \
	}
#define NET_DIM_TX_CQE_PROFILES                        \
	{                                              \
		{5, 128}, {8, 64}, {16, 32}, {32, 32}, \
		{                                      \
			64, 32                         \
		}                                      \
	}

constexpr struct dim_cq_moder rx_profile[DIM_CQ_PERIOD_NUM_MODES][NET_DIM_PARAMS_NUM_PROFILES] = {
	NET_DIM_RX_EQE_PROFILES,
	NET_DIM_RX_CQE_PROFILES,
};

constexpr struct dim_cq_moder tx_profile[DIM_CQ_PERIOD_NUM_MODES][NET_DIM_PARAMS_NUM_PROFILES] = {
	NET_DIM_TX_EQE_PROFILES,
	NET_DIM_TX_CQE_PROFILES,
};

// More than 10 % away from a non-zero reference.
bool significant(int val, int ref)
{
	if (!ref)
		return false;
	unsigned long diff = unsigned(val > ref ? val - ref : ref - val);
	return 100UL * diff / unsigned(ref) > 10;
}

int net_dim_step(struct dim *dim)
{
	if (dim->tired == (NET_DIM_PARAMS_NUM_PROFILES * 2))
		return DIM_TOO_TIRED;
	switch (dim->tune_state) {
	case DIM_PARKING_ON_TOP:
	case DIM_PARKING_TIRED:
		break;
	case DIM_GOING_RIGHT:
		if (dim->profile_ix == (NET_DIM_PARAMS_NUM_PROFILES - 1))
			return DIM_ON_EDGE;
		dim->profile_ix++;
		dim->steps_right++;
		break;
	case DIM_GOING_LEFT:
		if (dim->profile_ix == 0)
			return DIM_ON_EDGE;
		dim->profile_ix--;
		dim->steps_left++;
		break;
	}
	dim->tired++;
	return DIM_STEPPED;
}

void net_dim_exit_parking(struct dim *dim)
{
	dim->tune_state = dim->profile_ix ? DIM_GOING_LEFT : DIM_GOING_RIGHT;
	net_dim_step(dim);
}

int net_dim_stats_compare(const struct dim_stats *curr, const struct dim_stats *prev)
{
	if (!prev->bpms)
		return curr->bpms ? DIM_STATS_BETTER : DIM_STATS_SAME;
	if (significant(curr->bpms, prev->bpms))
		return (curr->bpms > prev->bpms) ? DIM_STATS_BETTER : DIM_STATS_WORSE;
	if (!prev->ppms)
		return curr->ppms ? DIM_STATS_BETTER : DIM_STATS_SAME;
	if (significant(curr->ppms, prev->ppms))
		return (curr->ppms > prev->ppms) ? DIM_STATS_BETTER : DIM_STATS_WORSE;
	if (!prev->epms)
		return DIM_STATS_SAME;
	if (significant(curr->epms, prev->epms))
		return (curr->epms < prev->epms) ? DIM_STATS_BETTER : DIM_STATS_WORSE;
	return DIM_STATS_SAME;
}

bool net_dim_decision(const struct dim_stats *curr_stats, struct dim *dim)
{
	int prev_state = dim->tune_state;
	int prev_ix = dim->profile_ix;
	switch (dim->tune_state) {
	case DIM_PARKING_ON_TOP:
		if (net_dim_stats_compare(curr_stats, &dim->prev_stats) != DIM_STATS_SAME)
			net_dim_exit_parking(dim);
		break;
	case DIM_PARKING_TIRED:
		dim->tired--;
		if (!dim->tired)
			net_dim_exit_parking(dim);
		break;
	case DIM_GOING_RIGHT:
	case DIM_GOING_LEFT:
		if (net_dim_stats_compare(curr_stats, &dim->prev_stats) != DIM_STATS_BETTER)
			dim_turn(dim);
		if (dim_on_top(dim)) {
			dim_park_on_top(dim);
			break;
		}
		switch (net_dim_step(dim)) {
		case DIM_ON_EDGE:
			dim_park_on_top(dim);
			break;
		case DIM_TOO_TIRED:
			dim_park_tired(dim);
			break;
		}
		break;
	}
	if (prev_state != DIM_PARKING_ON_TOP || dim->tune_state != DIM_PARKING_ON_TOP)
		dim->prev_stats = *curr_stats;
	return dim->profile_ix != prev_ix;
}

struct dim_cq_moder with_mode(struct dim_cq_moder m, u8 cq_period_mode)
{
	m.cq_period_mode = cq_period_mode;
	return m;
}

} // namespace

extern "C" {

struct dim_cq_moder net_dim_get_rx_moderation(u8 cq_period_mode, int ix)
{
	return with_mode(rx_profile[cq_period_mode][ix], cq_period_mode);
}

struct dim_cq_moder net_dim_get_def_rx_moderation(u8 cq_period_mode)
{
	return net_dim_get_rx_moderation(cq_period_mode, NET_DIM_DEFAULT_PROFILE_IX);
}

struct dim_cq_moder net_dim_get_tx_moderation(u8 cq_period_mode, int ix)
{
	return with_mode(tx_profile[cq_period_mode][ix], cq_period_mode);
}

struct dim_cq_moder net_dim_get_def_tx_moderation(u8 cq_period_mode)
{
	return net_dim_get_tx_moderation(cq_period_mode, NET_DIM_DEFAULT_PROFILE_IX);
}

void net_dim(struct dim *dim, struct dim_sample end_sample)
{
	struct dim_stats curr_stats;
	switch (dim->state) {
	case DIM_MEASURE_IN_PROGRESS: {
		u16 nevents = u16(end_sample.event_ctr - dim->start_sample.event_ctr);
		if (nevents < DIM_NEVENTS)
			break;
		if (!dim_calc_stats(&dim->start_sample, &end_sample, &curr_stats))
			break;
		if (net_dim_decision(&curr_stats, dim)) {
			dim->state = DIM_APPLY_NEW_PROFILE;
			schedule_work(&dim->work);
			break;
		}
	}
		[[fallthrough]];
	case DIM_START_MEASURE:
		dim_update_sample(end_sample.event_ctr, end_sample.pkt_ctr, end_sample.byte_ctr, &dim->start_sample);
		dim->state = DIM_MEASURE_IN_PROGRESS;
		break;
	case DIM_APPLY_NEW_PROFILE:
		break;
	}
}

} // extern "C"
