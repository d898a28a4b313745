// The release routine of kobjects held with a completion: the owner
// waiting on the completion learns that the kobject is released.
#include <ovrin/dm_kobject.h>

extern "C" void dm_kobject_release(struct kobject *kobj)
{
	complete(&container_of(kobj, struct dm_kobject_holder, kobj)->completion);
}
