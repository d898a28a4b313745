// Statistics files: a provider over a small array of tagged entries,
// printed through its file under "trace_stat" in the order its comparison
// gives, rebuilt at each open, and registered at most once.
#include "ovtest.h"

#include "../../fs/debugfs_fixture.h"
#include "../events/perf_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/tracefs.h>
#include <ovrin/trace_stat.h>

namespace {

struct entry {
	int key;
	char tag;
};

struct provider {
	struct tracer_stat ts;
	const struct entry *entries;
	int n;
	int released;
};

provider *of(struct tracer_stat *ts)
{
	return container_of(ts, provider, ts);
}

// The provider the iteration callbacks (which get no provider) serve.
constinit provider *current_provider;

void *start(struct tracer_stat *ts)
{
	current_provider = of(ts);
	return of(ts)->n ? const_cast<struct entry *>(&of(ts)->entries[0]) : nullptr;
}

void *next(void *, int idx)
{
	return idx < current_provider->n ? const_cast<struct entry *>(&current_provider->entries[idx]) : nullptr;
}

int cmp(const void *a, const void *b)
{
	return static_cast<const entry *>(a)->key - static_cast<const entry *>(b)->key;
}

int show(struct seq_file *s, void *p)
{
	seq_printf(s, "%d%c ", static_cast<entry *>(p)->key, static_cast<entry *>(p)->tag);
	return 0;
}

int headers(struct seq_file *s)
{
	seq_puts(s, "# key\n");
	return 0;
}

void release(void *)
{
	current_provider->released++;
}

struct stat_files : debugfstest::mount {
	static const char *ensure()
	{
		debugfstest::ensure_registered();
		if (!tracefs_initialized())
			tracefs_init();
		return nullptr;
	}
	stat_files() : mount(ensure(), "tracefs") {}
	const char *cat(const char *name)
	{
		static char buf[256];
		char path[64];
		snprintf(path, sizeof path, "trace_stat/%s", name);
		long n = read(path, buf, sizeof buf);
		if (n < 0)
			snprintf(buf, sizeof buf, "error %ld", n);
		return buf;
	}
};

constexpr entry mixed[] = {{3, 'a'}, {1, 'b'}, {3, 'c'}, {2, 'd'}};

} // namespace

OVTEST(trace_stat, a_file_lists_a_fresh_snapshot_in_the_providers_order)
{
	stat_files fs;
	ASSERT_EQ(fs.error, 0);
	struct row {
		const char *name;
		bool sorted, header;
		int n;
		const char *want;
	};
	// Descending by key; of two equal keys the later produced comes
	// first; without a comparison the production order stays.
	static const row rows[] = {
		{"st_sorted", true, false, 4, "3c 3a 2d 1b "},	     {"st_unsorted", false, false, 4, "3a 1b 3c 2d "},
		{"st_header", true, true, 4, "# key\n3c 3a 2d 1b "}, {"st_empty", true, false, 0, ""},
		{"st_empty_header", false, true, 0, "# key\n"},
	};
	for (const row &r : rows) {
		provider p = {};
		p.ts = {.name = r.name,
			.stat_start = start,
			.stat_next = next,
			.stat_cmp = r.sorted ? cmp : nullptr,
			.stat_show = show,
			.stat_release = release,
			.stat_headers = r.header ? headers : nullptr};
		p.entries = mixed;
		p.n = r.n;
		ASSERT_EQ(register_stat_tracer(&p.ts), 0);
		EXPECT_STREQ(fs.cat(r.name), r.want);
		// Each open takes the provider's entries anew; closing drops them.
		EXPECT_EQ(p.released, r.n);
		p.n = r.n ? 1 : 0;
		EXPECT_STREQ(fs.cat(r.name), r.header ? (r.n ? "# key\n3a " : "# key\n") : (r.n ? "3a " : ""));
		unregister_stat_tracer(&p.ts);
		EXPECT_STREQ(fs.cat(r.name), "error -2");
	}
}

OVTEST(trace_stat, a_provider_registers_once_and_whole)
{
	stat_files fs;
	ASSERT_EQ(fs.error, 0);
	provider p = {};
	p.ts = {.name = "st_twice", .stat_start = start, .stat_next = next, .stat_cmp = cmp, .stat_show = show};
	p.entries = mixed;
	p.n = 2;
	ASSERT_EQ(register_stat_tracer(&p.ts), 0);
	EXPECT_EQ(register_stat_tracer(&p.ts), -EINVAL);
	EXPECT_STREQ(fs.cat("st_twice"), "3a 1b ");
	unregister_stat_tracer(&p.ts);
	EXPECT_STREQ(fs.cat("st_twice"), "error -2");

	struct tracer_stat partial[] = {
		{.name = "st_no_start", .stat_next = next, .stat_show = show},
		{.name = "st_no_next", .stat_start = start, .stat_show = show},
		{.name = "st_no_show", .stat_start = start, .stat_next = next},
	};
	for (auto &ts : partial) {
		EXPECT_EQ(register_stat_tracer(&ts), -EINVAL);
		EXPECT_STREQ(fs.cat(ts.name), "error -2");
	}
	EXPECT_EQ(register_stat_tracer(nullptr), -EINVAL);
}

// Statistics files are root's: on a tracefs mounted as it comes, neither
// a user nor root of a new user namespace opens one, to read or write.
OVTEST(trace_stat, others_than_root_open_no_file)
{
	stat_files fs;
	ASSERT_EQ(fs.error, 0);
	provider p = {};
	p.ts = {.name = "st_rights", .stat_start = start, .stat_next = next, .stat_cmp = cmp, .stat_show = show};
	p.entries = mixed;
	p.n = 2;
	ASSERT_EQ(register_stat_tracer(&p.ts), 0);
	for (int userns = 0; userns < 2; userns++) {
		perftest::unprivileged as(userns == 1);
		char buf[16];
		EXPECT_EQ(fs.read("trace_stat/st_rights", buf, sizeof buf), -EACCES);
		EXPECT_EQ(fs.write("trace_stat/st_rights", "1"), -EACCES);
	}
	EXPECT_STREQ(fs.cat("st_rights"), "3a 1b ");
	unregister_stat_tracer(&p.ts);
}
