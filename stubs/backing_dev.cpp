// Stand-in for backing devices until they are built: only the device of
// inodes without real backing exists (no writeback, no readahead); a file
// system's own device is the one its super block names.  Nothing is ever
// congested, so a congestion wait returns at once.
#include <ovrin/backing-dev.h>
#include <ovrin/fs.h>

extern "C" {

constinit struct backing_dev_info noop_backing_dev_info = {};

struct backing_dev_info *inode_to_bdi(struct inode *inode)
{
	if (!inode || !inode->i_sb || !inode->i_sb->s_bdi)
		return &noop_backing_dev_info;
	return inode->i_sb->s_bdi;
}

bool mapping_can_writeback(struct address_space *mapping)
{
	return inode_to_bdi(mapping->host)->capabilities & BDI_CAP_WRITEBACK;
}

bool inode_read_congested(struct inode *inode)
{
	return inode_to_bdi(inode)->wb.congested & (1UL << WB_sync_congested);
}

} // extern "C"
