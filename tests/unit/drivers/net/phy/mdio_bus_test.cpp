// The MDIO bus on a bus of register files: the scan and its mask, a scan
// error unwinding the devices found below it, identification from the
// identifier registers, read-modify-write without a needless write, the
// per-address counters and their sysfs files, and the device map.
#include "phy_fixture.h"

#include <ovrin/err.h>

using phytest::fake_bus;

namespace {

// A driver for every PHY whose identifier starts 0x0aaa: binds at the scan.
struct phy_driver test_phy_driver = {
	.phy_id = 0x0aaa0000,
	.name = "phytest-a",
	.phy_id_mask = 0xffff0000,
	.get_features = genphy_read_abilities,
};

} // namespace

OVTEST(mdio_bus, full_mask_scans_nothing_and_still_registers)
{
	fake_bus f;
	for (int a = 0; a < 32; a++)
		f.phy(a, 0x01410c00);
	ASSERT_EQ(f.reg("mask-all", ~0u), 0);
	EXPECT_EQ(f.bus->state, MDIOBUS_REGISTERED);
	EXPECT_EQ(f.nlog, 0u);
	for (int a = 0; a < 32; a++)
		EXPECT_TRUE(f.bus->mdio_map[a] == nullptr);
	// Only the clear bits of the mask are probed: two reads each.
	fake_bus g;
	g.phy(3, 0x01410c00);
	ASSERT_EQ(g.reg("mask-some", ~((1u << 3) | (1u << 9))), 0);
	EXPECT_EQ(g.nlog, 4u);
	ASSERT_TRUE(mdiobus_get_phy(g.bus, 3) != nullptr);
	EXPECT_STREQ(phydev_name(mdiobus_get_phy(g.bus, 3)), "mask-some:03");
	EXPECT_TRUE(mdiobus_get_phy(g.bus, 9) == nullptr);
	EXPECT_TRUE(mdiobus_get_phy(g.bus, 32) == nullptr);
}

OVTEST(mdio_bus, identification_by_identifier_registers)
{
	const struct {
		const char *row;
		u16 id1, id2;
		bool found;
	} rows[] = {
		{"all ones: nobody", 0xffff, 0xffff, false},
		{"low 29 bits all ones: nobody", 0x1fff, 0xffff, false},
		{"zero is a PHY", 0x0000, 0x0000, true},
		{"a real identifier", 0x0141, 0x0e90, true},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		fake_bus f;
		f.phy(4, u32(r.id1) << 16 | r.id2);
		ASSERT_EQ(f.reg("ident", ~(1u << 4)), 0);
		struct phy_device *phy = mdiobus_get_phy(f.bus, 4);
		EXPECT_EQ(phy != nullptr, r.found);
		if (phy)
			EXPECT_EQ(phy->phy_id, u32(r.id1) << 16 | r.id2);
	}
	t->context = nullptr;
	// A read error other than -EIO or -ENODEV is the scan's error.
	fake_bus f;
	f.make("ident-err", ~(1u << 2));
	f.fail_addr = 2;
	f.read_error = -ETIMEDOUT;
	EXPECT_EQ(__mdiobus_register(f.bus, nullptr), -EIO);
	EXPECT_EQ(f.bus->state, MDIOBUS_UNREGISTERED);
}

OVTEST(mdio_bus, scan_error_unwinds_the_devices_found_below)
{
	phytest::ready();
	ASSERT_EQ(phy_driver_register(&test_phy_driver, nullptr), 0);
	fake_bus f;
	for (int a = 0; a < 5; a++)
		f.phy(a, 0x0aaa0001);
	f.make("unwind");
	f.fail_addr = 5;
	f.read_error = -EAGAIN;
	EXPECT_EQ(__mdiobus_register(f.bus, nullptr), -EIO);
	for (int a = 0; a < 32; a++)
		EXPECT_TRUE(f.bus->mdio_map[a] == nullptr);
	EXPECT_EQ(f.bus->state, MDIOBUS_UNREGISTERED);
	// Nothing is left on the bus type either.
	EXPECT_TRUE(bus_find_device(&mdio_bus_type, nullptr, "unwind:04", device_match_name) == nullptr);

	// The same PHYs without the fault bind the driver at the scan.
	fake_bus g;
	for (int a = 0; a < 5; a++)
		g.phy(a, 0x0aaa0001);
	ASSERT_EQ(g.reg("bound", ~0x1fu), 0);
	struct phy_device *phy = mdiobus_get_phy(g.bus, 4);
	ASSERT_TRUE(phy != nullptr);
	EXPECT_EQ(phy->drv, &test_phy_driver);
	EXPECT_EQ(phy->state, PHY_READY);
	phy_driver_unregister(&test_phy_driver);
	EXPECT_TRUE(phy->drv == nullptr);
	EXPECT_EQ(phy->state, PHY_DOWN);
}

OVTEST(mdio_bus, modify_writes_only_a_change_and_counts_every_access)
{
	fake_bus f;
	f.phy(1, 0x01410c00);
	ASSERT_EQ(f.reg("modify", ~0u), 0);
	f.regs[1][4] = 0x01e1;
	const struct mdio_bus_stats &s = f.bus->stats[1];

	// Same value: one read, no write.
	EXPECT_EQ(mdiobus_modify(f.bus, 1, 4, 0x0180, 0x0180), 0);
	EXPECT_EQ(s.transfers, 1ull);
	EXPECT_EQ(s.reads, 1ull);
	EXPECT_EQ(s.writes, 0ull);
	EXPECT_EQ(f.writes_to(1, 4), 0u);
	{
		ovrin::mutex_guard g(f.bus->mdio_lock);
		EXPECT_EQ(__mdiobus_modify_changed(f.bus, 1, 4, 0x0180, 0x0180), 0);
		EXPECT_EQ(__mdiobus_modify_changed(f.bus, 1, 4, 0x0180, 0x0080), 1);
	}
	EXPECT_EQ(f.regs[1][4], 0x00e1);
	EXPECT_EQ(s.writes, 1ull);

	// A failed read counts a transfer and an error, and writes nothing.
	f.fail_addr = 1;
	f.read_error = -EIO;
	EXPECT_EQ(mdiobus_modify(f.bus, 1, 4, 0xffff, 0), -EIO);
	EXPECT_EQ(s.errors, 1ull);
	EXPECT_EQ(s.transfers, 5ull);
	EXPECT_EQ(f.regs[1][4], 0x00e1);
	// A failed write likewise.
	f.read_error = 0;
	f.write_error = -EIO;
	EXPECT_EQ(mdiobus_write(f.bus, 1, 4, 0), -EIO);
	EXPECT_EQ(s.errors, 2ull);
	EXPECT_EQ(s.writes, 1ull);
}

OVTEST(mdio_bus, statistics_files_per_address_and_summed)
{
	fake_bus f;
	f.phy(2, 0x01410c00);
	ASSERT_EQ(f.reg("stats", ~(1u << 2)), 0);
	mdiobus_read(f.bus, 2, 1);
	mdiobus_read(f.bus, 7, 1);
	mdiobus_write(f.bus, 7, 0, 0);
	f.fail_addr = 7;
	f.read_error = -EIO;
	mdiobus_read(f.bus, 7, 1);
	mdiobus_read(f.bus, 7, 2);
	char buf[32];
	const struct {
		const char *file;
		const char *want;
	} rows[] = {
		{"statistics/transfers", "7\n"}, {"statistics/reads", "4\n"},	     {"statistics/writes", "1\n"},
		{"statistics/errors", "2\n"},	 {"statistics/errors_7", "2\n"},     {"statistics/errors_2", "0\n"},
		{"statistics/reads_2", "3\n"},	 {"statistics/transfers_31", "0\n"},
	};
	for (const auto &r : rows) {
		t->context = r.file;
		ASSERT_TRUE(dmtest::read(&f.bus->dev.kobj, r.file, buf, sizeof buf) > 0);
		EXPECT_STREQ(buf, r.want);
	}
	// The PHY's own files count its address.
	t->context = "device";
	struct phy_device *phy = mdiobus_get_phy(f.bus, 2);
	ASSERT_TRUE(phy != nullptr);
	ASSERT_TRUE(dmtest::read(&phy->mdio.dev.kobj, "statistics/reads", buf, sizeof buf) > 0);
	EXPECT_STREQ(buf, "3\n");
	ASSERT_TRUE(dmtest::read(&phy->mdio.dev.kobj, "phy_id", buf, sizeof buf) > 0);
	EXPECT_STREQ(buf, "0x01410c00\n");
	ASSERT_TRUE(dmtest::read(&phy->mdio.dev.kobj, "phy_interface", buf, sizeof buf) > 0);
	EXPECT_STREQ(buf, "gmii\n");
	// The class finds the bus by its name, with or without a newline.
	struct mii_bus *found = mdio_find_bus("stats\n");
	EXPECT_EQ(found, f.bus);
	if (found)
		put_device(&found->dev);
}

OVTEST(mdio_bus, device_map_and_unregistering_twice)
{
	fake_bus f;
	ASSERT_EQ(f.reg("map", ~0u), 0);
	struct mdio_device *a = mdio_device_create(f.bus, 6);
	ASSERT_TRUE(!IS_ERR(a));
	struct mdio_device *b = mdio_device_create(f.bus, 6);
	ASSERT_TRUE(!IS_ERR(b));
	EXPECT_EQ(mdio_device_register(a), 0);
	EXPECT_EQ(mdio_device_register(b), -EBUSY);
	EXPECT_EQ(f.bus->mdio_map[6], a);
	EXPECT_TRUE(mdiobus_get_phy(f.bus, 6) == nullptr); // not a PHY
	EXPECT_EQ(mdiobus_unregister_device(b), -EINVAL);
	mdio_device_free(b);
	// Unregistering removes and frees it; a second time only warns.
	mdiobus_unregister(f.bus);
	EXPECT_TRUE(f.bus->mdio_map[6] == nullptr);
	EXPECT_EQ(f.bus->state, MDIOBUS_UNREGISTERED);
	mdiobus_unregister(f.bus);
	EXPECT_EQ(f.bus->state, MDIOBUS_UNREGISTERED);
	// Board records for a bus registered before them make nothing there.
	static const struct mdio_board_info late = {.bus_id = "map", .modalias = "late", .mdio_addr = 9};
	EXPECT_EQ(mdiobus_register_board_info(&late, 1), 0);
	EXPECT_TRUE(f.bus->mdio_map[9] == nullptr);
}
