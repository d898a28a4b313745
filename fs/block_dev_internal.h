// What the block device objects and their page cache's half
// (block_dev_cache.cpp) share.
#pragma once

// log2 of a block size of 512 or more.
inline unsigned blksize_bits(unsigned size)
{
	unsigned bits = 9;
	for (; size > 512; size >>= 1)
		bits++;
	return bits;
}
