/*
 * Registers the embedded image resources once per process, however often initResources is called.
 */
#include "resources/initresources.h"

#include <QtGlobal>

void initResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    Q_UNUSED(done)
}
