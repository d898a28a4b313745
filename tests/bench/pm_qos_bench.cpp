// A CPU latency request's update that moves the system's limit: the
// request leaves its place in the order and takes its new one, the limit
// is read again and stored (no notifier chain on this constraint).
#include "bench.h"

#include <ovrin/pm_qos.h>

OVTEST(bench, pm_qos_update)
{
	constexpr unsigned rounds = 256;
	struct pm_qos_request other = {}, req = {};
	cpu_latency_qos_add_request(&other, 100);
	cpu_latency_qos_add_request(&req, 200);
	ovbench_start();
	// Between 50 and 150 the request is the limit, then it is not.
	for (unsigned i = 0; i < rounds; i++)
		cpu_latency_qos_update_request(&req, i & 1 ? 150 : 50);
	ovbench_stop("pm_qos.latency_update_moves_target", rounds, "update");
	ovbench_keep(cpu_latency_qos_limit());
	cpu_latency_qos_remove_request(&req);
	cpu_latency_qos_remove_request(&other);
}
