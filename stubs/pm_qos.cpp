// Stand-in for power-management quality of service until it is built: no
// request limits the CPU's exit latency, unless a test sets one.
#include <ovrin/pm_qos.h>
#include "pm_qos.h"

extern "C" {
constinit s32 stub_cpu_latency_qos_us = PM_QOS_CPU_LATENCY_DEFAULT_VALUE;

s32 cpu_latency_qos_limit(void)
{
	return stub_cpu_latency_qos_us;
}
}
