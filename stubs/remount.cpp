// Stand-in for reconfiguring a live superblock (remount, freezing) until
// it is built: the file system's reconfigure runs, then the flags the
// request named are applied within the remountable set; no read-only
// transition is prepared and nothing is synced.  Weak, so the real one
// replaces it without an edit.
#include <ovrin/compiler.h>
#include <ovrin/dcache.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>

extern "C" __weak int reconfigure_super(struct fs_context *fc)
{
	struct super_block *sb = fc->root->d_sb;
	if (fc->ops->reconfigure) {
		int ret = fc->ops->reconfigure(fc);
		if (ret)
			return ret;
	}
	unsigned int mask = fc->sb_flags_mask & SBF_REMOUNT_MASK;
	sb->s_flags = (sb->s_flags & ~mask) | (fc->sb_flags & mask);
	return 0;
}
