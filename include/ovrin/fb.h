// What the system keeps for framebuffer drivers: the "video=" boot options
// they fetch their settings from, and the chain that tells interested
// parties about framebuffer events.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/notifier.h>

// The most framebuffers that can be named in "video=" options.
#define FB_MAX 32

__BEGIN_DECLS
// The options "video=name:options", each pointing into the command line.
extern char *video_options[FB_MAX];
// Set by "video=ofonly": only the device-tree framebuffer may run.
extern int ofonly;
// A "video=" value without a colon: every framebuffer's default mode.
extern const char *fb_mode_option;
extern struct blocking_notifier_head fb_notifier_list;

int video_setup(char *options);
// 1 when the framebuffer name is to stay off, else 0; its options (or a
// copy of the default mode the caller frees) go through option.
int fb_get_options(const char *name, char **option);

int fb_register_client(struct notifier_block *nb);
int fb_unregister_client(struct notifier_block *nb);
int fb_notifier_call_chain(unsigned long val, void *v);
__END_DECLS
