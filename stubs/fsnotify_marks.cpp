// Stand-in for file notification's marks and connectors until they are
// built: nothing attaches a connector yet, so destroying an object's marks
// only detaches the connector a test may have hung there.
#include <ovrin/fsnotify_backend.h>

extern "C" void fsnotify_destroy_marks(struct fsnotify_mark_connector **connp)
{
	*connp = nullptr;
}
