// Text search registry: registration rules, preparing by name (with the
// module request for an unknown one), a search over one buffer through the
// block walker, and the configuration's end.
#include "ovtest.h"

#include "../image/image.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/textsearch.h>

namespace {

// A naive algorithm: the pattern after the configuration.
struct naive {
	unsigned int len;
	u8 pattern[16];
};

int destroyed;

struct ts_config *naive_init(const void *pattern, unsigned int len, gfp_t gfp, int flags)
{
	if (len > 16)
		return static_cast<struct ts_config *>(ERR_PTR(-EINVAL));
	auto *conf = static_cast<struct ts_config *>(kzalloc(64 + sizeof(struct naive), gfp));
	if (!conf)
		return static_cast<struct ts_config *>(ERR_PTR(-ENOMEM));
	auto *n = static_cast<struct naive *>(ts_config_priv(conf));
	n->len = len;
	memcpy(n->pattern, pattern, len);
	return conf;
}

unsigned int naive_find(struct ts_config *conf, struct ts_state *state)
{
	auto *n = static_cast<struct naive *>(ts_config_priv(conf));
	const u8 *text;
	unsigned int len = conf->get_next_block(0, &text, conf, state);
	for (unsigned int i = state->offset; i + n->len <= len; i++)
		if (!memcmp(text + i, n->pattern, n->len))
			return i;
	return ~0u;
}

void *naive_pattern(struct ts_config *conf)
{
	return static_cast<struct naive *>(ts_config_priv(conf))->pattern;
}

unsigned int naive_pattern_len(struct ts_config *conf)
{
	return static_cast<struct naive *>(ts_config_priv(conf))->len;
}

void naive_destroy(struct ts_config *)
{
	destroyed++;
}

struct ts_ops naive_ops = {
	.name = "naive",
	.init = naive_init,
	.find = naive_find,
	.destroy = naive_destroy,
	.get_pattern = naive_pattern,
	.get_pattern_len = naive_pattern_len,
};

struct ts_ops no_find = {
	.name = "broken", .init = naive_init, .get_pattern = naive_pattern, .get_pattern_len = naive_pattern_len};

} // namespace

OVTEST(textsearch, registry_and_search)
{
	EXPECT_EQ(textsearch_register(&no_find), -EINVAL);
	EXPECT_EQ(textsearch_register(&naive_ops), 0);
	struct ts_ops twin = naive_ops;
	EXPECT_EQ(textsearch_register(&twin), -EEXIST);

	EXPECT_EQ(PTR_ERR(textsearch_prepare("naive", "x", 0, GFP_KERNEL, 0)), -EINVAL);
	unsigned int before = unit_module_request_count;
	EXPECT_EQ(PTR_ERR(textsearch_prepare("kmp", "x", 1, GFP_KERNEL, 0)), -ENOENT);
	EXPECT_EQ(unit_module_request_count, before);
	EXPECT_EQ(PTR_ERR(textsearch_prepare("kmp", "x", 1, GFP_KERNEL, TS_AUTOLOAD)), -ENOENT);
	EXPECT_EQ(unit_module_request_count, before + 1);
	EXPECT_STREQ(unit_module_requests[(before) % 8], "ts_kmp");
	// init's own error comes back.
	EXPECT_EQ(PTR_ERR(textsearch_prepare("naive", "0123456789abcdefg", 17, GFP_KERNEL, 0)), -EINVAL);

	struct ts_config *conf = textsearch_prepare("naive", "needle", 6, GFP_KERNEL, 0);
	ASSERT_TRUE(!IS_ERR(conf));
	EXPECT_EQ(conf->ops, &naive_ops);
	static const char hay[] = "haystack with a needle in it";
	struct ts_state state;
	EXPECT_EQ(textsearch_find_continuous(conf, &state, hay, sizeof hay - 1), 16u);
	EXPECT_EQ(textsearch_find_continuous(conf, &state, hay, 20), ~0u);
	int d = destroyed;
	textsearch_destroy(conf);
	EXPECT_EQ(destroyed, d + 1);

	EXPECT_EQ(textsearch_unregister(&naive_ops), 0);
	EXPECT_EQ(textsearch_unregister(&naive_ops), -ENOENT);
	EXPECT_EQ(PTR_ERR(textsearch_prepare("naive", "x", 1, GFP_KERNEL, 0)), -ENOENT);
}
