// The register-map events, each with the name of the map's device (the
// map's own name when it has none) kept in the record's tail: a register
// written, read or found in the cache; a byte-stream transfer's start and
// end; a cache sync's start and stop; a mode switched; a cache region
// dropped; asynchronous writes completing.
#include "../../drivers/base/regmap/internal.h"

#include <ovrin/device.h>
#include <ovrin/string.h>
#include <ovrin/trace_event_glue.h>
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

// Strings copied one after another into a record's tail.
struct tail_strings {
	const char *s[3];
	unsigned int len[3];
	unsigned int n = 0, total = 0;
	void add(const char *str)
	{
		s[n] = trace_str_or_null(str);
		len[n] = unsigned(strlen(s[n])) + 1;
		total += len[n++];
	}
	// Stores string i at the tail's offset off; the next offset.
	template <class R> unsigned int store(R *e, u32 &loc, unsigned int i, unsigned int off) const
	{
		loc = trace_data_loc(unsigned(offsetof(R, __data)) + off, len[i]);
		memcpy(e->__data + off, s[i], len[i]);
		return off + len[i];
	}
};

const char *map_name(const struct regmap *map)
{
	return map->dev ? dev_name(map->dev) : map->name;
}

// regmap_reg_write, regmap_reg_read, regmap_reg_read_cache
struct trace_event_raw_regmap_reg {
	struct trace_entry ent;
	u32 __data_loc_name;
	unsigned int reg;
	unsigned int val;
	char __data[];
};

void trace_event_raw_event_regmap_reg(void *data, struct regmap *map, unsigned int reg, unsigned int val)
{
	using R = trace_event_raw_regmap_reg;
	tail_strings t;
	t.add(map_name(map));
	trace_event_write<R>(data, t.total, [&](R *e) {
		t.store(e, e->__data_loc_name, 0, 0);
		e->reg = reg;
		e->val = val;
	});
}

enum print_line_t trace_raw_output_regmap_reg(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_regmap_reg *>(iter->ent);
	return trace_event_output(iter, event, "%s reg=%x val=%x\n", trace_get_str(f, f->__data_loc_name), f->reg,
				  f->val);
}

constexpr struct trace_event_fields trace_event_fields_regmap_reg[] = {
	TRACE_FIELD_DYN_STRING(name),
	TRACE_FIELD(trace_event_raw_regmap_reg, "unsigned int", reg),
	TRACE_FIELD(trace_event_raw_regmap_reg, "unsigned int", val),
	{},
};

constexpr char print_fmt_regmap_reg[] = "\"%s reg=%x val=%x\", __get_str(name), REC->reg, REC->val";

// regmap_hw_read_start, _done, regmap_hw_write_start, _done, regmap_async_write_start
struct trace_event_raw_regmap_block {
	struct trace_entry ent;
	u32 __data_loc_name;
	unsigned int reg;
	int count;
	char __data[];
};

void trace_event_raw_event_regmap_block(void *data, struct regmap *map, unsigned int reg, int count)
{
	using R = trace_event_raw_regmap_block;
	tail_strings t;
	t.add(map_name(map));
	trace_event_write<R>(data, t.total, [&](R *e) {
		t.store(e, e->__data_loc_name, 0, 0);
		e->reg = reg;
		e->count = count;
	});
}

enum print_line_t trace_raw_output_regmap_block(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_regmap_block *>(iter->ent);
	return trace_event_output(iter, event, "%s reg=%x count=%d\n", trace_get_str(f, f->__data_loc_name), f->reg,
				  f->count);
}

constexpr struct trace_event_fields trace_event_fields_regmap_block[] = {
	TRACE_FIELD_DYN_STRING(name),
	TRACE_FIELD(trace_event_raw_regmap_block, "unsigned int", reg),
	TRACE_FIELD(trace_event_raw_regmap_block, "int", count),
	{},
};

constexpr char print_fmt_regmap_block[] = "\"%s reg=%x count=%d\", __get_str(name), REC->reg, REC->count";

// regcache_sync
struct trace_event_raw_regcache_sync {
	struct trace_entry ent;
	u32 __data_loc_name;
	u32 __data_loc_status;
	u32 __data_loc_type;
	char __data[];
};

void trace_event_raw_event_regcache_sync(void *data, struct regmap *map, const char *type, const char *status)
{
	using R = trace_event_raw_regcache_sync;
	tail_strings t;
	t.add(map_name(map));
	t.add(status);
	t.add(type);
	trace_event_write<R>(data, t.total, [&](R *e) {
		unsigned int off = t.store(e, e->__data_loc_name, 0, 0);
		off = t.store(e, e->__data_loc_status, 1, off);
		t.store(e, e->__data_loc_type, 2, off);
	});
}

enum print_line_t trace_raw_output_regcache_sync(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_regcache_sync *>(iter->ent);
	return trace_event_output(iter, event, "%s type=%s status=%s\n", trace_get_str(f, f->__data_loc_name),
				  trace_get_str(f, f->__data_loc_type), trace_get_str(f, f->__data_loc_status));
}

constexpr struct trace_event_fields trace_event_fields_regcache_sync[] = {
	TRACE_FIELD_DYN_STRING(name),
	TRACE_FIELD_DYN_STRING(status),
	TRACE_FIELD_DYN_STRING(type),
	{},
};

constexpr char print_fmt_regcache_sync[] =
	"\"%s type=%s status=%s\", __get_str(name), __get_str(type), __get_str(status)";

// regmap_cache_only, regmap_cache_bypass
struct trace_event_raw_regmap_bool {
	struct trace_entry ent;
	u32 __data_loc_name;
	int flag;
	char __data[];
};

void trace_event_raw_event_regmap_bool(void *data, struct regmap *map, bool flag)
{
	using R = trace_event_raw_regmap_bool;
	tail_strings t;
	t.add(map_name(map));
	trace_event_write<R>(data, t.total, [&](R *e) {
		t.store(e, e->__data_loc_name, 0, 0);
		e->flag = flag;
	});
}

enum print_line_t trace_raw_output_regmap_bool(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_regmap_bool *>(iter->ent);
	return trace_event_output(iter, event, "%s flag=%d\n", trace_get_str(f, f->__data_loc_name), f->flag);
}

constexpr struct trace_event_fields trace_event_fields_regmap_bool[] = {
	TRACE_FIELD_DYN_STRING(name),
	TRACE_FIELD(trace_event_raw_regmap_bool, "int", flag),
	{},
};

constexpr char print_fmt_regmap_bool[] = "\"%s flag=%d\", __get_str(name), REC->flag";

// regmap_async_io_complete, regmap_async_complete_start, regmap_async_complete_done
struct trace_event_raw_regmap_async {
	struct trace_entry ent;
	u32 __data_loc_name;
	char __data[];
};

void trace_event_raw_event_regmap_async(void *data, struct regmap *map)
{
	using R = trace_event_raw_regmap_async;
	tail_strings t;
	t.add(map_name(map));
	trace_event_write<R>(data, t.total, [&](R *e) { t.store(e, e->__data_loc_name, 0, 0); });
}

enum print_line_t trace_raw_output_regmap_async(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_regmap_async *>(iter->ent);
	return trace_event_output(iter, event, "%s\n", trace_get_str(f, f->__data_loc_name));
}

constexpr struct trace_event_fields trace_event_fields_regmap_async[] = {
	TRACE_FIELD_DYN_STRING(name),
	{},
};

constexpr char print_fmt_regmap_async[] = "\"%s\", __get_str(name)";

// regcache_drop_region
struct trace_event_raw_regcache_drop_region {
	struct trace_entry ent;
	u32 __data_loc_name;
	unsigned int from;
	unsigned int to;
	char __data[];
};

void trace_event_raw_event_regcache_drop_region(void *data, struct regmap *map, unsigned int from, unsigned int to)
{
	using R = trace_event_raw_regcache_drop_region;
	tail_strings t;
	t.add(map_name(map));
	trace_event_write<R>(data, t.total, [&](R *e) {
		t.store(e, e->__data_loc_name, 0, 0);
		e->from = from;
		e->to = to;
	});
}

enum print_line_t trace_raw_output_regcache_drop_region(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_regcache_drop_region *>(iter->ent);
	return trace_event_output(iter, event, "%s %u-%u\n", trace_get_str(f, f->__data_loc_name), f->from, f->to);
}

constexpr struct trace_event_fields trace_event_fields_regcache_drop_region[] = {
	TRACE_FIELD_DYN_STRING(name),
	TRACE_FIELD(trace_event_raw_regcache_drop_region, "unsigned int", from),
	TRACE_FIELD(trace_event_raw_regcache_drop_region, "unsigned int", to),
	{},
};

constexpr char print_fmt_regcache_drop_region[] = "\"%s %u-%u\", __get_str(name), REC->from, REC->to";

} // namespace

DEFINE_EVENT_CLASS_DESC(regmap_reg, "regmap", (struct regmap *, unsigned int, unsigned int));
DEFINE_EVENT_CALL(regmap_reg, regmap_reg_write);
DEFINE_EVENT_CALL(regmap_reg, regmap_reg_read);
DEFINE_EVENT_CALL(regmap_reg, regmap_reg_read_cache);
DEFINE_EVENT_CLASS_DESC(regmap_block, "regmap", (struct regmap *, unsigned int, int));
DEFINE_EVENT_CALL(regmap_block, regmap_hw_read_start);
DEFINE_EVENT_CALL(regmap_block, regmap_hw_read_done);
DEFINE_EVENT_CALL(regmap_block, regmap_hw_write_start);
DEFINE_EVENT_CALL(regmap_block, regmap_hw_write_done);
DEFINE_EVENT_CALL(regmap_block, regmap_async_write_start);
DEFINE_EVENT_CLASS_DESC(regcache_sync, "regmap", (struct regmap *, const char *, const char *));
DEFINE_EVENT_CALL(regcache_sync, regcache_sync);
DEFINE_EVENT_CLASS_DESC(regmap_bool, "regmap", (struct regmap *, bool));
DEFINE_EVENT_CALL(regmap_bool, regmap_cache_only);
DEFINE_EVENT_CALL(regmap_bool, regmap_cache_bypass);
DEFINE_EVENT_CLASS_DESC(regmap_async, "regmap", (struct regmap *));
DEFINE_EVENT_CALL(regmap_async, regmap_async_io_complete);
DEFINE_EVENT_CALL(regmap_async, regmap_async_complete_start);
DEFINE_EVENT_CALL(regmap_async, regmap_async_complete_done);
DEFINE_EVENT_CLASS_DESC(regcache_drop_region, "regmap", (struct regmap *, unsigned int, unsigned int));
DEFINE_EVENT_CALL(regcache_drop_region, regcache_drop_region);
