// The outer (level 2) cache, driven outside the core's cache operations.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// Cleans and turns off the outer cache before a restart.
void outer_disable(void);
__END_DECLS
