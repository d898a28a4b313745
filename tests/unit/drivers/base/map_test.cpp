// The device-number map: the narrowest range containing a number answers,
// and a fallback may register the range it then finds.
#include "ovtest.h"

#include <ovrin/kdev_t.h>
#include <ovrin/kobj_map.h>
#include <ovrin/kobject.h>
#include <ovrin/mutex.h>

namespace {
struct kobject served[3];
int asked[3];
struct kobject *get_served(dev_t, int *, void *data)
{
	int i = int(static_cast<struct kobject *>(data) - served);
	asked[i]++;
	return i == 2 ? nullptr : &served[i];
}
struct kobj_map *map;
// The fallback registers a narrow range for the number and answers
// nothing: the repeated walk must find the new range.
struct kobject *fallback(dev_t dev, int *, void *)
{
	kobj_map(map, dev, 1, nullptr, get_served, nullptr, &served[0]);
	return nullptr;
}
DEFINE_MUTEX(map_lock);
} // namespace

OVTEST(kobj_map, narrowest_range_answers)
{
	map = kobj_map_init(fallback, &map_lock);
	ASSERT_TRUE(map);
	int index = -1;
	// Majors 10..300 span more than 255 chains: 255 entries.
	ASSERT_EQ(kobj_map(map, MKDEV(10, 0), (300u - 10u + 1u) << MINORBITS, nullptr, get_served, nullptr, &served[1]),
		  0);
	ASSERT_EQ(kobj_map(map, MKDEV(12, 4), 4, nullptr, get_served, nullptr, &served[2]), 0);
	// The narrow range answers nothing, and nothing narrower came: none.
	EXPECT_TRUE(kobj_lookup(map, MKDEV(12, 5), &index) == nullptr);
	EXPECT_EQ(asked[2], 1);
	EXPECT_EQ(asked[1], 0);
	EXPECT_EQ(index, 1);
	EXPECT_TRUE(kobj_lookup(map, MKDEV(13, 5), &index) == &served[1]);
	EXPECT_EQ(index, int(MKDEV(13, 5) - MKDEV(10, 0)));
	// A number nobody serves reaches the fallback, whose new range answers.
	EXPECT_TRUE(kobj_lookup(map, MKDEV(5, 1), &index) == &served[0]);
	kobj_unmap(map, MKDEV(12, 4), 4);
	EXPECT_TRUE(kobj_lookup(map, MKDEV(12, 5), &index) == &served[1]);
	kobj_unmap(map, MKDEV(10, 0), (300u - 10u + 1u) << MINORBITS);
}
