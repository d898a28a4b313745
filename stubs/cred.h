// The credentials stand-in's test hooks (see cred.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// Capabilities capable() denies (bit n: capability n).
extern unsigned long long stub_caps_denied;
__END_DECLS
