// The "fib" trace event fib_table_lookup: every IPv4 table look-up, with
// the flow asked about, the path chosen (its device and gateway) and the
// answer.
#pragma once

#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

struct fib_nh_common;
struct flowi4;

DECLARE_TRACE_EVENT(fib_table_lookup, (u32 tb_id, const struct flowi4 *flp, const struct fib_nh_common *nhc, int err),
		    (tb_id, flp, nhc, err))
