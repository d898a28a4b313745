// Stand-ins for what TCP input and the Fast Open client call of the
// metrics cache, not built yet (weak, so the real ones replace them
// without an edit): no metrics are kept and the client's cookie cache is
// empty.
#include <ovrin/tcp.h>

extern "C" {

// No metrics are kept.
__weak void tcp_init_metrics(struct sock *sk) {}
__weak void tcp_update_metrics(struct sock *sk) {}

// The client's cookie cache keeps nothing and finds nothing.
__weak void tcp_fastopen_cache_set(struct sock *sk, u16 mss, struct tcp_fastopen_cookie *cookie, bool syn_lost,
				   u16 try_exp)
{
}
__weak void tcp_fastopen_cache_get(struct sock *sk, u16 *mss, struct tcp_fastopen_cookie *cookie) {}
}
