// The register-map events, each with the name of the map's device (the
// map's own name when it has none) kept in the record's tail: a register
// written, read or found in the cache; a byte-stream transfer's start and
// end; a cache sync's start and stop; a mode switched; a cache region
// dropped; asynchronous writes completing.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include "../../drivers/base/regmap/internal.h"

#include <ovrin/device.h>
#include <ovrin/string.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_regmap.h>

DEFINE_TRACEPOINT(regmap_reg_write);
DEFINE_TRACEPOINT_ITER(regmap_reg_write, (struct regmap * map, unsigned int reg, unsigned int val), (map, reg, val))
DEFINE_TRACEPOINT(regmap_reg_read);
DEFINE_TRACEPOINT_ITER(regmap_reg_read, (struct regmap * map, unsigned int reg, unsigned int val), (map, reg, val))
DEFINE_TRACEPOINT(regmap_reg_read_cache);
DEFINE_TRACEPOINT_ITER(regmap_reg_read_cache, (struct regmap * map, unsigned int reg, unsigned int val),
		       (map, reg, val))
DEFINE_TRACEPOINT(regmap_hw_read_start);
DEFINE_TRACEPOINT_ITER(regmap_hw_read_start, (struct regmap * map, unsigned int reg, int count), (map, reg, count))
DEFINE_TRACEPOINT(regmap_hw_read_done);
DEFINE_TRACEPOINT_ITER(regmap_hw_read_done, (struct regmap * map, unsigned int reg, int count), (map, reg, count))
DEFINE_TRACEPOINT(regmap_hw_write_start);
DEFINE_TRACEPOINT_ITER(regmap_hw_write_start, (struct regmap * map, unsigned int reg, int count), (map, reg, count))
DEFINE_TRACEPOINT(regmap_hw_write_done);
DEFINE_TRACEPOINT_ITER(regmap_hw_write_done, (struct regmap * map, unsigned int reg, int count), (map, reg, count))
DEFINE_TRACEPOINT(regmap_async_write_start);
DEFINE_TRACEPOINT_ITER(regmap_async_write_start, (struct regmap * map, unsigned int reg, int count),
		       (map, reg, count))
DEFINE_TRACEPOINT(regcache_sync);
DEFINE_TRACEPOINT_ITER(regcache_sync, (struct regmap * map, const char *type, const char *status),
		       (map, type, status))
DEFINE_TRACEPOINT(regmap_cache_only);
DEFINE_TRACEPOINT_ITER(regmap_cache_only, (struct regmap * map, bool flag), (map, flag))
DEFINE_TRACEPOINT(regmap_cache_bypass);
DEFINE_TRACEPOINT_ITER(regmap_cache_bypass, (struct regmap * map, bool flag), (map, flag))
DEFINE_TRACEPOINT(regmap_async_io_complete);
DEFINE_TRACEPOINT_ITER(regmap_async_io_complete, (struct regmap * map), (map))
DEFINE_TRACEPOINT(regmap_async_complete_start);
DEFINE_TRACEPOINT_ITER(regmap_async_complete_start, (struct regmap * map), (map))
DEFINE_TRACEPOINT(regmap_async_complete_done);
DEFINE_TRACEPOINT_ITER(regmap_async_complete_done, (struct regmap * map), (map))
DEFINE_TRACEPOINT(regcache_drop_region);
DEFINE_TRACEPOINT_ITER(regcache_drop_region, (struct regmap * map, unsigned int from, unsigned int to),
		       (map, from, to))

namespace {

const char *map_name(const struct regmap *map)
{
	return map->dev ? dev_name(map->dev) : map->name;
}

} // namespace

#define REGMAP_REG_FIELDS(F)                                                                            \
	F(string, name, map_name(map))                                                                  \
	F(field, "unsigned int", unsigned int, reg, reg)                                                \
	F(field, "unsigned int", unsigned int, val, val)
TRACE_CLASS(regmap_reg, "regmap", (struct regmap *map, unsigned int reg, unsigned int val),
	    REGMAP_REG_FIELDS,
	    "%s reg=%x val=%x", __get_str(name), REC->reg, REC->val);
TRACE_EVENT_OF(regmap_reg, regmap_reg_write);
TRACE_EVENT_OF(regmap_reg, regmap_reg_read);
TRACE_EVENT_OF(regmap_reg, regmap_reg_read_cache);

#define REGMAP_BLOCK_FIELDS(F)                                                                          \
	F(string, name, map_name(map))                                                                  \
	F(field, "unsigned int", unsigned int, reg, reg)                                                \
	F(field, "int", int, count, count)
TRACE_CLASS(regmap_block, "regmap", (struct regmap *map, unsigned int reg, int count), REGMAP_BLOCK_FIELDS,
	    "%s reg=%x count=%d", __get_str(name), REC->reg, REC->count);
TRACE_EVENT_OF(regmap_block, regmap_hw_read_start);
TRACE_EVENT_OF(regmap_block, regmap_hw_read_done);
TRACE_EVENT_OF(regmap_block, regmap_hw_write_start);
TRACE_EVENT_OF(regmap_block, regmap_hw_write_done);
TRACE_EVENT_OF(regmap_block, regmap_async_write_start);

#define REGCACHE_SYNC_FIELDS(F)                                                                         \
	F(string, name, map_name(map))                                                                  \
	F(string, status, status)                                                                       \
	F(string, type, type)
TRACE_CLASS(regcache_sync, "regmap", (struct regmap *map, const char *type, const char *status),
	    REGCACHE_SYNC_FIELDS,
	    "%s type=%s status=%s", __get_str(name), __get_str(type), __get_str(status));
TRACE_EVENT_OF(regcache_sync, regcache_sync);

#define REGMAP_BOOL_FIELDS(F)                                                                           \
	F(string, name, map_name(map))                                                                  \
	F(field, "int", int, flag, flag)
TRACE_CLASS(regmap_bool, "regmap", (struct regmap *map, bool flag), REGMAP_BOOL_FIELDS,
	    "%s flag=%d", __get_str(name), REC->flag);
TRACE_EVENT_OF(regmap_bool, regmap_cache_only);
TRACE_EVENT_OF(regmap_bool, regmap_cache_bypass);

#define REGMAP_ASYNC_FIELDS(F)                                                                          \
	F(string, name, map_name(map))
TRACE_CLASS(regmap_async, "regmap", (struct regmap *map), REGMAP_ASYNC_FIELDS,
	    "%s", __get_str(name));
TRACE_EVENT_OF(regmap_async, regmap_async_io_complete);
TRACE_EVENT_OF(regmap_async, regmap_async_complete_start);
TRACE_EVENT_OF(regmap_async, regmap_async_complete_done);

#define REGCACHE_DROP_REGION_FIELDS(F)                                                                  \
	F(string, name, map_name(map))                                                                  \
	F(field, "unsigned int", unsigned int, from, from)                                              \
	F(field, "unsigned int", unsigned int, to, to)
TRACE_CLASS(regcache_drop_region, "regmap", (struct regmap *map, unsigned int from, unsigned int to),
	    REGCACHE_DROP_REGION_FIELDS,
	    "%s %u-%u", __get_str(name), REC->from, REC->to);
TRACE_EVENT_OF(regcache_drop_region, regcache_drop_region);
// clang-format on
