// Exported symbols: the image's tables come first, then the modules in
// list order (the newest exporter wins, unformed ones are skipped); the
// version check of one binding against a module's "__versions" records.
#include "ovtest.h"

#include "kernel/module/internal.h"

#include <ovrin/module.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/string.h>

namespace {

int older_target, newer_target;
const struct kernel_symbol older_syms[] = {
	{reinterpret_cast<unsigned long>(&older_target), "ovtest_shared", ""},
	{reinterpret_cast<unsigned long>(&older_target), "printk", ""},
};
const struct kernel_symbol newer_syms[] = {
	{reinterpret_cast<unsigned long>(&newer_target), "ovtest_shared", ""},
};
const u32 newer_crcs[] = {0x1234};

// A module record on the module list for the scope of a test.
struct listed_module {
	struct module mod = {};
	listed_module(const char *name, const struct kernel_symbol *syms, unsigned n, const u32 *crcs)
	{
		strscpy(mod.name, name, sizeof(mod.name));
		mod.state = MODULE_STATE_LIVE;
		mod.syms = syms;
		mod.num_syms = n;
		mod.crcs = crcs;
		ovrin::mutex_guard g(module_mutex);
		list_add_rcu(&mod.list, &modules);
	}
	~listed_module()
	{
		ovrin::mutex_guard g(module_mutex);
		list_del_rcu(&mod.list);
	}
};

} // namespace

OVTEST(module_symbols, image_first_then_newest_module)
{
	struct module *owner = reinterpret_cast<struct module *>(1);
	const u32 *crc = nullptr;
	const struct kernel_symbol *ks = find_symbol("module_layout", &owner, &crc);
	ASSERT_TRUE(ks != nullptr);
	EXPECT_EQ(owner, nullptr);
	EXPECT_EQ(ks->value, reinterpret_cast<unsigned long>(&module_layout));
	EXPECT_TRUE(crc != nullptr && crc >= __start___kcrctab);
	EXPECT_EQ(find_symbol("ovtest_shared", nullptr, nullptr), nullptr);

	listed_module older("ovtest_older", older_syms, 2, nullptr);
	listed_module newer("ovtest_newer", newer_syms, 1, newer_crcs);
	ks = find_symbol("ovtest_shared", &owner, &crc);
	ASSERT_TRUE(ks != nullptr);
	EXPECT_EQ(owner, &newer.mod);
	EXPECT_EQ(ks->value, reinterpret_cast<unsigned long>(&newer_target));
	EXPECT_EQ(*crc, 0x1234u);
	// The image's export wins over a module's of the same name.
	ks = find_symbol("printk", &owner, &crc);
	EXPECT_EQ(owner, nullptr);

	// A module still forming is invisible; the older one answers, without
	// CRCs.
	newer.mod.state = MODULE_STATE_UNFORMED;
	ks = find_symbol("ovtest_shared", &owner, &crc);
	ASSERT_TRUE(ks != nullptr);
	EXPECT_EQ(owner, &older.mod);
	EXPECT_EQ(crc, nullptr);
}

namespace {

// A load record whose section 1 holds the given version records (and
// len bytes of them).
struct versioned_load {
	struct modversion_info records[4] = {};
	struct elf32_shdr sechdrs[2] = {};
	struct load_info info = {};
	struct module mod = {};

	explicit versioned_load(unsigned len)
	{
		sechdrs[1].sh_addr = reinterpret_cast<unsigned long>(records);
		sechdrs[1].sh_size = len;
		info.sechdrs = sechdrs;
		info.index.vers = 1;
		info.name = "ovtest_load";
		strscpy(mod.name, "ovtest_load", sizeof(mod.name));
	}
	void record(unsigned i, const char *name, u32 crc)
	{
		records[i].crc = crc;
		strscpy(records[i].name, name, sizeof(records[i].name));
	}
};

} // namespace

OVTEST(module_symbols, version_check)
{
	static versioned_load v(3 * sizeof(struct modversion_info) + 10);
	v.record(0, "module_layout", 1);
	v.record(1, "printk", 0x77);
	// A name that fills its record with no NUL names nothing.
	memset(v.records[2].name, 'a', sizeof(v.records[2].name));
	v.records[2].crc = 5;
	// Beyond the whole records: ignored.
	v.record(3, "kfree", 9);

	const u32 right = 0x77, wrong = 0x78, five = 5, nine = 9;
	char long_name[80];
	memset(long_name, 'a', 60);
	long_name[60] = '\0';
	const struct {
		const char *row;
		const char *symbol;
		const u32 *crc;
		int ok;
		const char *log;
	} rows[] = {
		{"exporter without CRCs", "anything", nullptr, 1, nullptr},
		{"same CRC", "printk", &right, 1, nullptr},
		{"other CRC", "printk", &wrong, 0, "ovtest_load: disagrees about version of symbol printk"},
		{"no record", "kmalloc", &right, 0, "ovtest_load: no symbol version for kmalloc"},
		{"unterminated record", long_name, &five, 0, "no symbol version for"},
		{"past the last whole record", "kfree", &nine, 0, "ovtest_load: no symbol version for kfree"},
	};
	for (const auto &row : rows) {
		ovtest_capture_start();
		int ok = check_version(&v.info, row.symbol, &v.mod, row.crc);
		ovtest_capture_stop();
		EXPECT_EQ(ok, row.ok);
		if (row.log) {
			EXPECT_LOGGED(row.log);
		}
		if (ok != row.ok)
			ovtest_printf("  row: %s\n", row.row);
	}
	EXPECT_EQ(v.mod.taints, 0ul);
}
