// A kobject embedded with a completion, for an owner that must know when
// the last reference to it is gone before freeing the holder.
#pragma once

#include <ovrin/completion.h>
#include <ovrin/kobject.h>

struct dm_kobject_holder {
	struct kobject kobj;
	struct completion completion;
};

__BEGIN_DECLS
// The holder's release: completes its completion; the owner frees it.
void dm_kobject_release(struct kobject *kobj);
__END_DECLS
