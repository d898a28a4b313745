// The zone, node and event counters themselves (updated in place on this
// uniprocessor build; the /proc views are built on them elsewhere).
#include <ovrin/string.h>
#include <ovrin/vmstat.h>

extern "C" {

struct vm_event_state vm_event_states;
atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
struct workqueue_struct *mm_percpu_wq;

void all_vm_events(unsigned long *ret)
{
	// One processor: its counters are the totals.
	memcpy(ret, vm_event_states.event, sizeof(vm_event_states.event));
}

} // extern "C"
