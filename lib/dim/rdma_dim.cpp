// RDMA interrupt moderation: nine profile indexes chosen by completions per
// millisecond and per event, with a drop to the first profile when the
// completions per event are low for the current one.
#include <ovrin/dim.h>

namespace {

bool significant(int val, int ref)
{
	if (!ref)
		return false;
	unsigned long diff = unsigned(val > ref ? val - ref : ref - val);
	return 100UL * diff / unsigned(ref) > 10;
}

int rdma_dim_step(struct dim *dim)
{
	if (dim->tune_state == DIM_GOING_RIGHT) {
		if (dim->profile_ix == (RDMA_DIM_PARAMS_NUM_PROFILES - 1))
			return DIM_ON_EDGE;
		dim->profile_ix++;
		dim->steps_right++;
	}
	if (dim->tune_state == DIM_GOING_LEFT) {
		if (dim->profile_ix == 0)
			return DIM_ON_EDGE;
		dim->profile_ix--;
		dim->steps_left++;
	}
	return DIM_STEPPED;
}

int rdma_dim_stats_compare(const struct dim_stats *curr, const struct dim_stats *prev)
{
	if (!prev->cpms)
		return DIM_STATS_SAME;
	if (significant(curr->cpms, prev->cpms))
		return (curr->cpms > prev->cpms) ? DIM_STATS_BETTER : DIM_STATS_WORSE;
	if (significant(curr->cpe_ratio, prev->cpe_ratio))
		return (curr->cpe_ratio > prev->cpe_ratio) ? DIM_STATS_BETTER : DIM_STATS_WORSE;
	return DIM_STATS_SAME;
}

bool rdma_dim_decision(const struct dim_stats *curr_stats, struct dim *dim)
{
	int prev_ix = dim->profile_ix;
	u8 state = dim->tune_state;
	if (state != DIM_PARKING_ON_TOP && state != DIM_PARKING_TIRED) {
		switch (rdma_dim_stats_compare(curr_stats, &dim->prev_stats)) {
		case DIM_STATS_SAME:
			if (curr_stats->cpe_ratio <= 50 * prev_ix)
				dim->profile_ix = 0;
			break;
		case DIM_STATS_WORSE:
			dim_turn(dim);
			[[fallthrough]];
		case DIM_STATS_BETTER:
			if (rdma_dim_step(dim) == DIM_ON_EDGE)
				dim_turn(dim);
			break;
		}
	}
	dim->prev_stats = *curr_stats;
	return dim->profile_ix != prev_ix;
}

} // namespace

extern "C" void rdma_dim(struct dim *dim, u64 completions)
{
	struct dim_sample *curr_sample = &dim->measuring_sample;
	struct dim_stats curr_stats;
	dim_update_sample_with_comps(u16(curr_sample->event_ctr + 1), 0, 0, curr_sample->comp_ctr + completions,
				     &dim->measuring_sample);
	switch (dim->state) {
	case DIM_MEASURE_IN_PROGRESS: {
		u32 nevents = u16(curr_sample->event_ctr - dim->start_sample.event_ctr);
		if (nevents < DIM_NEVENTS)
			break;
		if (!dim_calc_stats(&dim->start_sample, curr_sample, &curr_stats))
			break;
		if (rdma_dim_decision(&curr_stats, dim)) {
			dim->state = DIM_APPLY_NEW_PROFILE;
			schedule_work(&dim->work);
			break;
		}
	}
		[[fallthrough]];
	case DIM_START_MEASURE:
		dim->state = DIM_MEASURE_IN_PROGRESS;
		dim_update_sample_with_comps(curr_sample->event_ctr, 0, 0, curr_sample->comp_ctr, &dim->start_sample);
		break;
	case DIM_APPLY_NEW_PROFILE:
		break;
	}
}
