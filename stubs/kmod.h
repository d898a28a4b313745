// The module-request stand-in's test hooks (see kmod.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// The last eight module names asked for, and how many were asked in all.
extern char stub_module_requests[8][64];
extern unsigned int stub_module_request_count;
__END_DECLS
