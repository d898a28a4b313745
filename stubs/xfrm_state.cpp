// Stand-in for the IPsec engine's states until it exists: nothing makes
// one, so a state whose last reference goes (one a test made) is only
// counted; its memory stays the test's.
#include <ovrin/xfrm.h>
#include "xfrm_state.h"

extern "C" {

constinit unsigned stub_xfrm_states_destroyed = 0;

void __xfrm_state_destroy(struct xfrm_state *, bool)
{
	stub_xfrm_states_destroyed++;
}

} // extern "C"
