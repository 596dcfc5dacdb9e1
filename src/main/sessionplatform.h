#pragma once
#include <QByteArray>
#include <QProcessEnvironment>

// The Qt platform the tray program starts on. A tray program cannot watch the
// clipboard of a Wayland session through Qt's Wayland platform (there the
// clipboard is offered only to the focused window), so in a Wayland session
// that also runs XWayland (DISPLAY set) the program runs on XWayland ("xcb"),
// unless the user chose a platform with QT_QPA_PLATFORM.
//
// The program draws nothing with OpenGL, yet on X11 Qt loads its GL
// integration (and with it the whole GL stack, tens of megabytes) for every
// program: it is switched off unless the user set QT_XCB_GL_INTEGRATION.
struct SessionPlatform {
    QByteArray platform;          // the value for QT_QPA_PLATFORM; empty: leave it as it is
    bool waylandWithoutX = false; // a Wayland session without XWayland
    QByteArray glIntegration;     // the value for QT_XCB_GL_INTEGRATION; empty: leave it as it is
};

SessionPlatform choosePlatform(const QProcessEnvironment& environment);
