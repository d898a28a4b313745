// Core dumps: where a dump goes, named by kernel.core_pattern ("|" and a
// program, a path, or a name in the dumping task's directory).
#pragma once

#include <ovrin/compiler.h>

#define CORENAME_MAX_SIZE 128

__BEGIN_DECLS
extern char core_pattern[CORENAME_MAX_SIZE];
__END_DECLS
