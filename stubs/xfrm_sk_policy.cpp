// Stand-in for sockets' own IPsec policies until they exist: a socket
// keeps no policy, so one a key manager compiled for it is dropped (the
// caller's reference goes), removing one finds none and no socket's
// lookup finds one; the calls are counted for the tests.
#include <ovrin/xfrm.h>
#include "xfrm_sk_policy.h"

extern "C" {

constinit struct stub_xfrm_sk_policy_record stub_xfrm_sk_policy = {};

int xfrm_sk_policy_insert(struct sock *sk, int dir, struct xfrm_policy *pol)
{
	if (dir >= 0 && dir < 3)
		stub_xfrm_sk_policy.calls[dir]++;
	stub_xfrm_sk_policy.last_sk = sk;
	stub_xfrm_sk_policy.last_pol = pol;
	// Never linked: it may go with its last reference.
	if (pol)
		pol->walk.dead = 1;
	return 0;
}

struct xfrm_policy *xfrm_sk_policy_lookup(const struct sock *, int, const struct flowi *, u16, u32)
{
	return nullptr;
}

} // extern "C"
