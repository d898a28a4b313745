// The Kirkwood MPP controller ("kirkwood-pinctrl"): one register block of
// 4-bit selectors for the 88F6180, 88F6190, 88F6192, 88F6281, 88F6282,
// 98DX4122 and 98DX1135, which share one table of pins 0 to 49 whose
// settings are tagged with the SoCs that offer them.
#include "pinctrl-mvebu.h"

#include <ovrin/init.h>
#include <ovrin/of.h>
#include <ovrin/of_device.h>
#include <ovrin/platform_device.h>

namespace {

enum : u8 {
	V_88F6180 = 1 << 0,
	V_88F6190 = 1 << 1,
	V_88F6192 = 1 << 2,
	V_88F6281 = 1 << 3,
	V_88F6282 = 1 << 4,
	V_98DX4122 = 1 << 5,
	V_98DX1135 = 1 << 6,
	V_ALL = V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282 | V_98DX4122 | V_98DX1135,
};

constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp0[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x1, "nand", "io2", V_ALL},
	{0x2, "spi", "cs", V_ALL},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp1[] = {
	{0x0, "gpo", nullptr, V_ALL},
	{0x1, "nand", "io3", V_ALL},
	{0x2, "spi", "mosi", V_ALL},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp2[] = {
	{0x0, "gpo", nullptr, V_ALL},
	{0x1, "nand", "io4", V_ALL},
	{0x2, "spi", "sck", V_ALL},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp3[] = {
	{0x0, "gpo", nullptr, V_ALL},
	{0x1, "nand", "io5", V_ALL},
	{0x2, "spi", "miso", V_ALL},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp4[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x1, "nand", "io6", V_ALL},
	{0x2, "uart0", "rxd", V_ALL},
	{0x5, "sata1", "act", V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "hsync", V_88F6282},
	{0xd, "ptp", "clk", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp5[] = {
	{0x0, "gpo", nullptr, V_ALL},
	{0x1, "nand", "io7", V_ALL},
	{0x2, "uart0", "txd", V_ALL},
	{0x4, "ptp", "trig", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281},
	{0x5, "sata0", "act", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "vsync", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp6[] = {
	{0x1, "sysrst", "out", V_ALL},
	{0x2, "spi", "mosi", V_ALL},
	{0x3, "ptp", "trig", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp7[] = {
	{0x0, "gpo", nullptr, V_ALL},
	{0x1, "pex", "rsto", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281 | V_98DX4122 | V_98DX1135},
	{0x2, "spi", "cs", V_ALL},
	{0x3, "ptp", "trig", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281},
	{0xb, "lcd", "pwm", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp8[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x1, "twsi0", "sda", V_ALL},
	{0x2, "uart0", "rts", V_ALL},
	{0x3, "uart1", "rts", V_ALL},
	{0x4, "mii-1", "rxerr", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x5, "sata1", "prsnt", V_88F6192 | V_88F6281 | V_88F6282},
	{0xc, "ptp", "clk", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281},
	{0xd, "mii", "col", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp9[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x1, "twsi0", "sck", V_ALL},
	{0x2, "uart0", "cts", V_ALL},
	{0x3, "uart1", "cts", V_ALL},
	{0x5, "sata0", "prsnt", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0xc, "ptp", "evreq", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281},
	{0xd, "mii", "crs", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp10[] = {
	{0x0, "gpo", nullptr, V_ALL},
	{0x2, "spi", "sck", V_ALL},
	{0x3, "uart0", "txd", V_ALL},
	{0x5, "sata1", "act", V_88F6192 | V_88F6281 | V_88F6282},
	{0xc, "ptp", "trig", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp11[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x2, "spi", "miso", V_ALL},
	{0x3, "uart0", "rxd", V_ALL},
	{0x4, "ptp-1", "evreq", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281},
	{0xc, "ptp-2", "trig", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281},
	{0xd, "ptp", "clk", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281},
	{0x5, "sata0", "act", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp12[] = {
	{0x0, "gpo", nullptr, V_88F6180 | V_88F6190 | V_88F6192 | V_88F6282},
	{0x0, "gpio", nullptr, V_88F6281},
	{0x1, "sdio", "clk", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0xa, "audio", "spdifo", V_88F6282},
	{0xb, "spi", "mosi", V_88F6282},
	{0xd, "twsi1", "sda", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp13[] = {
	{0x0, "gpio", nullptr, V_ALL},	{0x1, "sdio", "cmd", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "uart1", "txd", V_ALL},	{0xa, "audio", "rmclk", V_88F6282},
	{0xb, "lcd", "pwm", V_88F6282}, {},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp14[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x1, "sdio", "d0", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "uart1", "rxd", V_ALL},
	{0x4, "sata1", "prsnt", V_88F6192 | V_88F6281 | V_88F6282},
	{0xa, "audio", "spdifi", V_88F6282},
	{0xb, "audio-1", "sdi", V_88F6282},
	{0xd, "mii", "col", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp15[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x1, "sdio", "d1", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x2, "uart0", "rts", V_ALL},
	{0x3, "uart1", "txd", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x4, "sata0", "act", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "spi", "cs", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp16[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x1, "sdio", "d2", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x2, "uart0", "cts", V_ALL},
	{0x3, "uart1", "rxd", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x4, "sata1", "act", V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "extclk", V_88F6282},
	{0xd, "mii", "crs", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp17[] = {
	{0x0, "gpio", nullptr, V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x1, "sdio", "d3", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x4, "sata0", "prsnt", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0xa, "sata1", "act", V_88F6282},
	{0xd, "twsi1", "sck", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp18[] = {
	{0x0, "gpo", nullptr, V_ALL},
	{0x1, "nand", "io0", V_ALL},
	{0x2, "pex", "clkreq", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp19[] = {
	{0x0, "gpo", nullptr, V_ALL},
	{0x1, "nand", "io1", V_ALL},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp20[] = {
	{0x0, "gpio", nullptr, V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282 | V_98DX1135},
	{0x1, "ts", "mp0", V_88F6192 | V_88F6281 | V_88F6282},
	{0x2, "tdm", "tx0ql", V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "ge1", "txd0", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x4, "audio", "spdifi", V_88F6192 | V_88F6281 | V_88F6282},
	{0x5, "sata1", "act", V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d0", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp21[] = {
	{0x0, "gpio", nullptr, V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282 | V_98DX1135},
	{0x1, "ts", "mp1", V_88F6192 | V_88F6281 | V_88F6282},
	{0x2, "tdm", "rx0ql", V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "ge1", "txd1", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x4, "audio", "spdifo", V_88F6192 | V_88F6281 | V_88F6282},
	{0x5, "sata0", "act", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d1", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp22[] = {
	{0x0, "gpio", nullptr, V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282 | V_98DX1135},
	{0x1, "ts", "mp2", V_88F6192 | V_88F6281 | V_88F6282},
	{0x2, "tdm", "tx2ql", V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "ge1", "txd2", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x4, "audio", "rmclk", V_88F6192 | V_88F6281 | V_88F6282},
	{0x5, "sata1", "prsnt", V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d2", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp23[] = {
	{0x0, "gpio", nullptr, V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282 | V_98DX1135},
	{0x1, "ts", "mp3", V_88F6192 | V_88F6281 | V_88F6282},
	{0x2, "tdm", "rx2ql", V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "ge1", "txd3", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x4, "audio", "bclk", V_88F6192 | V_88F6281 | V_88F6282},
	{0x5, "sata0", "prsnt", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d3", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp24[] = {
	{0x0, "gpio", nullptr, V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282 | V_98DX1135},
	{0x1, "ts", "mp4", V_88F6192 | V_88F6281 | V_88F6282},
	{0x2, "tdm", "spi-cs0", V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "ge1", "rxd0", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x4, "audio", "sdo", V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d4", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp25[] = {
	{0x0, "gpio", nullptr, V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282 | V_98DX1135},
	{0x1, "ts", "mp5", V_88F6192 | V_88F6281 | V_88F6282},
	{0x2, "tdm", "spi-sck", V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "ge1", "rxd1", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x4, "audio", "lrclk", V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d5", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp26[] = {
	{0x0, "gpio", nullptr, V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282 | V_98DX1135},
	{0x1, "ts", "mp6", V_88F6192 | V_88F6281 | V_88F6282},
	{0x2, "tdm", "spi-miso", V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "ge1", "rxd2", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x4, "audio", "mclk", V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d6", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp27[] = {
	{0x0, "gpio", nullptr, V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282 | V_98DX1135},
	{0x1, "ts", "mp7", V_88F6192 | V_88F6281 | V_88F6282},
	{0x2, "tdm", "spi-mosi", V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "ge1", "rxd3", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x4, "audio", "sdi", V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d7", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp28[] = {
	{0x0, "gpio", nullptr, V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x1, "ts", "mp8", V_88F6192 | V_88F6281 | V_88F6282},
	{0x2, "tdm", "int", V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "ge1", "col", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x4, "audio", "extclk", V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d8", V_88F6282},
	{0x1, "nand", "ren", V_98DX1135},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp29[] = {
	{0x0, "gpio", nullptr, V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x1, "ts", "mp9", V_88F6192 | V_88F6281 | V_88F6282},
	{0x2, "tdm", "rst", V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "ge1", "txclk", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d9", V_88F6282},
	{0x1, "nand", "wen", V_98DX1135},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp30[] = {
	{0x0, "gpio", nullptr, V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282 | V_98DX1135},
	{0x1, "ts", "mp10", V_88F6192 | V_88F6281 | V_88F6282},
	{0x2, "tdm", "pclk", V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "ge1", "rxctl", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d10", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp31[] = {
	{0x0, "gpio", nullptr, V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282 | V_98DX1135},
	{0x1, "ts", "mp11", V_88F6192 | V_88F6281 | V_88F6282},
	{0x2, "tdm", "fs", V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "ge1", "rxclk", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d11", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp32[] = {
	{0x0, "gpio", nullptr, V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282 | V_98DX1135},
	{0x1, "ts", "mp12", V_88F6192 | V_88F6281 | V_88F6282},
	{0x2, "tdm", "drx", V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "ge1", "txclko", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d12", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp33[] = {
	{0x0, "gpo", nullptr, V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282 | V_98DX1135},
	{0x2, "tdm", "dtx", V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "ge1", "txctl", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d13", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp34[] = {
	{0x0, "gpio", nullptr, V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282 | V_98DX4122 | V_98DX1135},
	{0x2, "tdm", "spi-cs1", V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "ge1", "txen", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x5, "sata1", "act", V_88F6281 | V_88F6282},
	{0xb, "lcd", "d14", V_88F6282},
	{0x1, "nand", "ale", V_98DX1135},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp35[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x2, "tdm", "tx0ql", V_88F6192 | V_88F6281 | V_88F6282},
	{0x3, "ge1", "rxerr", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x5, "sata0", "act", V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d15", V_88F6282},
	{0xc, "mii", "rxerr", V_88F6180 | V_88F6190 | V_88F6192 | V_88F6281 | V_88F6282},
	{0x1, "nand", "cen", V_98DX1135},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp36[] = {
	{0x0, "gpio", nullptr, V_88F6180 | V_88F6281 | V_88F6282 | V_98DX4122 | V_98DX1135},
	{0x1, "ts", "mp0", V_88F6281 | V_88F6282},
	{0x2, "tdm", "spi-cs1", V_88F6281 | V_88F6282},
	{0x4, "audio", "spdifi", V_88F6180 | V_88F6281 | V_88F6282},
	{0xb, "twsi1", "sda", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp37[] = {
	{0x0, "gpio", nullptr, V_88F6180 | V_88F6281 | V_88F6282 | V_98DX4122 | V_98DX1135},
	{0x1, "ts", "mp1", V_88F6281 | V_88F6282},
	{0x2, "tdm", "tx2ql", V_88F6281 | V_88F6282},
	{0x4, "audio", "spdifo", V_88F6180 | V_88F6281 | V_88F6282},
	{0xb, "twsi1", "sck", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp38[] = {
	{0x0, "gpio", nullptr, V_88F6180 | V_88F6281 | V_88F6282 | V_98DX4122 | V_98DX1135},
	{0x1, "ts", "mp2", V_88F6281 | V_88F6282},
	{0x2, "tdm", "rx2ql", V_88F6281 | V_88F6282},
	{0x4, "audio", "rmclk", V_88F6180 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d18", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp39[] = {
	{0x0, "gpio", nullptr, V_88F6180 | V_88F6281 | V_88F6282 | V_98DX4122 | V_98DX1135},
	{0x1, "ts", "mp3", V_88F6281 | V_88F6282},
	{0x2, "tdm", "spi-cs0", V_88F6281 | V_88F6282},
	{0x4, "audio", "bclk", V_88F6180 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d19", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp40[] = {
	{0x0, "gpio", nullptr, V_88F6180 | V_88F6281 | V_88F6282 | V_98DX4122 | V_98DX1135},
	{0x1, "ts", "mp4", V_88F6281 | V_88F6282},
	{0x2, "tdm", "spi-sck", V_88F6281 | V_88F6282},
	{0x4, "audio", "sdo", V_88F6180 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d20", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp41[] = {
	{0x0, "gpio", nullptr, V_88F6180 | V_88F6281 | V_88F6282 | V_98DX4122 | V_98DX1135},
	{0x1, "ts", "mp5", V_88F6281 | V_88F6282},
	{0x2, "tdm", "spi-miso", V_88F6281 | V_88F6282},
	{0x4, "audio", "lrclk", V_88F6180 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d21", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp42[] = {
	{0x0, "gpio", nullptr, V_88F6180 | V_88F6281 | V_88F6282 | V_98DX4122 | V_98DX1135},
	{0x1, "ts", "mp6", V_88F6281 | V_88F6282},
	{0x2, "tdm", "spi-mosi", V_88F6281 | V_88F6282},
	{0x4, "audio", "mclk", V_88F6180 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d22", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp43[] = {
	{0x0, "gpio", nullptr, V_88F6180 | V_88F6281 | V_88F6282 | V_98DX4122 | V_98DX1135},
	{0x1, "ts", "mp7", V_88F6281 | V_88F6282},
	{0x2, "tdm", "int", V_88F6281 | V_88F6282},
	{0x4, "audio", "sdi", V_88F6180 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "d23", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp44[] = {
	{0x0, "gpio", nullptr, V_88F6180 | V_88F6281 | V_88F6282 | V_98DX4122 | V_98DX1135},
	{0x1, "ts", "mp8", V_88F6281 | V_88F6282},
	{0x2, "tdm", "rst", V_88F6281 | V_88F6282},
	{0x4, "audio", "extclk", V_88F6180 | V_88F6281 | V_88F6282},
	{0xb, "lcd", "clk", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp45[] = {
	{0x0, "gpio", nullptr, V_88F6281 | V_88F6282 | V_98DX4122 | V_98DX1135},
	{0x1, "ts", "mp9", V_88F6281 | V_88F6282},
	{0x2, "tdm", "pclk", V_88F6281 | V_88F6282},
	{0xb, "lcd", "e", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp46[] = {
	{0x0, "gpio", nullptr, V_88F6281 | V_88F6282},
	{0x1, "ts", "mp10", V_88F6281 | V_88F6282},
	{0x2, "tdm", "fs", V_88F6281 | V_88F6282},
	{0xb, "lcd", "hsync", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp47[] = {
	{0x0, "gpio", nullptr, V_88F6281 | V_88F6282},
	{0x1, "ts", "mp11", V_88F6281 | V_88F6282},
	{0x2, "tdm", "drx", V_88F6281 | V_88F6282},
	{0xb, "lcd", "vsync", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp48[] = {
	{0x0, "gpio", nullptr, V_88F6281 | V_88F6282},
	{0x1, "ts", "mp12", V_88F6281 | V_88F6282},
	{0x2, "tdm", "dtx", V_88F6281 | V_88F6282},
	{0xb, "lcd", "d16", V_88F6282},
	{},
};
constinit struct mvebu_mpp_ctrl_setting kirkwood_mpp49[] = {
	{0x0, "gpio", nullptr, V_88F6281 | V_98DX4122 | V_98DX1135},
	{0x0, "gpo", nullptr, V_88F6282},
	{0x1, "ts", "mp9", V_88F6281},
	{0x2, "tdm", "rx0ql", V_88F6281 | V_88F6282},
	{0x5, "ptp", "clk", V_88F6281},
	{0xa, "pex", "clkreq", V_88F6282},
	{0xb, "lcd", "d17", V_88F6282},
	{},
};

constinit struct mvebu_mpp_mode kirkwood_mpp_modes[] = {
	{0, kirkwood_mpp0},   {1, kirkwood_mpp1},   {2, kirkwood_mpp2},	  {3, kirkwood_mpp3},	{4, kirkwood_mpp4},
	{5, kirkwood_mpp5},   {6, kirkwood_mpp6},   {7, kirkwood_mpp7},	  {8, kirkwood_mpp8},	{9, kirkwood_mpp9},
	{10, kirkwood_mpp10}, {11, kirkwood_mpp11}, {12, kirkwood_mpp12}, {13, kirkwood_mpp13}, {14, kirkwood_mpp14},
	{15, kirkwood_mpp15}, {16, kirkwood_mpp16}, {17, kirkwood_mpp17}, {18, kirkwood_mpp18}, {19, kirkwood_mpp19},
	{20, kirkwood_mpp20}, {21, kirkwood_mpp21}, {22, kirkwood_mpp22}, {23, kirkwood_mpp23}, {24, kirkwood_mpp24},
	{25, kirkwood_mpp25}, {26, kirkwood_mpp26}, {27, kirkwood_mpp27}, {28, kirkwood_mpp28}, {29, kirkwood_mpp29},
	{30, kirkwood_mpp30}, {31, kirkwood_mpp31}, {32, kirkwood_mpp32}, {33, kirkwood_mpp33}, {34, kirkwood_mpp34},
	{35, kirkwood_mpp35}, {36, kirkwood_mpp36}, {37, kirkwood_mpp37}, {38, kirkwood_mpp38}, {39, kirkwood_mpp39},
	{40, kirkwood_mpp40}, {41, kirkwood_mpp41}, {42, kirkwood_mpp42}, {43, kirkwood_mpp43}, {44, kirkwood_mpp44},
	{45, kirkwood_mpp45}, {46, kirkwood_mpp46}, {47, kirkwood_mpp47}, {48, kirkwood_mpp48}, {49, kirkwood_mpp49},
};

constexpr int nmodes = int(sizeof kirkwood_mpp_modes / sizeof kirkwood_mpp_modes[0]);

// One unnamed control from pin 0 per SoC (its pins filled at probe).
constinit unsigned int pins_45[45], pins_36a[36], pins_36b[36], pins_50a[50], pins_50b[50], pins_50c[50], pins_50d[50];

#define KIRKWOOD_CTRL(_n, _pins)                                                                           \
	{                                                                                                  \
		.name = nullptr, .pid = 0, .npins = _n, .pins = _pins, .mpp_get = mvebu_mmio_mpp_ctrl_get, \
		.mpp_set = mvebu_mmio_mpp_ctrl_set                                                         \
	}

constinit struct mvebu_mpp_ctrl mv88f6180_ctrls[] = {KIRKWOOD_CTRL(45, pins_45)};
constinit struct mvebu_mpp_ctrl mv88f6190_ctrls[] = {KIRKWOOD_CTRL(36, pins_36a)};
constinit struct mvebu_mpp_ctrl mv88f6192_ctrls[] = {KIRKWOOD_CTRL(36, pins_36b)};
constinit struct mvebu_mpp_ctrl mv88f6281_ctrls[] = {KIRKWOOD_CTRL(50, pins_50a)};
constinit struct mvebu_mpp_ctrl mv88f6282_ctrls[] = {KIRKWOOD_CTRL(50, pins_50b)};
constinit struct mvebu_mpp_ctrl mv98dx4122_ctrls[] = {KIRKWOOD_CTRL(50, pins_50c)};
constinit struct mvebu_mpp_ctrl mv98dx1135_ctrls[] = {KIRKWOOD_CTRL(50, pins_50d)};

// GPIO ranges "mvebu-gpio" whose GPIO numbers equal their pins.
#define MPP_GPIO_RANGE(_id, _pin, _npins)                                                        \
	{                                                                                        \
		.name = "mvebu-gpio", .id = _id, .base = _pin, .pin_base = _pin, .npins = _npins \
	}

constinit struct pinctrl_gpio_range mv88f6180_ranges[] = {MPP_GPIO_RANGE(0, 0, 20), MPP_GPIO_RANGE(1, 35, 10)};
constinit struct pinctrl_gpio_range mv88f6190_ranges[] = {MPP_GPIO_RANGE(0, 0, 32), MPP_GPIO_RANGE(1, 32, 4)};
constinit struct pinctrl_gpio_range mv88f6192_ranges[] = {MPP_GPIO_RANGE(0, 0, 32), MPP_GPIO_RANGE(1, 32, 4)};
constinit struct pinctrl_gpio_range mv88f6281_ranges[] = {MPP_GPIO_RANGE(0, 0, 32), MPP_GPIO_RANGE(1, 32, 18)};
constinit struct pinctrl_gpio_range mv88f6282_ranges[] = {MPP_GPIO_RANGE(0, 0, 32), MPP_GPIO_RANGE(1, 32, 18)};
constinit struct pinctrl_gpio_range mv98dx4122_ranges[] = {MPP_GPIO_RANGE(0, 0, 32), MPP_GPIO_RANGE(1, 32, 18)};
constinit struct pinctrl_gpio_range mv98dx1135_ranges[] = {MPP_GPIO_RANGE(0, 0, 32), MPP_GPIO_RANGE(1, 32, 18)};

#define KIRKWOOD_SOC(var, ctrls, ranges)                                                              \
	{                                                                                             \
		.variant = var, .controls = ctrls, .control_data = nullptr, .ncontrols = 1,           \
		.modes = kirkwood_mpp_modes, .nmodes = nmodes, .gpioranges = ranges, .ngpioranges = 2 \
	}

constinit struct mvebu_pinctrl_soc_info mv88f6180_info = KIRKWOOD_SOC(V_88F6180, mv88f6180_ctrls, mv88f6180_ranges);
constinit struct mvebu_pinctrl_soc_info mv88f6190_info = KIRKWOOD_SOC(V_88F6190, mv88f6190_ctrls, mv88f6190_ranges);
constinit struct mvebu_pinctrl_soc_info mv88f6192_info = KIRKWOOD_SOC(V_88F6192, mv88f6192_ctrls, mv88f6192_ranges);
constinit struct mvebu_pinctrl_soc_info mv88f6281_info = KIRKWOOD_SOC(V_88F6281, mv88f6281_ctrls, mv88f6281_ranges);
constinit struct mvebu_pinctrl_soc_info mv88f6282_info = KIRKWOOD_SOC(V_88F6282, mv88f6282_ctrls, mv88f6282_ranges);
constinit struct mvebu_pinctrl_soc_info mv98dx4122_info = KIRKWOOD_SOC(V_98DX4122, mv98dx4122_ctrls, mv98dx4122_ranges);
constinit struct mvebu_pinctrl_soc_info mv98dx1135_info = KIRKWOOD_SOC(V_98DX1135, mv98dx1135_ctrls, mv98dx1135_ranges);

const struct of_device_id kirkwood_pinctrl_of_match[] = {
	{.compatible = "marvell,88f6180-pinctrl", .data = &mv88f6180_info},
	{.compatible = "marvell,88f6190-pinctrl", .data = &mv88f6190_info},
	{.compatible = "marvell,88f6192-pinctrl", .data = &mv88f6192_info},
	{.compatible = "marvell,88f6281-pinctrl", .data = &mv88f6281_info},
	{.compatible = "marvell,88f6282-pinctrl", .data = &mv88f6282_info},
	{.compatible = "marvell,98dx4122-pinctrl", .data = &mv98dx4122_info},
	{.compatible = "marvell,98dx1135-pinctrl", .data = &mv98dx1135_info},
	{},
};

int __init kirkwood_pinctrl_driver_init()
{
	return platform_driver_register(&kirkwood_pinctrl_driver);
}
device_initcall(kirkwood_pinctrl_driver_init);

} // namespace

extern "C" {

int kirkwood_pinctrl_probe(struct platform_device *pdev)
{
	const struct of_device_id *match = of_match_device(kirkwood_pinctrl_of_match, &pdev->dev);
	pdev->dev.platform_data = const_cast<void *>(match->data);
	return mvebu_pinctrl_simple_mmio_probe(pdev);
}

constinit struct platform_driver kirkwood_pinctrl_driver = {
	.probe = kirkwood_pinctrl_probe,
	.driver = {.name = "kirkwood-pinctrl", .of_match_table = kirkwood_pinctrl_of_match},
};

} // extern "C"
