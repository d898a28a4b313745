// Stand-in for the lifetimes and replay events of IPsec states until they
// exist: a state's lifetime timer and replay timer do nothing (no limit
// expires a state, no event is sent), and the limit check of a state in
// use always passes.
#include <ovrin/xfrm.h>

extern "C" {

enum hrtimer_restart xfrm_timer_handler(struct hrtimer *)
{
	return HRTIMER_NORESTART;
}

void xfrm_replay_timer_handler(struct timer_list *)
{
}

int xfrm_state_check_expire(struct xfrm_state *)
{
	return 0;
}

} // extern "C"
