// Stand-in for IPsec's key-manager registry until it exists: no key
// manager is registered, so a policy's expiry reaches nobody; it is only
// counted for the tests.
#include <ovrin/xfrm.h>
#include "xfrm_km.h"

extern "C" {

constinit struct stub_xfrm_km_record stub_xfrm_km = {};

void km_policy_expired(struct xfrm_policy *pol, int dir, int hard, u32 portid)
{
	if (hard)
		stub_xfrm_km.hard_expiries++;
	else
		stub_xfrm_km.soft_expiries++;
	stub_xfrm_km.last_policy = pol;
	stub_xfrm_km.last_dir = dir;
}

} // extern "C"
