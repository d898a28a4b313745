// The "video=" boot options.  A value "name:options" is kept for the
// framebuffer driver of that name (the later of two wins), "ofonly" keeps
// every framebuffer but the device tree's off, and any other value is the
// default mode of every driver without options of its own.
#include <ovrin/fb.h>

#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

extern "C" {

char *video_options[FB_MAX];
int ofonly;
const char *fb_mode_option;
EXPORT_SYMBOL_GPL(fb_mode_option);

int fb_get_options(const char *name, char **option)
{
	char *options = nullptr;
	int retval = 0;
	size_t name_len = name ? strlen(name) : 0;

	if (name_len && ofonly && strncmp(name, "offb", 4))
		retval = 1;

	if (name_len && !retval) {
		for (char *opt : video_options) {
			if (!opt)
				continue;
			if (!strncmp(name, opt, name_len) && opt[name_len] == ':')
				options = opt + name_len + 1;
		}
	}
	// The default mode is the caller's own copy.
	if (!options && option && fb_mode_option)
		options = kstrdup(fb_mode_option, GFP_KERNEL);
	if (options && !strncmp(options, "off", 3))
		retval = 1;
	if (option)
		*option = options;
	return retval;
}
EXPORT_SYMBOL(fb_get_options);

int __init video_setup(char *options)
{
	if (!options || !*options)
		return 1;
	if (!strncmp(options, "ofonly", 6)) {
		ofonly = 1;
		return 1;
	}
	if (strchr(options, ':')) {
		for (char *&slot : video_options) {
			if (!slot) {
				slot = options;
				break;
			}
		}
		return 1;
	}
	fb_mode_option = options;
	return 1;
}

} // extern "C"

__setup("video=", video_setup);
