// The delivered module files of the target build (<target build>/modules):
// what the loader and the module tools read of them without loading:
// the record and the functions it names, the information strings, the
// version records in their order with the image's CRCs, the parameter
// table, the release note and the profiling call sites.
#include "elf_rel.h"
#include "export_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace ovrin;

const fs::path target_dir = OVRIN_TARGET_DIR;

constexpr uint8_t R_ARM_ABS32 = 2;

std::vector<uint8_t> slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// What one delivered module must hold.
struct Expected {
    const char *name;
    std::set<std::string> modinfo;
    std::vector<std::string> imports; // after module_layout
    bool has_param;
    unsigned call_sites;
};

const std::string VERMAGIC = "vermagic=5.10.0-0.tvn8.35-marvell mod_unload modversions ARMv5 p2v8 ";

const Expected modules[] = {
    {"dummy",
     {"alias=rtnl-link-dummy", "parm=numdummies:Number of dummy pseudo devices", "parmtype=numdummies:int",
      "depends=", "intree=Y", "name=dummy", VERMAGIC},
     {"param_ops_int",
      "ethtool_op_get_ts_info",
      "eth_validate_addr",
      "eth_mac_addr",
      "rtnl_link_unregister",
      "pernet_ops_rwsem",
      "up_write",
      "rtnl_unlock",
      "__rtnl_link_unregister",
      "_cond_resched",
      "free_netdev",
      "register_netdevice",
      "alloc_netdev_mqs",
      "__rtnl_link_register",
      "rtnl_lock",
      "down_write",
      "eth_hw_addr_random",
      "ether_setup",
      "__alloc_percpu_gfp",
      "free_percpu",
      "consume_skb",
      "skb_tstamp_tx",
      "dev_lstats_read",
      "__aeabi_unwind_cpp_pr1",
      "netif_carrier_off",
      "netif_carrier_on",
      "memcpy",
      "__aeabi_unwind_cpp_pr0",
      "__gnu_mcount_nc"},
     true,
     10},
    {"heatprobe",
     {"description=heatprobe driver", "alias=of:N*T*Cmarvell,kirkwood-thermalC*",
      "alias=of:N*T*Cmarvell,kirkwood-thermal", "depends=", "intree=Y", "name=heatprobe", VERMAGIC},
     {"platform_driver_unregister", "__platform_driver_register", "thermal_zone_device_enable",
      "thermal_zone_device_register", "devm_ioremap_resource", "platform_get_resource", "devm_kmalloc",
      "__aeabi_unwind_cpp_pr0", "_dev_err", "__aeabi_uidiv", "__aeabi_unwind_cpp_pr1", "thermal_zone_device_unregister",
      "__gnu_mcount_nc"},
     false,
     4},
};

class DeliveredModule : public ::testing::TestWithParam<Expected> {
protected:
    void SetUp() override
    {
        std::string err;
        auto bytes = slurp(target_dir / "modules" / (std::string(GetParam().name) + ".ko"));
        ASSERT_FALSE(bytes.empty()) << GetParam().name << ".ko is missing";
        auto parsed = RelObject::parse(bytes, err);
        ASSERT_TRUE(parsed) << err;
        obj = std::move(*parsed);
        syms = obj.symbols();
    }

    const RelSection &section(const std::string &name)
    {
        unsigned i = obj.find(name);
        EXPECT_NE(i, 0u) << "no section " << name;
        return obj.sections()[i];
    }

    // The symbol each absolute relocation of a section names, by offset.
    std::map<uint32_t, std::string> targets(const std::string &name)
    {
        std::map<uint32_t, std::string> out;
        unsigned rel = obj.find(".rel" + name);
        EXPECT_NE(rel, 0u) << "no relocations of " << name;
        for (const RelEntry &r : obj.relocations(rel)) {
            EXPECT_EQ(r.type(), R_ARM_ABS32);
            out[r.offset] = syms.at(r.sym()).name;
        }
        return out;
    }

    RelObject obj;
    std::vector<RelSymbol> syms;
};

TEST_P(DeliveredModule, RecordNamesTheModuleAndItsFunctions)
{
    const auto &rec = section(".gnu.linkonce.this_module");
    ASSERT_EQ(rec.size(), 512u);
    EXPECT_STREQ(reinterpret_cast<const char *>(&rec.data[12]), GetParam().name);
    auto t = targets(".gnu.linkonce.this_module");
    EXPECT_EQ(t[208], "init_module");
    EXPECT_EQ(t[496], "cleanup_module");
}

TEST_P(DeliveredModule, InformationStrings)
{
    const auto &d = section(".modinfo").data;
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back(), 0);
    std::set<std::string> got;
    for (size_t at = 0; at < d.size();) {
        std::string s(reinterpret_cast<const char *>(&d[at]));
        at += s.size() + 1;
        if (!s.empty()) {
            EXPECT_TRUE(got.insert(s).second) << "twice: " << s;
        }
    }
    EXPECT_EQ(got, GetParam().modinfo);
}

TEST_P(DeliveredModule, VersionRecordsInOrderWithTheImagesCrcs)
{
    std::map<std::string, SymbolVersion> image;
    std::string err;
    auto text = slurp(target_dir / "symbol-versions");
    ASSERT_TRUE(parse_symbol_versions(std::string(text.begin(), text.end()), image, err)) << err;

    const auto &v = section("__versions").data;
    std::vector<std::string> want{"module_layout"};
    want.insert(want.end(), GetParam().imports.begin(), GetParam().imports.end());
    ASSERT_EQ(v.size(), 64 * want.size());
    for (size_t i = 0; i < want.size(); i++) {
        const char *name = reinterpret_cast<const char *>(&v[64 * i + 4]);
        EXPECT_EQ(name, want[i]) << "record " << i;
        EXPECT_EQ(v[64 * i + 63], 0) << "record " << i << ": name not terminated";
        auto e = image.find(name);
        ASSERT_NE(e, image.end()) << name << " is not exported by the image";
        EXPECT_EQ(le32(v, 64 * i), e->second.crc) << name;
    }
}

TEST_P(DeliveredModule, ParameterTable)
{
    unsigned i = obj.find("__param");
    if (!GetParam().has_param) {
        EXPECT_EQ(i, 0u);
        return;
    }
    ASSERT_NE(i, 0u);
    const auto &p = obj.sections()[i].data;
    // name, mod, ops, perm (u16), level (s8), flags (u8), arg.
    ASSERT_EQ(p.size(), 20u);
    EXPECT_EQ(p[12] | p[13] << 8, 0) << "permission 0: no sysfs file";
    EXPECT_EQ(int8_t(p[14]), -1) << "level";
    EXPECT_EQ(p[15], 0) << "flags";
    auto t = targets("__param");
    EXPECT_EQ(t[4], "__this_module");
    EXPECT_EQ(t[8], "param_ops_int");
    // The name is the text "numdummies", the argument the variable.
    auto place = [&](uint32_t offset) {
        unsigned rel = obj.find(".rel__param");
        for (const RelEntry &r : obj.relocations(rel))
            if (r.offset == offset) {
                const RelSymbol &s = syms.at(r.sym());
                return std::make_pair(unsigned(s.shndx), le32(p, offset) + (s.type() == 3 ? 0 : s.value));
            }
        ADD_FAILURE() << "no relocation at " << offset;
        return std::make_pair(0u, 0u);
    };
    auto [name_sec, name_at] = place(0);
    const auto &strs = obj.sections()[name_sec].data;
    ASSERT_LT(name_at, strs.size());
    EXPECT_STREQ(reinterpret_cast<const char *>(&strs[name_at]), "numdummies");
    auto [arg_sec, arg_at] = place(16);
    bool found = false;
    for (const auto &s : syms)
        if (s.name == "_ZN12_GLOBAL__N_110numdummiesE") {
            found = true;
            EXPECT_EQ(s.shndx, arg_sec);
            EXPECT_EQ(s.value, arg_at);
            EXPECT_EQ(s.size, 4u);
        }
    EXPECT_TRUE(found) << "no numdummies variable";
}

TEST_P(DeliveredModule, ReleaseNote)
{
    const auto &n = section(".note.Ovrin");
    EXPECT_EQ(n.type, 7u) << "SHT_NOTE";
    ASSERT_GE(n.data.size(), 12u);
    const std::string release = "5.10.0-0.tvn8.35-marvell";
    EXPECT_EQ(le32(n.data, 0), 6u);
    EXPECT_EQ(le32(n.data, 4), release.size() + 1);
    EXPECT_EQ(le32(n.data, 8), 0x100u);
    ASSERT_EQ(n.data.size(), 12u + 8 + 28);
    EXPECT_STREQ(reinterpret_cast<const char *>(&n.data[12]), "Ovrin");
    EXPECT_EQ(reinterpret_cast<const char *>(&n.data[20]), release);
}

TEST_P(DeliveredModule, ProfilingCallSites)
{
    EXPECT_EQ(section("__mcount_loc").size(), 4 * GetParam().call_sites);
}

INSTANTIATE_TEST_SUITE_P(Files, DeliveredModule, ::testing::ValuesIn(modules),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
