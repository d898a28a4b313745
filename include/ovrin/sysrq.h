// The magic SysRq key: a console break followed by a command character.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// The enabled command groups; 0 when SysRq is off.
int sysrq_mask(void);
void handle_sysrq(int key);
__END_DECLS
