// Test hooks of the MDIO board-record stand-in (mdio_board.cpp).
#pragma once

#include <ovrin/compiler.h>

struct mdio_board_info;

__BEGIN_DECLS
// The last record kept for that bus and address, or none.
const struct mdio_board_info *stub_mdio_board_find(const char *bus_id, int mdio_addr);
__END_DECLS
