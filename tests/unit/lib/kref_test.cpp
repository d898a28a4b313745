// kref: the last put releases once; gets after release are refused.
#include "ovtest.h"

#include <ovrin/kref.h>

namespace {

struct obj {
	struct kref ref;
	int released;
};

struct obj o;

void release(struct kref *k)
{
	container_of(k, struct obj, ref)->released++;
}

} // namespace

OVTEST(kref, last_put_releases_once)
{
	o = {};
	kref_init(&o.ref);
	kref_get(&o.ref);
	EXPECT_EQ(kref_read(&o.ref), 2u);
	EXPECT_EQ(kref_put(&o.ref, release), 0);
	EXPECT_EQ(o.released, 0);
	EXPECT_EQ(kref_put(&o.ref, release), 1);
	EXPECT_EQ(o.released, 1);

	EXPECT_FALSE(kref_get_unless_zero(&o.ref));
	ovtest_capture_start();
	EXPECT_EQ(kref_put(&o.ref, release), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("kref_put on a released object");
	ovtest_capture_start();
	kref_get(&o.ref);
	ovtest_capture_stop();
	EXPECT_LOGGED("kref_get on a released object");
	EXPECT_EQ(o.released, 1);
	EXPECT_EQ(kref_read(&o.ref), 0u);

	kref_init(&o.ref);
	EXPECT_TRUE(kref_get_unless_zero(&o.ref));
	EXPECT_EQ(kref_read(&o.ref), 2u);
}
