// Stand-in for IPsec device offload until the engine exists: no packet
// carries an offloaded state, so the transmit check passes every packet
// unchanged and the re-injection queue stays empty; no state is ever
// offloaded, so a state's deletion and release tell no device.
#include <ovrin/xfrm.h>

extern "C" {

struct sk_buff *validate_xmit_xfrm(struct sk_buff *skb, netdev_features_t, bool *)
{
	return skb;
}

void xfrm_dev_backlog(struct softnet_data *)
{
}

void xfrm_dev_state_delete(struct xfrm_state *)
{
}

void xfrm_dev_state_free(struct xfrm_state *)
{
}

} // extern "C"
