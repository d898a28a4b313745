// The framebuffer event chain: framebuffer drivers announce their events
// on it and anyone interested registers a client.
#include <ovrin/fb.h>

#include <ovrin/export.h>
#include <ovrin/init.h>

extern "C" {

struct blocking_notifier_head fb_notifier_list;

int fb_register_client(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&fb_notifier_list, nb);
}
EXPORT_SYMBOL(fb_register_client);

int fb_unregister_client(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&fb_notifier_list, nb);
}
EXPORT_SYMBOL(fb_unregister_client);

int fb_notifier_call_chain(unsigned long val, void *v)
{
	return blocking_notifier_call_chain(&fb_notifier_list, val, v);
}
EXPORT_SYMBOL(fb_notifier_call_chain);

} // extern "C"

BSS_INIT_LIST_HEAD(fb_notifier_waiters, &fb_notifier_list.rwsem.wait_list);
