// Stand-in for IPsec device offload until the engine exists: no packet
// carries an offloaded state, so the transmit check passes every packet
// unchanged and the re-injection queue stays empty.
#include <ovrin/xfrm.h>

extern "C" {

struct sk_buff *validate_xmit_xfrm(struct sk_buff *skb, netdev_features_t, bool *)
{
	return skb;
}

void xfrm_dev_backlog(struct softnet_data *)
{
}

} // extern "C"
