// Loadable modules: the references that keep a module's code in place
// while other code uses it.
#pragma once

#include <ovrin/compiler.h>

struct module;

__BEGIN_DECLS
// Takes a reference unless the module is going away; true for built-in
// code (NULL).
bool try_module_get(struct module *module);
// Drops it; NULL is ignored.
void module_put(struct module *module);
__END_DECLS
