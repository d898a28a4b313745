// The mapping iterator: one extent of a file range mapped by the file
// system, handed to an actor, and released.  Every operation of the
// extent-mapping library walks its range through here.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/iomap.h>
#include <ovrin/string.h>
#include <ovrin/trace_iomap.h>

extern "C" loff_t iomap_apply(struct inode *inode, loff_t pos, loff_t length, unsigned flags,
			      const struct iomap_ops *ops, void *data, iomap_actor_t actor)
{
	struct iomap iomap;
	struct iomap srcmap;
	memset(&iomap, 0, sizeof iomap);
	memset(&srcmap, 0, sizeof srcmap); // a source map left alone stays a hole
	loff_t written = 0;
	int ret;

	trace_iomap_apply(inode, pos, length, flags, ops, reinterpret_cast<void *>(actor),
			  reinterpret_cast<unsigned long>(__builtin_return_address(0)));

	// Nothing was reserved when the file system failed: no end call.
	ret = ops->iomap_begin(inode, pos, length, flags, &iomap, &srcmap);
	if (ret)
		return ret;
	// An answer that does not cover pos would make the actor work on the
	// wrong bytes; the file system still gets its end call to undo what it
	// reserved.
	if (WARN_ON(iomap.offset > pos) || WARN_ON(iomap.length == 0)) {
		written = -EIO;
		goto out;
	}

	trace_iomap_apply_dstmap(inode, &iomap);
	if (srcmap.type != IOMAP_TYPE_HOLE)
		trace_iomap_apply_srcmap(inode, &srcmap);

	{
		u64 end = u64(iomap.offset) + iomap.length;
		if (srcmap.type != IOMAP_TYPE_HOLE) {
			u64 src_end = u64(srcmap.offset) + srcmap.length;
			if (src_end < end)
				end = src_end;
		}
		if (u64(pos) + u64(length) > end)
			length = loff_t(end - u64(pos));
	}

	written = actor(inode, pos, length, data, &iomap, srcmap.type != IOMAP_TYPE_HOLE ? &srcmap : &iomap);

out:
	if (ops->iomap_end)
		ret = ops->iomap_end(inode, pos, length, written > 0 ? written : 0, flags, &iomap);

	return written ? written : ret;
}
