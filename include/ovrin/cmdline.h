// Lenient parsers for boot options: integer lists, sizes with suffixes,
// option words and splitting a command line into words.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
int get_option(char **str, int *pint);
char *get_options(const char *str, int nints, int *ints);
unsigned long long memparse(const char *ptr, char **retptr);
bool parse_option_str(const char *str, const char *option);
char *next_arg(char *args, char **param, char **val);
__END_DECLS
