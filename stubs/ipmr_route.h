// Test hooks of the multicast route report stand-in (stubs/ipmr_route.cpp).
#pragma once

extern "C" {
// When set, a report answers result (0: the route is still unresolved)
// instead of finding no multicast routing table.
struct stub_ipmr_route {
	bool active;
	int result;
	int calls;
};
extern struct stub_ipmr_route stub_ipmr_route;
}
