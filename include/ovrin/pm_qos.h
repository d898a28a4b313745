// CPU latency quality of service: the most exit latency, in µs, that the
// system accepts from an idle state.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define PM_QOS_CPU_LATENCY_DEFAULT_VALUE (2000 * 1000 * 1000)

__BEGIN_DECLS
s32 cpu_latency_qos_limit(void);
__END_DECLS
