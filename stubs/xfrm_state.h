// The transform-state stand-in's test hooks (see xfrm_state.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// States whose last reference went.
extern unsigned stub_xfrm_states_destroyed;
__END_DECLS
