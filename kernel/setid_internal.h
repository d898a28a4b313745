// What the identity calls share with their 16-bit forms.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

__BEGIN_DECLS
// The real, effective and saved uids (gids when gids) written as 16-bit
// values, the ids that do not fit as the overflow id; the first fault
// ends it with -EFAULT.
long getresid16(bool gids, user_ptr<u16> r, user_ptr<u16> e, user_ptr<u16> s);
__END_DECLS
