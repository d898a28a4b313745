// The register-map trace events ("regmap" system): registers written, read
// and read from the cache; byte-stream reads and writes around the bus
// transfer and asynchronous writes started; cache syncs, the cache-only
// and bypass modes, dropped cache regions; asynchronous completions.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#pragma once

#include <ovrin/tracepoint.h>

struct regmap;

DECLARE_TRACE_EVENT(regmap_reg_write, (struct regmap * map, unsigned int reg, unsigned int val), (map, reg, val))
DECLARE_TRACE_EVENT(regmap_reg_read, (struct regmap * map, unsigned int reg, unsigned int val), (map, reg, val))
DECLARE_TRACE_EVENT(regmap_reg_read_cache, (struct regmap * map, unsigned int reg, unsigned int val),
		    (map, reg, val))
DECLARE_TRACE_EVENT(regmap_hw_read_start, (struct regmap * map, unsigned int reg, int count), (map, reg, count))
DECLARE_TRACE_EVENT(regmap_hw_read_done, (struct regmap * map, unsigned int reg, int count), (map, reg, count))
DECLARE_TRACE_EVENT(regmap_hw_write_start, (struct regmap * map, unsigned int reg, int count), (map, reg, count))
DECLARE_TRACE_EVENT(regmap_hw_write_done, (struct regmap * map, unsigned int reg, int count), (map, reg, count))
DECLARE_TRACE_EVENT(regmap_async_write_start, (struct regmap * map, unsigned int reg, int count), (map, reg, count))
DECLARE_TRACE_EVENT(regcache_sync, (struct regmap * map, const char *type, const char *status), (map, type, status))
DECLARE_TRACE_EVENT(regmap_cache_only, (struct regmap * map, bool flag), (map, flag))
DECLARE_TRACE_EVENT(regmap_cache_bypass, (struct regmap * map, bool flag), (map, flag))
DECLARE_TRACE_EVENT(regmap_async_io_complete, (struct regmap * map), (map))
DECLARE_TRACE_EVENT(regmap_async_complete_start, (struct regmap * map), (map))
DECLARE_TRACE_EVENT(regmap_async_complete_done, (struct regmap * map), (map))
DECLARE_TRACE_EVENT(regcache_drop_region, (struct regmap * map, unsigned int from, unsigned int to), (map, from, to))
// clang-format on
