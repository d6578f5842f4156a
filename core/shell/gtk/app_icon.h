// The application's icon, drawn at the sizes a desktop asks for (window lists, task switchers,
// title bars): the interface's brand tile, an orange rounded square with a download arrow.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace vantri::shell {

// A new list of new GdkPixbufs, one per size, smallest first; free it with
// g_list_free_full(list, g_object_unref).
GList* make_app_icons();

}  // namespace vantri::shell
