// What the device side of IGMP and the socket side of multicast
// membership share.
#pragma once

#include <ovrin/compiler.h>

// Publishes a pointer readers follow without a lock: what it points at
// is complete before it can be seen.
template <typename T>
inline void mc_publish(T *&slot, T *value)
{
	barrier();
	WRITE_ONCE(slot, value);
}

struct in_device;
struct ip_mc_list;

__BEGIN_DECLS
// Whether a version 1 (2) querier is present or the version forced.
bool igmp_v1_seen(const struct in_device *in_dev);
bool igmp_v2_seen(const struct in_device *in_dev);
// Sends a report or leave of the type for the group (version 3: its
// current state, or every group's when pmc is null): 0 or -1.
int igmp_send_report(struct in_device *in_dev, struct ip_mc_list *pmc, int type);
// The namespace operations of the membership files and the auto-join
// socket.
int igmp_mc_proc_init(void);
__END_DECLS
