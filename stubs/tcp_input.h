// The TCP metrics stand-in's test hooks (see tcp_input.cpp).
#pragma once

#include <ovrin/tcp.h>

// What the client's cookie cache was told last, and what it gives back:
// nothing unless a test puts a cookie (length above 0) in `give`.
struct stub_tfo_cache_state {
	unsigned int sets;
	u16 mss;
	struct tcp_fastopen_cookie cookie;
	bool syn_lost;
	u16 try_exp;
	struct tcp_fastopen_cookie give;
};

__BEGIN_DECLS
extern struct stub_tfo_cache_state stub_tfo_cache;
__END_DECLS
