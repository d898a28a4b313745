// Stand-in for the replay windows of IPsec states until they exist: a
// state's replay timer sends no event, and choosing a state's replay
// operations succeeds without a window (no sequence number is checked).
#include <ovrin/xfrm.h>

extern "C" {

void xfrm_replay_timer_handler(struct timer_list *)
{
}

int xfrm_init_replay(struct xfrm_state *)
{
	return 0;
}

} // extern "C"
