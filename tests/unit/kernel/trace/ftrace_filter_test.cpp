// The function filter files of an instance, on six image functions
// recorded as a module's sites (their names are known to the symbol
// table): the kinds of pattern, an index, "!" removal, a word split over
// two writes, commands, words kept for a module not loaded, and a set
// that cannot be installed at close.
#include "../../fs/debugfs_fixture.h"
#include "ftrace_fixture.h"
#include "ovtest.h"

#include "../../../../mm/slab.h"
#include "../../image/image.h"
#include "../../mm/slab_hooks.h"

#include <asm/insn.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/ftrace.h>
#include <ovrin/kstrtox.h>
#include <ovrin/module.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/tracefs.h>

namespace {

constinit named_functions nf;

struct filter_files : debugfstest::mount {
	struct trace_array *tr = nullptr;
	struct dentry *dir = nullptr;
	char path[32] = "";

	static const char *ensure()
	{
		debugfstest::ensure_registered();
		if (!tracefs_initialized())
			tracefs_init();
		early_trace_init();
		// The "mod" command (an initcall in the kernel); -EBUSY once there.
		ftrace_mod_cmd_init();
		return nullptr;
	}

	explicit filter_files(const char *name) : mount(ensure(), "tracefs")
	{
		tr = trace_array_get_by_name(name);
		if (!tr)
			return;
		dir = tracefs_create_dir(name, nullptr);
		tr->dir = dir;
		{
			ovrin::mutex_guard events(event_mutex);
			init_tracer_tracefs(tr, dir);
		}
		strscpy(path, name, sizeof path);
	}

	~filter_files()
	{
		if (!tr)
			return;
		tr->dir = nullptr;
		tracefs_remove(dir);
		trace_array_put(tr);
		trace_array_destroy(tr);
	}

	const char *file(const char *name) const
	{
		static char buf[64];
		snprintf(buf, sizeof buf, "%s/%s", path, name);
		return buf;
	}

	// Writes each piece in turn on one open file; the first error, or 0.
	long write(const char *name, const char *const *pieces, int n, int flags = O_WRONLY | O_TRUNC) const
	{
		struct file *f = open(file(name), flags);
		if (IS_ERR(f))
			return PTR_ERR(f);
		long r = 0;
		loff_t pos = 0;
		for (int i = 0; i < n && r >= 0; i++) {
			r = vfs_write(f, ovtest_user(pieces[i]), strlen(pieces[i]), &pos);
			if (r >= 0 && r != long(strlen(pieces[i])))
				r = -EIO;
		}
		close(f);
		return r < 0 ? r : 0;
	}

	long write1(const char *name, const char *text, int flags = O_WRONLY | O_TRUNC) const
	{
		return write(name, &text, 1, flags);
	}

	const char *read(const char *name) const
	{
		static char buf[512];
		struct file *f = open(file(name));
		if (IS_ERR(f))
			return "(open failed)";
		loff_t pos = 0;
		long n = vfs_read(f, ovtest_user(buf), sizeof buf - 1, &pos);
		buf[n > 0 ? n : 0] = 0;
		close(f);
		return buf;
	}

	// The set's names, one line each, for the image functions.
	const char *filter() const { return read("set_ftrace_filter"); }
};

// The listing of the functions named in text, in record order.
const char *lines_of(const char *const *names, int n)
{
	static char buf[256];
	buf[0] = 0;
	for (int i = 0; i < nf.N; i++) {
		char sym[64];
		snprintf(sym, sizeof sym, "%ps", reinterpret_cast<void *>(nf.sites[i]));
		for (int k = 0; k < n; k++) {
			if (!strcmp(sym, names[k])) {
				strlcat(buf, sym, sizeof buf);
				strlcat(buf, "\n", sizeof buf);
			}
		}
	}
	return buf;
}

} // namespace

OVTEST(ftrace_filter, each_kind_of_pattern_selects_its_functions)
{
	ASSERT_TRUE(nf.load());
	filter_files f("ff-a");
	ASSERT_TRUE(f.tr);
	EXPECT_STREQ(f.filter(), "#### all functions enabled ####\n");
	EXPECT_STREQ(f.read("set_ftrace_notrace"), "#### no functions disabled ####\n");

	static const char *const all[] = {"kstrtou8", "kstrtos8", "kstrtou16", "kstrtos16", "kstrtouint", "kstrtoint"};
	static const char *const u8[] = {"kstrtou8"};
	static const char *const prefix[] = {"kstrtou8", "kstrtou16", "kstrtouint"};
	static const char *const suffix[] = {"kstrtou16", "kstrtos16"};
	static const char *const middle[] = {"kstrtos8", "kstrtos16"};
	static const char *const glob[] = {"kstrtou8", "kstrtos8"};
	static const char *const ints[] = {"kstrtouint", "kstrtoint"};
	struct {
		const char *word;
		const char *const *names;
		int n;
	} const cases[] = {
		{"kstrtou8", u8, 1},   {"kstrtou*", prefix, 3},	 {"*16", suffix, 2},	  {"*trtos*", middle, 2},
		{"kstrto?8", glob, 2}, {"kstrto[su]8", glob, 2}, {"kstrto*int", ints, 2}, {"kstrto*", all, 6},
	};
	for (const auto &c : cases) {
		t->context = c.word;
		ASSERT_EQ(f.write1("set_ftrace_filter", c.word), 0L);
		EXPECT_STREQ(f.filter(), lines_of(c.names, c.n));
	}
	t->context = nullptr;

	// "!" removes from what is there (the file opened without truncation).
	EXPECT_EQ(f.write1("set_ftrace_filter", "!kstrtos*", O_WRONLY), 0L);
	static const char *const unsigned_and_int[] = {"kstrtou8", "kstrtou16", "kstrtouint", "kstrtoint"};
	EXPECT_STREQ(f.filter(), lines_of(unsigned_and_int, 4));
	EXPECT_EQ(f.write1("set_ftrace_filter", "!*", O_WRONLY), 0L);
	EXPECT_STREQ(f.filter(), "#### all functions enabled ####\n");

	// A name split over two writes is one word.
	static const char *const split[] = {"kstrt", "ou16 kstrtoint"};
	EXPECT_EQ(f.write("set_ftrace_filter", split, 2), 0L);
	static const char *const two[] = {"kstrtou16", "kstrtoint"};
	EXPECT_STREQ(f.filter(), lines_of(two, 2));

	// The notrace file has its own set.
	EXPECT_EQ(f.write1("set_ftrace_notrace", "kstrtou8"), 0L);
	EXPECT_STREQ(f.read("set_ftrace_notrace"), lines_of(u8, 1));
	EXPECT_EQ(f.write1("set_ftrace_notrace", ""), 0L);
	EXPECT_EQ(f.write1("set_ftrace_filter", ""), 0L);
	nf.unload();
}

OVTEST(ftrace_filter, indexes_bad_words_and_commands)
{
	ASSERT_TRUE(nf.load());
	filter_files f("ff-b");
	ASSERT_TRUE(f.tr);
	// The records in the listing's order: index 3 is the third.
	char third[64];
	snprintf(third, sizeof third, "%ps\n", reinterpret_cast<void *>(nf.sites[2]));
	EXPECT_EQ(f.write1("set_ftrace_filter", "3"), 0L);
	EXPECT_STREQ(f.filter(), third);

	struct {
		const char *word;
		long result;
	} const bad[] = {
		{"0\n", -EINVAL},
		{"99\n", -EINVAL},
		{"no_such_function\n", -EINVAL},
		{"kstrtou8:nosuch\n", -EINVAL},
		{"kstrtou8:nosuch:3\n", -EINVAL},
	};
	for (const auto &c : bad) {
		t->context = c.word;
		EXPECT_EQ(f.write1("set_ftrace_filter", c.word, O_WRONLY), c.result);
		// A failed word leaves the set as it was.
		EXPECT_STREQ(f.filter(), third);
	}
	t->context = nullptr;

	// A word of 226 characters is taken (and names nothing), 227 are not.
	static char long_word[230];
	memset(long_word, 'x', sizeof long_word);
	long_word[226] = '\n';
	long_word[227] = 0;
	EXPECT_EQ(f.write1("set_ftrace_filter", long_word, O_WRONLY), long(-EINVAL));
	long_word[226] = 'x';
	long_word[227] = '\n';
	long_word[228] = 0;
	EXPECT_EQ(f.write1("set_ftrace_filter", long_word, O_WRONLY), long(-EINVAL));
	EXPECT_STREQ(f.filter(), third);

	// A word for a module not loaded is kept: the set matches nothing
	// until it comes, and the listing shows the word.
	EXPECT_EQ(f.write1("set_ftrace_filter", "kstrtou8:mod:notloaded\n"), 0L);
	EXPECT_STREQ(f.filter(), "#### all functions enabled ####\nkstrtou8:mod:notloaded\n");
	EXPECT_TRUE(f.tr->ops->func_hash->filter_hash->flags & FTRACE_HASH_FL_MOD);
	EXPECT_FALSE(ftrace_ops_test(f.tr->ops, nf.sites[0], nullptr));
	// Removed by "!" with its module; removing it again finds nothing.
	EXPECT_EQ(f.write1("set_ftrace_filter", "!kstrtou8:mod:notloaded\n", O_WRONLY), 0L);
	EXPECT_EQ(f.write1("set_ftrace_filter", "!kstrtou8:mod:notloaded\n", O_WRONLY), long(-EINVAL));
	EXPECT_STREQ(f.filter(), "#### all functions enabled ####\n");
	EXPECT_TRUE(ftrace_ops_test(f.tr->ops, nf.sites[0], nullptr));
	nf.unload();
}

namespace {

int fail_every_allocation(struct kmem_cache *, gfp_t)
{
	return 1;
}

} // namespace

OVTEST(ftrace_filter, a_set_that_cannot_be_installed_is_reported_and_the_old_one_stays)
{
	ASSERT_TRUE(nf.load());
	filter_files f("ff-c");
	ASSERT_TRUE(f.tr);
	static const char *const u8[] = {"kstrtou8"};
	ASSERT_EQ(f.write1("set_ftrace_filter", "kstrtou8"), 0L);

	struct file *file = f.open(f.file("set_ftrace_filter"), O_WRONLY | O_TRUNC);
	ASSERT_TRUE(!IS_ERR(file));
	loff_t pos = 0;
	ASSERT_EQ(vfs_write(file, ovtest_user("kstrtos8\n"), 9, &pos), 9L);
	ovtest_capture_start();
	failslab_hook = fail_every_allocation;
	debugfstest::mount::close(file);
	failslab_hook = nullptr;
	EXPECT_LOGGED("set_ftrace_filter not applied (error -12)");
	EXPECT_STREQ(f.filter(), lines_of(u8, 1));
	EXPECT_EQ(f.write1("set_ftrace_filter", ""), 0L);
	nf.unload();
}

// A module's removal takes the arrays' list lock, then each array's set
// lock: an open of a filter file that fails once it holds the set's lock
// lets it go before it gives back its reference to the array, which
// takes the list lock (the simulator's lock checks see the two orders).
OVTEST(ftrace_filter, a_failed_open_lets_the_sets_lock_go_before_the_array)
{
	ASSERT_TRUE(nf.load());
	filter_files f("ff-open");
	ASSERT_TRUE(f.tr);
	ASSERT_EQ(f.write1("set_ftrace_filter", "kstrtou8\n"), 0L);
	nf.unload();
	static const int modes[] = {O_WRONLY | O_TRUNC, O_WRONLY, O_RDWR};
	for (int mode : modes) {
		bool untouched = false;
		for (unsigned skip = 0; skip < 20 && !untouched; skip++) {
			stub_slab_fail_from(skip, 1);
			struct file *file = f.open(f.file("set_ftrace_filter"), mode);
			untouched = stub_slab_fails_left() == 1;
			stub_slab_fail_next(0);
			if (IS_ERR(file))
				EXPECT_EQ(PTR_ERR(file), long(-ENOMEM));
			else
				debugfstest::mount::close(file);
		}
		EXPECT_TRUE(untouched);
	}
	EXPECT_EQ(f.write1("set_ftrace_filter", ""), 0L);
}

namespace {

// Enters kstrtou8, whose site the probes patch.
void hit()
{
	u8 v;
	int r = kstrtou8("1", 0, &v);
	__asm__ volatile("" : : "r"(r) : "memory");
}

bool listed(const filter_files &f, const char *line)
{
	return strstr(f.filter(), line) != nullptr;
}

} // namespace

OVTEST(ftrace_probe, a_counted_traceoff_turns_the_buffer_off_at_most_its_count)
{
	ASSERT_TRUE(nf.load());
	{
		filter_files f("fp-a");
		ASSERT_TRUE(f.tr);
		tracer_tracing_on(f.tr);
		ASSERT_EQ(f.write1("set_ftrace_filter", "kstrtou8:traceoff:3\n", O_WRONLY), 0L);
		EXPECT_TRUE(listed(f, "kstrtou8:traceoff:count=3\n"));
		for (int round = 0; round < 4; round++) {
			t->context = round < 3 ? "counted" : "spent";
			tracer_tracing_on(f.tr);
			hit();
			EXPECT_EQ(tracer_tracing_is_on(f.tr), round == 3);
		}
		t->context = nullptr;
		EXPECT_TRUE(listed(f, "kstrtou8:traceoff:count=0\n"));
		// The same word again adds no function.
		EXPECT_EQ(f.write1("set_ftrace_filter", "kstrtou8:traceoff:3\n", O_WRONLY), long(-EINVAL));
		// An uncounted kind is listed without a count.
		ASSERT_EQ(f.write1("set_ftrace_filter", "kstrtou16:traceon\n", O_WRONLY), 0L);
		EXPECT_TRUE(listed(f, "kstrtou16:traceon:unlimited\n"));
		// Probes belong to the filter file only.
		EXPECT_EQ(f.write1("set_ftrace_notrace", "kstrtou8:traceoff\n", O_WRONLY), long(-EINVAL));
		// Removal names the kind: the uncounted traceoff never was.
		EXPECT_EQ(f.write1("set_ftrace_filter", "!kstrtou8:traceoff\n", O_WRONLY), long(-ENODEV));
		EXPECT_EQ(f.write1("set_ftrace_filter", "!kstrtou8:traceoff:0\n", O_WRONLY), 0L);
		EXPECT_FALSE(listed(f, "traceoff"));
		tracer_tracing_on(f.tr);
		hit();
		EXPECT_TRUE(tracer_tracing_is_on(f.tr));
		EXPECT_EQ(nf.count_of(kstrtou8), 0UL);
		// The instance goes with its last probe (kstrtou16's).
	}
	for (int i = 0; i < nf.N; i++)
		EXPECT_EQ(nf.count_of_site(i), 0UL);
	EXPECT_TRUE(ftrace_ops_list == &ftrace_list_end);
	nf.unload();
}

// An array's removal takes its probes off whatever the allocator says:
// a probe left on would fire with the freed array as its own.
OVTEST(ftrace_probe, an_array_removed_while_allocations_fail_leaves_no_probe_on)
{
	ASSERT_TRUE(nf.load());
	{
		filter_files f("fp-m");
		ASSERT_TRUE(f.tr);
		ASSERT_EQ(f.write1("set_ftrace_filter", "kstrtou8:traceoff:3\n", O_WRONLY), 0L);
		ASSERT_EQ(f.write1("set_ftrace_filter", "kstrtou16:stacktrace\n", O_WRONLY), 0L);
		f.tr->dir = nullptr;
		tracefs_remove(f.dir);
		trace_array_put(f.tr);
		failslab_hook = [](struct kmem_cache *, gfp_t) { return 1; };
		int r = trace_array_destroy(f.tr);
		failslab_hook = nullptr;
		EXPECT_EQ(r, 0);
		f.tr = nullptr;
	}
	EXPECT_TRUE(ftrace_ops_list == &ftrace_list_end);
	for (int i = 0; i < nf.N; i++)
		EXPECT_EQ(nf.count_of_site(i), 0UL);
	nf.unload();
}

// The filter listing reads a counted probe's mapper under ftrace_lock,
// and may be preempted there: every count leaving the mapper leaves under
// that lock too (the mapper's removal checks it), whether the probe is
// taken off some of its functions or a registration is undone part-way,
// and a registration undone leaves no count behind that would make the
// same word be refused later.  The listing is read after each step.
OVTEST(ftrace_probe, counts_leave_the_mapper_only_under_the_listings_lock)
{
	ASSERT_TRUE(nf.load());
	{
		filter_files f("fp-lock");
		ASSERT_TRUE(f.tr);
		// kstrtou8, kstrtou16 and kstrtouint.
		ASSERT_EQ(f.write1("set_ftrace_filter", "kstrtou*:traceoff:4\n", O_WRONLY), 0L);
		// A removal names the counted kind by a count.
		EXPECT_EQ(f.write1("set_ftrace_filter", "!kstrtou8:traceoff:0\n", O_WRONLY), 0L);
		EXPECT_FALSE(listed(f, "kstrtou8:"));
		EXPECT_TRUE(listed(f, "kstrtou16:traceoff:count=4\n"));

		// Four functions new to the probe (kstrtou8 among them again),
		// two it holds; each allocation of the registration fails in
		// turn, then each pair, until one goes through untouched.
		static const char *const added[] = {"kstrtou8:traceoff:count=2\n", "kstrtos8:traceoff:count=2\n",
						    "kstrtos16:traceoff:count=2\n", "kstrtoint:traceoff:count=2\n"};
		static const char *const removals[] = {"!kstrtou8:traceoff:0\n", "!kstrtos*:traceoff:0\n",
						       "!kstrtoint:traceoff:0\n"};
		char where[48];
		for (unsigned fails = 1; fails <= 2; fails++) {
			bool untouched = false;
			for (unsigned skip = 0; skip < 100 && !untouched; skip++) {
				stub_slab_fail_from(skip, fails);
				long r = f.write1("set_ftrace_filter", "kstrto*:traceoff:2\n", O_WRONLY);
				untouched = stub_slab_fails_left() == fails;
				stub_slab_fail_next(0);
				snprintf(where, sizeof where, "%u failing after %u", fails, skip);
				t->context = where;
				EXPECT_TRUE(r == 0 || r == -ENOMEM);
				// All four functions or none; the others as they were.
				for (const char *line : added)
					EXPECT_EQ(listed(f, line), r == 0);
				EXPECT_TRUE(listed(f, "kstrtou16:traceoff:count=4\n"));
				EXPECT_TRUE(listed(f, "kstrtouint:traceoff:count=4\n"));
				// Undone, the word goes in next time; done, it adds nothing.
				EXPECT_EQ(f.write1("set_ftrace_filter", "kstrto*:traceoff:2\n", O_WRONLY),
					  r ? 0L : long(-EINVAL));
				for (const char *word : removals)
					EXPECT_EQ(f.write1("set_ftrace_filter", word, O_WRONLY), 0L);
				for (const char *line : added)
					EXPECT_FALSE(listed(f, line));
			}
			EXPECT_TRUE(untouched);
		}
		t->context = nullptr;
		EXPECT_TRUE(listed(f, "kstrtou16:traceoff:count=4\n"));
		EXPECT_TRUE(listed(f, "kstrtouint:traceoff:count=4\n"));
	}
	for (int i = 0; i < nf.N; i++)
		EXPECT_EQ(nf.count_of_site(i), 0UL);
	EXPECT_TRUE(ftrace_ops_list == &ftrace_list_end);
	nf.unload();
}

// What a probe's lock is held for: the functions a word names are looked
// up over every record before it is taken, so that a word naming nothing
// the probe lacks (or, after "!", nothing it holds) allocates nothing
// under it, however many functions the probe holds, and the probe stays
// as it was.  The allocator's hook counts the allocations made while the
// watched probe's lock is held.
namespace {
constinit struct mutex *watched_probe_lock;
constinit unsigned allocations_under_probe_lock;
} // namespace

OVTEST(ftrace_probe, a_word_adding_or_removing_nothing_allocates_nothing_under_the_probes_lock)
{
	ASSERT_TRUE(nf.load());
	static const struct {
		const char *held, *word, *listing;
	} cases[] = {
		// Every function held: the same word, one of them, a prefix.
		{"kstrto*:traceoff:4\n", "kstrto*:traceoff:2\n", "kstrtos16:traceoff:count=4\n"},
		{"kstrto*:traceoff:4\n", "kstrtou8:traceoff:2\n", "kstrtou8:traceoff:count=4\n"},
		{"kstrtou*:traceoff:4\n", "kstrtou*:traceoff:2\n", "kstrtouint:traceoff:count=4\n"},
		// A removal of functions the probe does not hold.
		{"kstrtou*:traceoff:4\n", "!kstrtos*:traceoff:0\n", "kstrtou16:traceoff:count=4\n"},
		{"kstrtou8:traceoff:4\n", "!kstrtoint:traceoff:0\n", "kstrtou8:traceoff:count=4\n"},
	};
	for (const auto &c : cases) {
		t->context = c.word;
		filter_files f("fp-held");
		ASSERT_TRUE(f.tr);
		ASSERT_EQ(f.write1("set_ftrace_filter", c.held, O_WRONLY), 0L);
		ASSERT_TRUE(!list_empty(&f.tr->func_probes));
		auto *probe = list_first_entry(&f.tr->func_probes, struct ftrace_func_probe, list);
		const unsigned long held = probe->ops.func_hash->filter_hash->count;
		watched_probe_lock = &probe->ops.func_hash->regex_lock;
		allocations_under_probe_lock = 0;
		failslab_hook = [](struct kmem_cache *, gfp_t) {
			if (mutex_is_locked(watched_probe_lock))
				allocations_under_probe_lock++;
			return 0;
		};
		long r = f.write1("set_ftrace_filter", c.word, O_WRONLY);
		failslab_hook = nullptr;
		watched_probe_lock = nullptr;
		EXPECT_EQ(r, long(-EINVAL));
		EXPECT_EQ(allocations_under_probe_lock, 0U);
		EXPECT_EQ(probe->ops.func_hash->filter_hash->count, held);
		EXPECT_TRUE(listed(f, c.listing));
	}
	t->context = nullptr;
	for (int i = 0; i < nf.N; i++)
		EXPECT_EQ(nf.count_of_site(i), 0UL);
	EXPECT_TRUE(ftrace_ops_list == &ftrace_list_end);
	nf.unload();
}

// A tracer killed for a fault in its code rewrites no site again, and
// the sites it left calling the entry code still reach the dispatcher,
// which walks the list of clients: an array removed after the kill takes
// its probe off that list before the probe is freed.
OVTEST(ftrace_probe, a_probe_freed_after_a_kill_is_off_the_list_first)
{
	ASSERT_TRUE(nf.load());
	const unsigned long site = ftrace_location(reinterpret_cast<unsigned long>(kstrtou8));
	const int started = ftrace_start_up;
	{
		filter_files f("fp-kill");
		ASSERT_TRUE(f.tr);
		ASSERT_EQ(f.write1("set_ftrace_filter", "kstrtou8:traceoff:5\n", O_WRONLY), 0L);
		ASSERT_EQ(f.write1("set_ftrace_filter", "kstrtou16:stacktrace\n", O_WRONLY), 0L);
		ftrace_kill();
		f.tr->dir = nullptr;
		tracefs_remove(f.dir);
		trace_array_put(f.tr);
		EXPECT_EQ(trace_array_destroy(f.tr), 0);
		f.tr = nullptr;
	}
	EXPECT_EQ(*reinterpret_cast<const u32 *>(site),
		  u32(arm_gen_branch_link(site, reinterpret_cast<unsigned long>(ftrace_caller))));
	EXPECT_TRUE(ftrace_ops_list == &ftrace_list_end);
	EXPECT_EQ(ftrace_start_up, started);
	// The dispatcher, reached from the site, finds nobody.
	if (ftrace_ops_list == &ftrace_list_end)
		hit();
	// As it was for the cases that follow: tracing back on, and the
	// sites rewritten here, as nothing rewrote them since the kill.
	ftrace_disabled = 0;
	ftrace_enabled = 1;
	for (int i = 0; i < nf.N; i++)
		ftrace_modify_code(nf.sites[i], 0, ARM_MCOUNT_NOP, false);
	nf.unload();
}

OVTEST(ftrace_probe, a_snapshot_command_swaps_the_buffers_on_entry_at_most_its_count)
{
	ASSERT_TRUE(nf.load());
	{
		filter_files f("fp-snap");
		ASSERT_TRUE(f.tr);
		EXPECT_FALSE(f.tr->allocated_snapshot);
		struct trace_buffer *const first = f.tr->array_buffer.buffer;
		// Setting the command sizes the spare buffer.
		ASSERT_EQ(f.write1("set_ftrace_filter", "kstrtou8:snapshot:2\n", O_WRONLY), 0L);
		EXPECT_TRUE(f.tr->allocated_snapshot);
		EXPECT_TRUE(listed(f, "kstrtou8:snapshot:count=2\n"));
		// Each swap exchanges the buffers: two swaps, then none.
		struct trace_buffer *const after[] = {f.tr->max_buffer.buffer, first, first};
		for (int round = 0; round < 3; round++) {
			t->context = round < 2 ? "counted" : "spent";
			hit();
			EXPECT_TRUE(f.tr->array_buffer.buffer == after[round]);
		}
		t->context = nullptr;
		EXPECT_TRUE(listed(f, "kstrtou8:snapshot:count=0\n"));
		// Uncounted: a swap on every entry.
		ASSERT_EQ(f.write1("set_ftrace_filter", "kstrtou16:snapshot\n", O_WRONLY), 0L);
		EXPECT_TRUE(listed(f, "kstrtou16:snapshot:unlimited\n"));
		for (int round = 0; round < 3; round++) {
			struct trace_buffer *before = f.tr->array_buffer.buffer;
			u16 v;
			EXPECT_EQ(kstrtou16("7", 0, &v), 0);
			EXPECT_TRUE(f.tr->array_buffer.buffer != before);
		}
		static const struct {
			const char *file, *word;
			long result;
		} refused[] = {
			{"set_ftrace_notrace", "kstrtou8:snapshot\n", -EINVAL},
			{"set_ftrace_filter", "kstrtou32:snapshot:many\n", -EINVAL},
			// The uncounted kind holds kstrtou16 only.
			{"set_ftrace_filter", "!kstrtou8:snapshot\n", -EINVAL},
		};
		for (const auto &c : refused) {
			t->context = c.word;
			EXPECT_EQ(f.write1(c.file, c.word, O_WRONLY), c.result);
		}
		t->context = nullptr;
		EXPECT_FALSE(listed(f, "kstrtou32"));
		// Removal names the counted kind; the uncounted one stays.
		EXPECT_EQ(f.write1("set_ftrace_filter", "!kstrtou8:snapshot:0\n", O_WRONLY), 0L);
		EXPECT_FALSE(listed(f, "kstrtou8:snapshot"));
		EXPECT_TRUE(listed(f, "kstrtou16:snapshot:unlimited\n"));
		EXPECT_EQ(nf.count_of(kstrtou8), 0UL);
		EXPECT_EQ(f.write1("set_ftrace_filter", "!kstrtou16:snapshot\n", O_WRONLY), 0L);
		EXPECT_FALSE(listed(f, "snapshot"));
	}
	for (int i = 0; i < nf.N; i++)
		EXPECT_EQ(nf.count_of_site(i), 0UL);
	EXPECT_TRUE(ftrace_ops_list == &ftrace_list_end);
	nf.unload();
}

OVTEST(ftrace_probe, event_commands_switch_an_event_through_its_soft_mode)
{
	ASSERT_TRUE(nf.load());
	{
		filter_files f("fp-ev");
		ASSERT_TRUE(f.tr);
		register_event_cmds();
		struct trace_event_file *file = find_event_file(f.tr, "sched", "sched_switch");
		ASSERT_TRUE(file != nullptr);
		static const struct {
			const char *word;
			long result;
		} refused[] = {
			{"no_such_function_here:enable_event:sched:sched_switch\n", -ENOENT},
			{"kstrtou8:enable_event:sched:no_such_event\n", -EINVAL},
			{"kstrtou8:enable_event:sched\n", -EINVAL},
			{"kstrtou8:enable_event\n", -EINVAL},
			{"kstrtou8:disable_event:sched:sched_switch:x\n", -EINVAL},
		};
		for (const auto &c : refused) {
			t->context = c.word;
			EXPECT_EQ(f.write1("set_ftrace_filter", c.word, O_WRONLY), c.result);
			EXPECT_STREQ(f.read("events/sched/sched_switch/enable"), "0\n");
		}
		t->context = nullptr;
		EXPECT_EQ(f.write1("set_ftrace_notrace", "kstrtou8:enable_event:sched:sched_switch\n", O_WRONLY),
			  long(-EINVAL));

		// Counted: on twice, and only after being switched off between.
		ASSERT_EQ(f.write1("set_ftrace_filter", "kstrtou8:enable_event:sched:sched_switch:2\n", O_WRONLY), 0L);
		EXPECT_STREQ(f.read("events/sched/sched_switch/enable"), "0*\n");
		EXPECT_TRUE(listed(f, "kstrtou8:enable_event:sched:sched_switch:count=2\n"));
		for (int round = 0; round < 3; round++) {
			set_bit(6, &file->flags);
			hit();
			hit();
			EXPECT_EQ(!(file->flags & EVENT_FILE_FL_SOFT_DISABLED), round < 2);
		}
		EXPECT_TRUE(listed(f, "kstrtou8:enable_event:sched:sched_switch:count=0\n"));
		// Uncounted, the other way.
		ASSERT_EQ(f.write1("set_ftrace_filter", "kstrtou16:disable_event:sched:sched_switch\n", O_WRONLY), 0L);
		EXPECT_TRUE(listed(f, "kstrtou16:disable_event:sched:sched_switch:unlimited\n"));
		clear_bit(6, &file->flags);
		u16 v;
		EXPECT_EQ(kstrtou16("2", 0, &v), 0);
		EXPECT_TRUE(file->flags & EVENT_FILE_FL_SOFT_DISABLED);

		// Removed from every function: the event is as it was.
		EXPECT_EQ(f.write1("set_ftrace_filter", "!kstrtou8:enable_event:sched:sched_switch:0\n", O_WRONLY), 0L);
		EXPECT_STREQ(f.read("events/sched/sched_switch/enable"), "0*\n");
		EXPECT_EQ(f.write1("set_ftrace_filter", "!kstrtou16:disable_event:sched:sched_switch\n", O_WRONLY), 0L);
		EXPECT_STREQ(f.read("events/sched/sched_switch/enable"), "0\n");
		EXPECT_FALSE(listed(f, "_event"));
	}
	nf.unload();
}

OVTEST(ftrace_filter, a_removed_modules_functions_leave_the_sets)
{
	ASSERT_TRUE(nf.load());
	unsigned long site = ftrace_location(reinterpret_cast<unsigned long>(kstrtou8));
	struct ftrace_hash *set = nullptr;
	{
		filter_files f("ff-d");
		if (f.tr && f.write1("set_ftrace_filter", "kstrtou8\n") == 0)
			set = f.tr->ops->func_hash->filter_hash;
		EXPECT_TRUE(set && ftrace_lookup_ip(set, site) != nullptr);
		nf.unload();
		if (set) {
			// The entry stays (the set still filters) but names no site.
			EXPECT_EQ(set->count, 1UL);
			EXPECT_TRUE(ftrace_lookup_ip(set, site) == nullptr);
			EXPECT_FALSE(ftrace_ops_test(f.tr->ops, site, nullptr));
		}
	}
}

namespace {

// The sites as the module's text brings them when it is loaded again: a
// module removed with a probe on leaves them calling the tracer.
void reload_text()
{
	for (int i = 0; i < nf.N; i++) {
		u32 call = u32(arm_gen_branch_link(nf.sites[i], reinterpret_cast<unsigned long>(__gnu_mcount_nc)));
		ftrace_modify_code(nf.sites[i], 0, call, false);
	}
}

} // namespace

// A removed module's functions leave the probes too: a probe left with
// none of them goes, and the module loaded again at the same address gets
// no probe it never asked for.  Without the memory to copy a probe's set
// the probe goes whole.
OVTEST(ftrace_probe, a_removed_modules_functions_leave_the_probes)
{
	static constexpr struct {
		const char *name;
		bool allocations_fail;
	} cases[] = {{"fp-r", false}, {"fp-rf", true}};
	for (const auto &c : cases) {
		t->context = c.name;
		ASSERT_TRUE(nf.load());
		{
			filter_files f(c.name);
			ASSERT_TRUE(f.tr);
			ASSERT_EQ(f.write1("set_ftrace_filter", "kstrtou8:traceoff:3\n", O_WRONLY), 0L);
			ASSERT_EQ(f.write1("set_ftrace_filter", "kstrtou16:traceoff:3\n", O_WRONLY), 0L);
			if (c.allocations_fail)
				failslab_hook = [](struct kmem_cache *, gfp_t) { return 1; };
			nf.unload();
			failslab_hook = nullptr;
			EXPECT_FALSE(listed(f, "kstrtou8"));
			EXPECT_TRUE(list_empty(&f.tr->func_probes));
			reload_text();
			ASSERT_TRUE(nf.load());
			EXPECT_EQ(nf.count_of(kstrtou8), 0UL);
			tracer_tracing_on(f.tr);
			hit();
			EXPECT_TRUE(tracer_tracing_is_on(f.tr));
			// The function can be asked for again, with a count of its own.
			ASSERT_EQ(f.write1("set_ftrace_filter", "kstrtou8:traceoff:1\n", O_WRONLY), 0L);
			EXPECT_TRUE(listed(f, "kstrtou8:traceoff:count=1\n"));
			hit();
			EXPECT_FALSE(tracer_tracing_is_on(f.tr));
			nf.unload();
			reload_text();
			EXPECT_FALSE(listed(f, "kstrtou8"));
		}
		EXPECT_TRUE(ftrace_ops_list == &ftrace_list_end);
	}
	t->context = nullptr;
}
