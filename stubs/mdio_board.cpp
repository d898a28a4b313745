// Stand-in for the MDIO bus layer's board records until it is built: the
// records are copied into a small fixed table (no bus ever reads them
// yet); a table that cannot take them all refuses the whole call.
#include <ovrin/errno.h>
#include <ovrin/mdio.h>
#include <ovrin/string.h>

#include "mdio_board.h"

namespace {

constexpr unsigned int MAX_RECORDS = 16;
struct mdio_board_info records[MAX_RECORDS];
unsigned int nr_records;

} // namespace

extern "C" {

int mdiobus_register_board_info(const struct mdio_board_info *info, unsigned int n)
{
	if (n > MAX_RECORDS - nr_records)
		return -ENOMEM;
	for (unsigned int i = 0; i < n; i++)
		records[nr_records++] = info[i];
	return 0;
}

const struct mdio_board_info *stub_mdio_board_find(const char *bus_id, int mdio_addr)
{
	for (unsigned int i = nr_records; i-- > 0;)
		if (records[i].mdio_addr == mdio_addr && records[i].bus_id && !strcmp(records[i].bus_id, bus_id))
			return &records[i];
	return nullptr;
}

} // extern "C"
