// Text search: a registry of search algorithms (registered by modules;
// none is built in) and the calls that prepare a pattern and search one
// buffer or a sequence of blocks for it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct module;
struct ts_config;

// Asks for the algorithm's module when it is not registered.
#define TS_AUTOLOAD 1
#define TS_IGNORECASE 2

// Where a search stands; cb is the algorithm's and the block walker's.
struct ts_state {
	unsigned int offset;
	char cb[40];
};

struct ts_ops {
	const char *name;
	struct ts_config *(*init)(const void *pattern, unsigned int len, gfp_t gfp, int flags);
	unsigned int (*find)(struct ts_config *conf, struct ts_state *state);
	void (*destroy)(struct ts_config *conf);
	void *(*get_pattern)(struct ts_config *conf);
	unsigned int (*get_pattern_len)(struct ts_config *conf);
	struct module *owner;
	struct list_head list;
};

struct ts_config {
	struct ts_ops *ops;
	int flags;
	// The next block of text after consumed bytes, its length (0: no more).
	unsigned int (*get_next_block)(unsigned int consumed, const u8 **dst, struct ts_config *conf,
				       struct ts_state *state);
	void (*finish)(struct ts_config *conf, struct ts_state *state);
};

__BEGIN_DECLS
// 0, -EINVAL without a required operation, -EEXIST for a name taken.
int textsearch_register(struct ts_ops *ops);
int textsearch_unregister(struct ts_ops *ops);
// A configuration for the pattern, or an error pointer (-EINVAL for an
// empty pattern, -ENOENT for an unknown algorithm, or init's error).
struct ts_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len, gfp_t gfp, int flags);
void textsearch_destroy(struct ts_config *conf);
// The first match in len bytes at data: its offset, or all ones.
unsigned int textsearch_find_continuous(struct ts_config *conf, struct ts_state *state, const void *data,
					unsigned int len);
__END_DECLS

// Room for the algorithm's own data after the configuration.
inline void *ts_config_priv(struct ts_config *conf)
{
	return reinterpret_cast<u8 *>(conf) + ((sizeof(struct ts_config) + 7) & ~7u);
}
