#pragma once
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

// Starts this program elevated with the one-shot option that switches
// autorun off for `drive` (the administrator's password is asked for).
void switchAutorunOff(const QString& drive);

// The warning that autorun is on for the virtual drive: one balloon per
// run; a click on it while it shows (or its action, where the desktop's
// notification service shows it) asks the user whether to switch autorun
// off, and does so elevated.
class AutorunWarning : public QObject {
    Q_OBJECT
public:
    // The balloon counts as showing for `timeoutMs`.
    AutorunWarning(int timeoutMs, QObject* parent);

    // True while the balloon shows.
    bool isActive() const { return m_active; }

signals:
    void balloonRequested(const QString& text, QSystemTrayIcon::MessageIcon icon);

public slots:
    // The engine found autorun on: the balloon, once per run.
    void onAutorunNotPatched();
    void onBalloonClosed();
    // Any balloon was clicked: the question, when it was this one.
    void onBalloonClicked();
    // The action of the desktop's notification of this warning was chosen.
    void onActionChosen();
    // Asks the user and switches autorun off on "Yes".
    void ask();

private:
    int m_balloonTimeoutMs;
    bool m_shown = false;
    bool m_active = false;
};
