// Dynamic debug: the debug messages' call sites, switched on at run time.
// What the module loader asks of it: a module's sites registered while it
// loads and removed when it goes, and its "dyndbg" load arguments.
#pragma once

#include <ovrin/compiler.h>

struct _ddebug;

__BEGIN_DECLS
// -ENOMEM on failure; the loader goes on without the sites.
int ddebug_add_module(struct _ddebug *tab, unsigned int n, const char *modname);
int ddebug_remove_module(const char *mod_name);
// A module argument "dyndbg" (or "MOD.dyndbg"): 0 when taken, -ENOENT for
// any other name.
int ddebug_dyndbg_module_param_cb(char *param, char *val, const char *modname);
__END_DECLS
