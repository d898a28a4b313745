// The /proc entry stand-in's test hook (see proc_fs.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct seq_operations;

__BEGIN_DECLS
// An entry's operations and mode, or NULL.
const struct seq_operations *stub_proc_lookup(const char *name, umode_t *mode);
__END_DECLS
