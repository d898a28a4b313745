// Stand-ins for the Fast Open client's cookie cache in the metrics cache,
// not built yet (weak, so the real ones replace them without an edit):
// the cache is empty (a test may put a cookie in it through
// stub_tfo_cache).
#include <ovrin/tcp.h>
#include "tcp_input.h"

extern "C" {

constinit struct stub_tfo_cache_state stub_tfo_cache = {};

// The client's cookie cache keeps nothing (what it was told is noted for
// tests) and finds nothing but a test's cookie.
__weak void tcp_fastopen_cache_set(struct sock *sk, u16 mss, struct tcp_fastopen_cookie *cookie, bool syn_lost,
				   u16 try_exp)
{
	stub_tfo_cache.sets++;
	stub_tfo_cache.mss = mss;
	stub_tfo_cache.cookie = *cookie;
	stub_tfo_cache.syn_lost = syn_lost;
	stub_tfo_cache.try_exp = try_exp;
}
__weak void tcp_fastopen_cache_get(struct sock *sk, u16 *mss, struct tcp_fastopen_cookie *cookie)
{
	if (stub_tfo_cache.give.len > 0)
		*cookie = stub_tfo_cache.give;
}
}
