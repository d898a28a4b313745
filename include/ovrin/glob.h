// Shell-style pattern matching of whole strings.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// "*" any run, "?" any one character, "[...]" a class with ranges and "!"
// negation, "\" a literal next character.
bool glob_match(const char *pat, const char *str);
__END_DECLS
