// Stand-in for per-CPU kernel threads and kernel-thread parking until
// kernel threads exist: a registration is recorded and creates nothing,
// so the descriptor's store stays NULL and the work it would take over
// waits for its other runners; no thread is ever asked to park.
#include <ovrin/smpboot.h>

namespace {
constinit LIST_HEAD(hotplug_threads);
}

extern "C" int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread)
{
	list_add(&plug_thread->list, &hotplug_threads);
	return 0;
}
