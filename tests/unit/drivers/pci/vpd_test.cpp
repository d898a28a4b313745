// The VPD parsing helpers drivers use on a copy of the data: resource tags
// found by their byte (large tags whole, small ones without their length
// bits), the search ending at the end tag or at a header that does not
// fit, and information fields by keyword.
#include "pci_fixture.h"

OVTEST(pci_vpd, tags_and_keywords_are_found_where_they_fit)
{
	static const u8 vpd[] = {0x82, 0x05, 0x00, 'O', 'v', 'r', 'i', 'n',  0x90, 0x08, 0x00, 'S',
				 'N',  0x05, '1',  '2', '3', '4', '5', 0x78, 0x91, 0x00, 0x00};
	static const struct {
		unsigned int off, len;
		u8 rdt;
		int want;
	} tags[] = {
		{0, 20, 0x82, 0},	{0, 20, 0x90, 8},
		{0, 20, 0x78, 19},	{0, sizeof vpd, 0x91, -ENOENT}, // behind the end tag
		{0, 10, 0x90, -ENOENT},					// its header runs past the length
		{0, 11, 0x90, 8},	{8, 20, 0x82, -ENOENT},
	};
	for (const auto &c : tags)
		EXPECT_EQ(pci_vpd_find_tag(vpd, c.off, c.len, c.rdt), c.want);

	EXPECT_EQ(pci_vpd_find_info_keyword(vpd, 11, 8, "SN"), 11);
	EXPECT_EQ(pci_vpd_find_info_keyword(vpd, 11, 8, "PN"), -ENOENT);
	EXPECT_EQ(pci_vpd_find_info_keyword(vpd, 11, 2, "SN"), -ENOENT); // no whole header
}
