/*
 * Picks Qt platform settings from the given environment and only returns them; the caller applies
 * them. Fields left empty mean no change.
 */
#include "main/sessionplatform.h"

SessionPlatform choosePlatform(const QProcessEnvironment& environment)
{
    SessionPlatform result;
    // Tests presence, so even an empty variable keeps "none" from being chosen, whereas isSet()
    // treats empty as unset.
    if (!environment.contains(QStringLiteral("QT_XCB_GL_INTEGRATION")))
        result.glIntegration = QByteArrayLiteral("none");
    const auto isSet = [&environment](const char* name) { return !environment.value(QLatin1String(name)).isEmpty(); };
    if (isSet("QT_QPA_PLATFORM"))
        return result;
    const bool wayland =
        environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland") || isSet("WAYLAND_DISPLAY");
    if (!wayland)
        return result;
    if (isSet("DISPLAY"))
        result.platform = QByteArrayLiteral("xcb");
    else
        result.waylandWithoutX = true;
    return result;
}
