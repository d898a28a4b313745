// The SysRq services stand-in's test hooks (see sysrq_services.cpp): how
// often each action reached it.
#pragma once

#include <ovrin/compiler.h>

struct stub_sysrq_services_record {
	unsigned int perf_dumps;
};

__BEGIN_DECLS
extern struct stub_sysrq_services_record stub_sysrq_services;
__END_DECLS
