// Stand-in for AppArmor's mount rules: no profile's mount rules are read
// yet, so every mount, unmount and root change a confined task asks for is
// left to the other checks.
#include "../security/apparmor/mount.h"

extern "C" int aa_remount(struct aa_label *, const struct path *, unsigned long, void *)
{
	return 0;
}

extern "C" int aa_bind_mount(struct aa_label *, const struct path *, const char *, unsigned long)
{
	return 0;
}

extern "C" int aa_mount_change_type(struct aa_label *, const struct path *, unsigned long)
{
	return 0;
}

extern "C" int aa_move_mount(struct aa_label *, const struct path *, const char *)
{
	return 0;
}

extern "C" int aa_new_mount(struct aa_label *, const char *, const struct path *, const char *, unsigned long,
			    void *)
{
	return 0;
}

extern "C" int aa_umount(struct aa_label *, struct vfsmount *, int)
{
	return 0;
}

extern "C" int aa_pivotroot(struct aa_label *, const struct path *, const struct path *)
{
	return 0;
}
