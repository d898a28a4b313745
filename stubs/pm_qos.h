// The latency stand-in's test hook (see pm_qos.cpp): the CPU latency limit
// in µs that `cpu_latency_qos_limit` reports.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
extern s32 stub_cpu_latency_qos_us;
__END_DECLS
