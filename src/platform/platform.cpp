/*
 * Reads the four switches on the first call and shares one constant object afterwards.
 */
#include "platform/platform.h"

namespace Platform {

const Environment& environment()
{
    // Initialised once even with concurrent first callers; later environment changes go unnoticed.
    static const Environment env = [] {
        Environment e;
        e.usbSimDir = qEnvironmentVariable("ZO_USB_SIM_DIR");
        e.comPortDir = qEnvironmentVariable("ZO_COM_PORT_DIR");
        e.registryDir = qEnvironmentVariable("ZO_REGISTRY_DIR");
        e.shellLog = qEnvironmentVariable("ZO_SHELL_LOG");
        return e;
    }();
    return env;
}

} // namespace Platform
