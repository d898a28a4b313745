// Stand-ins for what TCP input calls of parts not built yet (weak, so the
// real ones replace them without an edit): the metrics cache and the Fast
// Open client.
#include <ovrin/tcp.h>

extern "C" {

// No metrics are kept.
__weak void tcp_init_metrics(struct sock *sk) {}
__weak void tcp_update_metrics(struct sock *sk) {}

// No Fast Open client state: nothing is disabled, cached or received.
__weak void tcp_fastopen_active_disable(struct sock *sk) {}
__weak void tcp_fastopen_cache_set(struct sock *sk, u16 mss, struct tcp_fastopen_cookie *cookie, bool syn_lost,
				   u16 try_exp)
{
}
__weak void tcp_fastopen_add_skb(struct sock *sk, struct sk_buff *skb) {}
}
