// Pattern-based option tokenizer (mount options and the like).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

// At most this many arguments are captured per pattern.
#define MAX_OPT_ARGS 3

// One entry of a match table; a table ends with an entry whose pattern is
// NULL, and that entry's token is what match_token returns for no match.
struct match_token {
	int token;
	const char *pattern;
};

typedef struct match_token match_table_t[];

// A captured argument: [from, to) inside the parsed string.
typedef struct {
	char *from;
	char *to;
} substring_t;

__BEGIN_DECLS
int match_token(char *s, const struct match_token *table, substring_t args[]);
int match_int(substring_t *s, int *result);
int match_u64(substring_t *s, u64 *result);
int match_octal(substring_t *s, int *result);
int match_hex(substring_t *s, int *result);
bool match_wildcard(const char *pattern, const char *str);
size_t match_strlcpy(char *dest, const substring_t *src, size_t size);
// A new terminated copy of the argument (free with kfree); NULL without memory.
char *match_strdup(const substring_t *s);
__END_DECLS
