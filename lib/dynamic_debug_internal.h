// Dynamic debug's internals shared with its tests.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/dynamic_debug.h>

__BEGIN_DECLS
// "ddebug_query=": kept for the start-up (1, consumed), or refused with a
// warning when 1024 characters or longer (0).
int ddebug_setup_query(char *str);
// The prefix a site's flags ask for, into a 64-byte buffer.
char *ddebug_emit_prefix(const struct _ddebug *desc, char *buf);
__END_DECLS
