// Stand-in for what TCP's timers call of a part not built yet: Fast
// Open's black-hole detection.  Weak, so the real one replaces it without
// an edit.
#include <ovrin/tcp.h>

extern "C" {

// No Fast Open: never a black hole.
__weak bool tcp_fastopen_active_detect_blackhole(struct sock *sk, bool expired)
{
	return false;
}
}
