#pragma once
#include <QByteArray>
#include <QProcessEnvironment>

// The Qt platform the tray program starts on. A tray program cannot watch the
// clipboard of a Wayland session through Qt's Wayland platform (there the
// clipboard is offered only to the focused window), so in a Wayland session
// that also runs XWayland (DISPLAY set) the program runs on XWayland ("xcb"),
// unless the user chose a platform with QT_QPA_PLATFORM.
struct SessionPlatform {
    QByteArray platform;          // the value for QT_QPA_PLATFORM; empty: leave it as it is
    bool waylandWithoutX = false; // a Wayland session without XWayland
};

SessionPlatform choosePlatform(const QProcessEnvironment& environment);
