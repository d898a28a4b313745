// The "iomap" trace events: readpage and readahead (pages read), writepage,
// releasepage, invalidatepage and dio_invalidate_fail (a file range), the
// mappings each iteration got (apply_dstmap, apply_srcmap) and the
// iteration itself (apply).
#pragma once

#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

struct inode;
struct iomap;

DECLARE_TRACE_EVENT(iomap_readpage, (struct inode * inode, int nr_pages), (inode, nr_pages))
DECLARE_TRACE_EVENT(iomap_readahead, (struct inode * inode, int nr_pages), (inode, nr_pages))
DECLARE_TRACE_EVENT(iomap_writepage, (struct inode * inode, unsigned long off, unsigned int len), (inode, off, len))
DECLARE_TRACE_EVENT(iomap_releasepage, (struct inode * inode, unsigned long off, unsigned int len), (inode, off, len))
DECLARE_TRACE_EVENT(iomap_invalidatepage, (struct inode * inode, unsigned long off, unsigned int len),
		    (inode, off, len))
DECLARE_TRACE_EVENT(iomap_dio_invalidate_fail, (struct inode * inode, unsigned long off, unsigned int len),
		    (inode, off, len))
DECLARE_TRACE_EVENT(iomap_apply_dstmap, (struct inode * inode, const struct iomap *iomap), (inode, iomap))
DECLARE_TRACE_EVENT(iomap_apply_srcmap, (struct inode * inode, const struct iomap *iomap), (inode, iomap))
DECLARE_TRACE_EVENT(iomap_apply,
		    (struct inode * inode, loff_t pos, loff_t length, unsigned int flags, const void *ops, void *actor,
		     unsigned long caller),
		    (inode, pos, length, flags, ops, actor, caller))
