// The socket error queue stand-in's test hooks (see sock_errqueue.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ktime.h>
#include <ovrin/types.h>

struct sock;

__BEGIN_DECLS
struct stub_sock_errqueue_record {
	unsigned calls;
	// The last packet offered: its socket and error record, its stamp.
	struct sock *last_sk;
	u32 last_errno, last_origin, last_info, last_data;
	ktime_t last_tstamp;
};
extern struct stub_sock_errqueue_record stub_sock_errqueue;
__END_DECLS
