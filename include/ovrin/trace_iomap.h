// The "iomap" trace events: readpage and readahead (pages read), writepage,
// releasepage, invalidatepage and dio_invalidate_fail (a file range), the
// mappings each iteration got (apply_dstmap, apply_srcmap) and the
// iteration itself (apply).  There is no tracer yet: the events compile to
// nothing until tracing brings their probes.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct inode;
struct iomap;

static __always_inline void trace_iomap_readpage(struct inode *inode, int nr_pages)
{
	(void)inode;
	(void)nr_pages;
}

static __always_inline void trace_iomap_readahead(struct inode *inode, int nr_pages)
{
	(void)inode;
	(void)nr_pages;
}

static __always_inline void trace_iomap_writepage(struct inode *inode, unsigned long off, unsigned int len)
{
	(void)inode;
	(void)off;
	(void)len;
}

static __always_inline void trace_iomap_releasepage(struct inode *inode, unsigned long off, unsigned int len)
{
	(void)inode;
	(void)off;
	(void)len;
}

static __always_inline void trace_iomap_invalidatepage(struct inode *inode, unsigned long off, unsigned int len)
{
	(void)inode;
	(void)off;
	(void)len;
}

static __always_inline void trace_iomap_dio_invalidate_fail(struct inode *inode, unsigned long off, unsigned int len)
{
	(void)inode;
	(void)off;
	(void)len;
}

static __always_inline void trace_iomap_apply_dstmap(struct inode *inode, const struct iomap *iomap)
{
	(void)inode;
	(void)iomap;
}

static __always_inline void trace_iomap_apply_srcmap(struct inode *inode, const struct iomap *iomap)
{
	(void)inode;
	(void)iomap;
}

static __always_inline void trace_iomap_apply(struct inode *inode, loff_t pos, loff_t length, unsigned flags,
					      const void *ops, void *actor, unsigned long caller)
{
	(void)inode;
	(void)pos;
	(void)length;
	(void)flags;
	(void)ops;
	(void)actor;
	(void)caller;
}
