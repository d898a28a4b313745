// Lenient parsers for boot options: integer lists, sizes with suffixes,
// option words, splitting a command line into words, and argument vectors.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/types.h>

__BEGIN_DECLS
int get_option(char **str, int *pint);
char *get_options(const char *str, int nints, int *ints);
unsigned long long memparse(const char *ptr, char **retptr);
bool parse_option_str(const char *str, const char *option);
char *next_arg(char *args, char **param, char **val);

// A NULL-terminated vector of the white-space-separated words of a copy of
// str (argc receives their count); NULL when memory runs out.
char **argv_split(gfp_t gfp, const char *str, int *argcp);
void argv_free(char **argv);
__END_DECLS
