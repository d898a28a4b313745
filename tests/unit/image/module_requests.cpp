// The test images' record of module requests: a hook ahead of the
// security modules keeps the names asked for and answers for the loader,
// so that code that asks for modules is tested without running one.
#include <ovrin/errno.h>
#include <ovrin/qfx_hooks.h>
#include <ovrin/string.h>

#include "image.h"

extern "C" {
constinit char unit_module_requests[8][64] = {};
constinit unsigned int unit_module_request_count = 0;
constinit int unit_module_request_result = -ENOENT;
constinit void (*unit_module_request_action)(const char *name) = nullptr;
}

namespace {

int record_module_request(char *name)
{
	strscpy(unit_module_requests[unit_module_request_count % 8], name, sizeof unit_module_requests[0]);
	unit_module_request_count++;
	if (unit_module_request_action)
		unit_module_request_action(name);
	return unit_module_request_result;
}

constinit struct security_hook_list module_request_hook = QFX_HOOK_INIT(kernel_module_request, record_module_request);

} // namespace

extern "C" void unit_module_requests_init(void)
{
	module_request_hook.qfx = "unit";
	hlist_add_head(&module_request_hook.list, module_request_hook.head);
}
