// The register-map trace events (group "regmap"): reg_write, reg_read and
// reg_read_cache ("%s reg=%x val=%x"), hw_read/hw_write start and done and
// async_write_start ("%s reg=%x count=%d"), regcache_sync ("%s type=%s
// status=%s"), cache_only and cache_bypass ("%s flag=%d"), the async
// completion events ("%s") and regcache_drop_region ("%s %u-%u").  There
// is no tracer yet: the events compile to nothing until tracing brings
// its probes.
#pragma once

#include <ovrin/compiler.h>

struct regmap;

static __always_inline void trace_regmap_reg(const char *, struct regmap *, unsigned int, unsigned int) {}
static __always_inline void trace_regmap_hw(const char *, struct regmap *, unsigned int, int) {}
static __always_inline void trace_regcache_sync(struct regmap *, const char *, const char *) {}
static __always_inline void trace_regmap_flag(const char *, struct regmap *, int) {}
static __always_inline void trace_regmap_async(const char *, struct regmap *) {}
static __always_inline void trace_regcache_drop_region(struct regmap *, unsigned int, unsigned int) {}
