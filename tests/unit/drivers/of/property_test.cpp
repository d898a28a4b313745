// Typed property readers and phandle lists: lengths checked against the
// request, strings that must end inside their property, and phandle
// entries with argument cells, empty entries and missing cell counts.
#include "ovtest.h"

#include "of_test.h"

#include <ovrin/errno.h>
#include <ovrin/string.h>

using namespace oftest;

namespace {

struct device_node *consumer()
{
	return of_find_node_by_path("/soc/consumer");
}

} // namespace

OVTEST(of_read, integer_arrays)
{
	ASSERT_TRUE(edge_tree() != nullptr);
	struct device_node *np = consumer();
	ASSERT_TRUE(np != nullptr);

	u32 v[6] = {};
	EXPECT_EQ(of_property_read_u32_array(np, "u32s", v, 4), 0);
	EXPECT_EQ(v[0], 1u);
	EXPECT_EQ(v[3], 4u);

	static const struct {
		const char *name;
		const char *prop;
		size_t min, max;
		int result;
	} cases[] = {
		{"exact", "u32s", 4, 0, 4},
		{"fewer than asked", "u32s", 5, 0, -EOVERFLOW},
		{"range holds it", "u32s", 2, 6, 4},
		{"more than the maximum", "u32s", 2, 3, -EOVERFLOW},
		{"missing", "nosuch", 1, 0, -EINVAL},
		{"empty", "empty", 1, 0, -EOVERFLOW},
		{"three bytes", "odd", 1, 0, -EOVERFLOW},
		// Element counts whose byte size wraps 32 bits.
		{"minimum wraps", "u32s", 0x40000001u, 0, -EOVERFLOW},
		{"maximum wraps", "u32s", 1, 0x40000001u, 4},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		memset(v, 0xee, sizeof(v));
		EXPECT_EQ(of_property_read_variable_u32_array(np, c.prop, v, c.min, c.max), c.result);
		// Nothing is written past what was read.
		const size_t written = c.result > 0 ? static_cast<size_t>(c.result) : 0;
		EXPECT_EQ(v[written], 0xeeeeeeeeu);
	}
	t->context = nullptr;

	u32 one = 0;
	EXPECT_EQ(of_property_read_u32_index(np, "u32s", 3, &one), 0);
	EXPECT_EQ(one, 4u);
	EXPECT_EQ(of_property_read_u32_index(np, "u32s", 4, &one), -EOVERFLOW);
	// Indexes whose byte offset wraps 32 bits are still past the end.
	EXPECT_EQ(of_property_read_u32_index(np, "u32s", 0x40000000u, &one), -EOVERFLOW);
	EXPECT_EQ(of_property_read_u32_index(np, "u32s", 0xffffffffu, &one), -EOVERFLOW);
	EXPECT_EQ(of_property_read_u32(np, "odd", &one), -EOVERFLOW);

	u64 w = 0;
	EXPECT_EQ(of_property_read_u64(np, "u64s", &w), 0);
	EXPECT_EQ(w, 0x0123456789abcdefULL);
	EXPECT_EQ(of_property_read_u64_index(np, "u64s", 1, &w), 0);
	EXPECT_EQ(w, 0xfedcba9876543210ULL);
	EXPECT_EQ(of_property_read_u64_index(np, "u64s", 2, &w), -EOVERFLOW);
	EXPECT_EQ(of_property_read_u64_index(np, "u64s", 0x20000000u, &w), -EOVERFLOW);

	u16 h[2] = {};
	EXPECT_EQ(of_property_read_u16_array(np, "u16s", h, 2), 0);
	EXPECT_EQ(h[0], 0x1234);
	EXPECT_EQ(h[1], 0xabcd);
	u8 b[3] = {};
	EXPECT_EQ(of_property_read_u8_array(np, "odd", b, 3), 0);
	EXPECT_EQ(b[2], 3);

	EXPECT_TRUE(of_property_read_bool(np, "empty"));
	EXPECT_FALSE(of_property_read_bool(np, "nosuch"));
}

OVTEST(of_read, element_counts)
{
	ASSERT_TRUE(edge_tree() != nullptr);
	struct device_node *np = consumer();
	EXPECT_EQ(of_property_count_u32_elems(np, "u32s"), 4);
	EXPECT_EQ(of_property_count_elems_of_size(np, "u64s", 8), 2);
	EXPECT_EQ(of_property_count_elems_of_size(np, "empty", 4), 0);
	EXPECT_EQ(of_property_count_elems_of_size(np, "nosuch", 4), -EINVAL);
	ovtest_capture_start();
	EXPECT_EQ(of_property_count_u32_elems(np, "odd"), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("OF: size of odd in node /soc/consumer is not a multiple of 4");
}

OVTEST(of_read, strings)
{
	ASSERT_TRUE(edge_tree() != nullptr);
	struct device_node *np = consumer();
	const char *s = nullptr;

	EXPECT_EQ(of_property_read_string(np, "strings", &s), 0);
	EXPECT_STREQ(s, "alpha");
	EXPECT_EQ(of_property_read_string(np, "nosuch", &s), -EINVAL);
	EXPECT_EQ(of_property_read_string(np, "odd", &s), -EILSEQ); // no terminator

	static const struct {
		int index;
		int result;
		const char *text;
	} indexed[] = {{0, 0, "alpha"}, {2, 0, "gamma"}, {3, -ENODATA, nullptr}};
	for (const auto &c : indexed) {
		t->context = c.text;
		s = nullptr;
		EXPECT_EQ(of_property_read_string_index(np, "strings", c.index, &s), c.result);
		if (c.text)
			EXPECT_STREQ(s, c.text);
	}
	t->context = nullptr;

	EXPECT_EQ(of_property_count_strings(np, "strings"), 3);
	EXPECT_EQ(of_property_count_strings(np, "empty"), -ENODATA);
	EXPECT_EQ(of_property_count_strings(np, "bad-strings"), -EILSEQ);
	EXPECT_EQ(of_property_match_string(np, "strings", "beta"), 1);
	EXPECT_EQ(of_property_match_string(np, "strings", "Beta"), -ENODATA);
	EXPECT_EQ(of_property_match_string(np, "bad-strings", "one"), 0);
	EXPECT_EQ(of_property_match_string(np, "bad-strings", "two"), -EILSEQ);
	EXPECT_EQ(of_property_match_string(np, "nosuch", "two"), -EINVAL);

	// The string walkers stop at the unterminated tail.
	struct property *prop = of_find_property(np, "bad-strings", nullptr);
	const char *first = of_prop_next_string(prop, nullptr);
	ASSERT_TRUE(first != nullptr);
	EXPECT_STREQ(first, "one");
	EXPECT_EQ(of_prop_next_string(prop, first), nullptr);
	EXPECT_EQ(of_prop_next_string(of_find_property(np, "empty", nullptr), nullptr), nullptr);

	u32 cell = 0;
	prop = of_find_property(np, "u32s", nullptr);
	const __be32 *cur = nullptr;
	int n = 0;
	while ((cur = of_prop_next_u32(prop, cur, &cell)))
		EXPECT_EQ(cell, static_cast<u32>(++n));
	EXPECT_EQ(n, 4);
}

OVTEST(of_phandle_list, entries_with_argument_cells)
{
	ASSERT_TRUE(edge_tree() != nullptr);
	struct device_node *np = consumer();
	struct device_node *ctrl = of_find_node_by_path("/soc/controller@7000");
	struct of_phandle_args args;

	memset(&args, 0, sizeof(args));
	EXPECT_EQ(of_parse_phandle_with_args(np, "refs", "#test-cells", 0, &args), 0);
	EXPECT_EQ(args.np, ctrl);
	EXPECT_EQ(args.args_count, 2);
	EXPECT_EQ(args.args[0], 1u);
	EXPECT_EQ(args.args[1], 2u);

	// Entry 1 is an empty (zero) phandle.
	EXPECT_EQ(of_parse_phandle_with_args(np, "refs", "#test-cells", 1, &args), -ENOENT);

	// Entry 2's target has no "#test-cells".
	ovtest_capture_start();
	EXPECT_EQ(of_parse_phandle_with_args(np, "refs", "#test-cells", 2, &args), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("OF: /soc/consumer: could not get #test-cells for /soc/plain@8000");
	EXPECT_EQ(of_count_phandle_with_args(np, "refs", "#test-cells"), -EINVAL);

	EXPECT_EQ(of_parse_phandle_with_args(np, "refs", "#test-cells", 3, &args), -EINVAL);
	EXPECT_EQ(of_parse_phandle_with_args(np, "refs", "#test-cells", -1, &args), -EINVAL);
	EXPECT_EQ(of_parse_phandle_with_args(np, "nosuch", "#test-cells", 0, &args), -ENOENT);

	// Fewer cells left than the target asks for.
	ovtest_capture_start();
	EXPECT_EQ(of_parse_phandle_with_args(np, "short", "#test-cells", 0, &args), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("OF: /soc/consumer: #test-cells = 2 found 1");

	EXPECT_EQ(of_parse_phandle_with_fixed_args(np, "refs", 2, 0, &args), 0);
	EXPECT_EQ(args.np, ctrl);
	EXPECT_EQ(args.args[1], 2u);
	ovtest_capture_start();
	EXPECT_EQ(of_parse_phandle_with_fixed_args(np, "short", 2, 0, &args), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("OF: /soc/consumer: phandle controller@7000 needs 2, found 1");
}

OVTEST(of_phandle_list, bare_phandles)
{
	ASSERT_TRUE(edge_tree() != nullptr);
	struct device_node *np = consumer();
	EXPECT_EQ(of_parse_phandle(np, "bare", 0), of_find_node_by_path("/soc/controller@7000"));
	EXPECT_EQ(of_parse_phandle(np, "bare", 2), of_find_node_by_path("/soc/i2c@6000"));
	EXPECT_EQ(of_parse_phandle(np, "bare", 3), nullptr);
	EXPECT_EQ(of_parse_phandle(np, "bare", -1), nullptr);
	EXPECT_EQ(of_count_phandle_with_args(np, "bare", nullptr), 3); // a 12-byte list
	EXPECT_EQ(of_count_phandle_with_args(np, "nosuch", nullptr), -ENOENT);

	struct of_phandle_iterator it;
	EXPECT_EQ(of_phandle_iterator_init(&it, np, "bare", nullptr, -1), -EINVAL);
}

OVTEST(of_phandle_list, simulator_references)
{
	ASSERT_TRUE(sim_tree() != nullptr);
	struct device_node *poweroff = of_find_node_by_path("/gpio-poweroff");
	struct of_phandle_args args;
	ASSERT_EQ(of_parse_phandle_with_args(poweroff, "gpios", "#gpio-cells", 0, &args), 0);
	EXPECT_EQ(args.np, of_find_node_by_path("/mbus@f1000000/ocp@f001000000000000/gpio@10140"));
	EXPECT_EQ(args.args_count, 2);
	EXPECT_EQ(args.args[0], 17u);

	struct device_node *cpu = of_get_cpu_node(0, nullptr);
	ASSERT_TRUE(cpu != nullptr);
	EXPECT_EQ(of_count_phandle_with_args(cpu, "clocks", "#clock-cells"), 3);
	ASSERT_EQ(of_parse_phandle_with_args(cpu, "clocks", "#clock-cells", 2, &args), 0);
	EXPECT_EQ(args.args[0], 11u);
	EXPECT_EQ(of_property_match_string(cpu, "clock-names", "powersave"), 2);
}

OVTEST(of_phandle_list, nexus_maps)
{
	static const struct {
		int index;
		int result;
		u32 args[2];
	} cases[] = {
		{0, 0, {6, 1}}, // the second map entry; bit 0 of cell 1 passes through
		{1, 0, {6, 0}},
		{2, -ENOENT, {0, 0}}, // no entry for specifier 2
		{-1, -EINVAL, {0, 0}},
	};
	ASSERT_TRUE(edge_tree() != nullptr);
	struct device_node *user = of_find_node_by_path("/soc/nexus-user");
	struct device_node *ctrl = of_find_node_by_path("/soc/gpio-controller");
	for (const auto &c : cases) {
		t->context = c.index == 2 ? "unmatched" : "entry";
		struct of_phandle_args args;
		memset(&args, 0, sizeof(args));
		EXPECT_EQ(of_parse_phandle_with_args_map(user, "gpios", "gpio", c.index, &args), c.result);
		if (c.result)
			continue;
		EXPECT_EQ(args.np, ctrl);
		EXPECT_EQ(args.args_count, 2);
		EXPECT_EQ(args.args[0], c.args[0]);
		EXPECT_EQ(args.args[1], c.args[1]);
	}
	t->context = nullptr;

	// A map whose entry leads back to its own node.
	struct of_phandle_args args;
	ovtest_capture_start();
	EXPECT_EQ(of_parse_phandle_with_args_map(user, "foos", "foo", 0, &args), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("foo-map chain too long or looping");

	ovtest_capture_start();
	of_print_phandle_args("got", &args);
	ovtest_capture_stop();
	EXPECT_LOGGED("got /soc/loop-nexus:00000000");
}

OVTEST(of_phandle_list, id_maps)
{
	ASSERT_TRUE(edge_tree() != nullptr);
	struct device_node *pci = of_find_node_by_path("/soc/pci");
	struct device_node *msi = of_find_node_by_path("/soc/msi-controller");
	struct device_node *target = nullptr;
	u32 out = 0;

	EXPECT_EQ(of_map_id(pci, 0x1ff, "msi-map", nullptr, &target, &out), 0);
	EXPECT_EQ(target, msi);
	EXPECT_EQ(out, 0xffu);

	ovtest_capture_start();
	EXPECT_EQ(of_map_id(pci, 0x200, "msi-map", nullptr, nullptr, &out), 0);
	ovtest_capture_stop();
	EXPECT_EQ(out, 0x200u); // passes through
	EXPECT_LOGGED("OF: /soc/pci: no msi-map translation for id 0x200 on (null)");

	// The mask 0xff leaves id-base 0x100 outside it.
	ovtest_capture_start();
	EXPECT_EQ(of_map_id(pci, 0x120, "masked-map", "masked-map-mask", nullptr, &out), -EFAULT);
	ovtest_capture_stop();
	EXPECT_LOGGED("Invalid masked-map translation - masked-map-mask (0xff) ignores id-base (0x100)");

	ovtest_capture_start();
	EXPECT_EQ(of_map_id(pci, 0x120, "bad-map", nullptr, nullptr, &out), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("OF: /soc/pci: Error: Bad bad-map length: 12");

	EXPECT_EQ(of_map_id(pci, 0x120, "no-map", nullptr, &target, &out), -ENODEV);
	EXPECT_EQ(of_map_id(pci, 0x120, "no-map", nullptr, nullptr, &out), 0);
	EXPECT_EQ(out, 0x120u);
	EXPECT_EQ(of_map_id(pci, 0x120, "msi-map", nullptr, nullptr, nullptr), -EINVAL);
}
