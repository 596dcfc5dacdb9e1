#include "ui/resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be called outside any namespace.
static void initResourcesOnce()
{
    Q_INIT_RESOURCE(zo_images);
}

void initZoResources()
{
    static const bool done = (initResourcesOnce(), true);
    Q_UNUSED(done);
}
