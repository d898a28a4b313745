// Flag-name tables: how a flags word prints by name ("%pGp", "%pGv",
// "%pGg" and trace output).  Each table ends with an entry of mask 0.
#pragma once

#include <ovrin/compiler.h>

struct trace_print_flags {
	unsigned long mask;
	const char *name;
};

#define NR_PAGEFLAGS 22

__BEGIN_DECLS
extern const struct trace_print_flags pageflag_names[];
extern const struct trace_print_flags vmaflag_names[];
extern const struct trace_print_flags gfpflag_names[];
__END_DECLS
