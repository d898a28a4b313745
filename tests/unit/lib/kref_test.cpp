// kref: the last put releases once; misuse saturates instead of releasing
// again or reviving the object.
#include "ovtest.h"
#include "refcount_warned.h"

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
	EXPECT_EQ(kref_read(&o.ref), 0u);

	kref_init(&o.ref);
	EXPECT_TRUE(kref_get_unless_zero(&o.ref));
	EXPECT_EQ(kref_read(&o.ref), 2u);
}

OVTEST(kref, misuse_after_release_saturates_without_second_release)
{
	refcount_forget_warnings();
	o = {};
	kref_init(&o.ref);
	EXPECT_EQ(kref_put(&o.ref, release), 1);
	ovtest_capture_start();
	EXPECT_EQ(kref_put(&o.ref, release), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("refcount_t: underflow; use-after-free.");
	EXPECT_EQ(kref_read(&o.ref), u32(REFCOUNT_SATURATED));

	kref_init(&o.ref);
	EXPECT_EQ(kref_put(&o.ref, release), 1);
	ovtest_capture_start();
	kref_get(&o.ref);
	ovtest_capture_stop();
	EXPECT_LOGGED("refcount_t: addition on 0; use-after-free.");
	EXPECT_EQ(kref_read(&o.ref), u32(REFCOUNT_SATURATED));
	// A saturated object is leaked: no put ever releases it.
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(kref_put(&o.ref, release), 0);
	EXPECT_EQ(o.released, 2);
	EXPECT_EQ(kref_read(&o.ref), u32(REFCOUNT_SATURATED));
	refcount_forget_warnings();
}
