// vips-xwd.so: a libvips module (libvips loads every module of $libdir/vips-modules-X.Y at
// start) that adds XWD loaders and savers through libxwdimage and the XWD filter module.
#include <gmodule.h>

#include "xwdload.h"
#include "xwdsave.h"

extern "C" G_MODULE_EXPORT const gchar* g_module_check_init(GModule* module) {
    xwd_vips_register_loaders();
    xwd_vips_register_savers();
    // Types cannot be unregistered: the module must stay loaded.
    g_module_make_resident(module);
    return nullptr;
}
