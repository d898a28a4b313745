// The "video=" options as framebuffer drivers fetch them (named options
// pointing into the command line, the later one winning, "off", the
// default mode copied for each driver, "ofonly", the 32 slots) and the
// framebuffer event chain.
#include "ovtest.h"

#include <ovrin/fb.h>
#include <ovrin/init.h>
#include <ovrin/sprintf.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// A command line of the test's own, given through the "video=" handler the
// boot-option table holds; the options seen before are put back after.
class video_cmdline {
public:
	video_cmdline()
	{
		memcpy(saved_, video_options, sizeof saved_);
		memset(video_options, 0, sizeof saved_);
		saved_ofonly_ = ofonly;
		saved_mode_ = fb_mode_option;
		ofonly = 0;
		fb_mode_option = nullptr;
	}
	~video_cmdline()
	{
		memcpy(video_options, saved_, sizeof saved_);
		ofonly = saved_ofonly_;
		fb_mode_option = saved_mode_;
	}
	video_cmdline(const video_cmdline &) = delete;
	video_cmdline &operator=(const video_cmdline &) = delete;

	// Hands "video=value" to its handler; the value's copy lives with the
	// fixture, as the command line lives with the system.
	char *give(const char *value)
	{
		char *at = text_ + used_;
		size_t len = strlen(value) + 1;
		if (used_ + len > sizeof text_)
			return nullptr;
		memcpy(at, value, len);
		used_ += len;
		for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++)
			if (!p->early && !strcmp(p->str, "video="))
				handled_ += p->setup_func(at);
		return at;
	}
	int handled_ = 0;

private:
	char text_[1024];
	size_t used_ = 0;
	char *saved_[FB_MAX];
	int saved_ofonly_;
	const char *saved_mode_;
};

} // namespace

OVTEST(fb_options, named_default_and_off_options)
{
	video_cmdline c;
	char *foo = c.give("foo:800x600");
	c.give("bar:off");
	c.give("1024x768");
	EXPECT_EQ(c.handled_, 3);

	static const struct {
		const char *name;
		int off;
		const char *options; // nullptr: none
		bool from_cmdline;
	} cases[] = {
		{"foo", 0, "800x600", true},   {"bar", 1, "off", true},
		{"baz", 0, "1024x768", false}, // the default mode, copied
		{"fo", 0, "1024x768", false},  // a prefix of a name is not the name
		{"", 0, "1024x768", false},
	};
	for (const auto &k : cases) {
		char *opt = reinterpret_cast<char *>(1);
		EXPECT_EQ(fb_get_options(k.name, &opt), k.off);
		ASSERT_TRUE(opt != nullptr);
		EXPECT_STREQ(opt, k.options);
		if (k.from_cmdline) {
			EXPECT_TRUE(opt > foo && opt < foo + 1024);
		} else {
			EXPECT_TRUE(opt != fb_mode_option);
			kfree(opt);
		}
	}
	// Without a pointer nothing is copied; the answer stays.
	EXPECT_EQ(fb_get_options("bar", nullptr), 1);
	EXPECT_EQ(fb_get_options("baz", nullptr), 0);
}

OVTEST(fb_options, later_options_win_and_the_33rd_is_dropped)
{
	video_cmdline c;
	c.give("");
	c.give("foo:640x480");
	c.give("800x600");
	c.give("foo:1280x1024");
	c.give("1920x1080");
	char *opt;
	EXPECT_EQ(fb_get_options("foo", &opt), 0);
	EXPECT_STREQ(opt, "1280x1024");
	EXPECT_EQ(fb_get_options("other", &opt), 0);
	EXPECT_STREQ(opt, "1920x1080");
	kfree(opt);

	char name[16];
	for (int i = 2; i < FB_MAX; i++) {
		snprintf(name, sizeof name, "fb%d:mode%d", i, i);
		c.give(name);
	}
	EXPECT_EQ(fb_get_options("fb31", &opt), 0);
	EXPECT_STREQ(opt, "mode31");
	c.give("late:off");
	EXPECT_EQ(fb_get_options("late", &opt), 0);
	EXPECT_STREQ(opt, "1920x1080");
	kfree(opt);
	EXPECT_EQ(c.handled_, 5 + FB_MAX - 2 + 1);
}

OVTEST(fb_options, ofonly_keeps_all_but_the_device_tree_framebuffer_off)
{
	video_cmdline c;
	c.give("ofonly");
	c.give("offb:1024x768");
	c.give("vga:800x600");
	char *opt = nullptr;
	EXPECT_EQ(fb_get_options("vga", &opt), 1);
	EXPECT_EQ(opt, nullptr); // its named option is not looked up
	EXPECT_EQ(fb_get_options("offb", &opt), 0);
	EXPECT_STREQ(opt, "1024x768");
	EXPECT_EQ(fb_get_options("", &opt), 0);
	EXPECT_EQ(opt, nullptr);
}

namespace {

struct fb_client {
	struct notifier_block nb;
	unsigned long event = 0;
	void *data = nullptr;
	int calls = 0;

	static int call(struct notifier_block *nb, unsigned long event, void *data)
	{
		auto *c = container_of(nb, struct fb_client, nb);
		c->event = event;
		c->data = data;
		c->calls++;
		return NOTIFY_OK;
	}
	fb_client() : nb{.notifier_call = call} {}
};

} // namespace

OVTEST(fb_options, clients_hear_events_until_they_leave)
{
	fb_client a, b;
	ASSERT_EQ(fb_register_client(&a.nb), 0);
	ASSERT_EQ(fb_register_client(&b.nb), 0);
	int token;
	EXPECT_EQ(fb_notifier_call_chain(5, &token), NOTIFY_OK);
	EXPECT_EQ(a.calls, 1);
	EXPECT_EQ(b.event, 5ul);
	EXPECT_EQ(b.data, &token);
	EXPECT_EQ(fb_unregister_client(&a.nb), 0);
	EXPECT_EQ(fb_unregister_client(&a.nb), -ENOENT);
	EXPECT_EQ(fb_notifier_call_chain(6, nullptr), NOTIFY_OK);
	EXPECT_EQ(a.calls, 1);
	EXPECT_EQ(b.calls, 2);
	EXPECT_EQ(fb_unregister_client(&b.nb), 0);
	EXPECT_EQ(fb_notifier_call_chain(7, nullptr), NOTIFY_DONE);
}
