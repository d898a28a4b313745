// Module references: code and data of a loadable module stay while
// references are held; built-in code has no module (a NULL owner).
#pragma once

#include <ovrin/compiler.h>

struct module;

__BEGIN_DECLS
// True for built-in code and for a live module; false while the module is
// being unloaded.
bool try_module_get(struct module *module);
void __module_get(struct module *module);
void module_put(struct module *module);
// The module's name.
const char *module_name(const struct module *module);
__END_DECLS
