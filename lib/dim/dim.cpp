// Interrupt moderation's shared state machine: whether the walk stands on
// a top, turning, parking, and the rates of a measurement window.
#include <ovrin/dim.h>
#include <ovrin/math64.h>

extern "C" {

bool dim_on_top(struct dim *dim)
{
	switch (dim->tune_state) {
	case DIM_PARKING_ON_TOP:
	case DIM_PARKING_TIRED:
		return true;
	case DIM_GOING_RIGHT:
		return (dim->steps_left > 1) && (dim->steps_right == 1);
	default: // DIM_GOING_LEFT
		return (dim->steps_right > 1) && (dim->steps_left == 1);
	}
}

void dim_turn(struct dim *dim)
{
	switch (dim->tune_state) {
	case DIM_GOING_RIGHT:
		dim->tune_state = DIM_GOING_LEFT;
		dim->steps_left = 0;
		break;
	case DIM_GOING_LEFT:
		dim->tune_state = DIM_GOING_RIGHT;
		dim->steps_right = 0;
		break;
	default:
		break;
	}
}

void dim_park_on_top(struct dim *dim)
{
	dim->steps_right = 0;
	dim->steps_left = 0;
	dim->tired = 0;
	dim->tune_state = DIM_PARKING_ON_TOP;
}

void dim_park_tired(struct dim *dim)
{
	dim->steps_right = 0;
	dim->steps_left = 0;
	dim->tune_state = DIM_PARKING_TIRED;
}

bool dim_calc_stats(struct dim_sample *start, struct dim_sample *end, struct dim_stats *curr_stats)
{
	// Every counter wraps: differences are taken in its width.
	u32 delta_us = u32((end->time - start->time) / 1000);
	u32 npkts = end->pkt_ctr - start->pkt_ctr;
	u32 nbytes = end->byte_ctr - start->byte_ctr;
	u32 ncomps = end->comp_ctr - start->comp_ctr;
	if (!delta_us)
		return false;
	auto rate = [delta_us](u32 n) { return int((n * 1000u + delta_us - 1) / delta_us); };
	curr_stats->ppms = rate(npkts);
	curr_stats->bpms = rate(nbytes);
	curr_stats->epms = rate(DIM_NEVENTS);
	curr_stats->cpms = rate(ncomps);
	if (curr_stats->epms != 0)
		curr_stats->cpe_ratio = int(u32(curr_stats->cpms) * 100u / u32(curr_stats->epms));
	else
		curr_stats->cpe_ratio = 0;
	return true;
}

} // extern "C"
