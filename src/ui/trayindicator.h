#pragma once
#include "engine/virtualclipboardfile.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QSystemTrayIcon>

class QMenu;
class QTimer;

// The tray icon as the user sees it: the icon of the medium's state, its
// tooltip and the write animation. It only shows what it is told; the tray
// window decides when, and which balloons go with it.
class TrayIndicator : public QObject {
    Q_OBJECT
public:
    explicit TrayIndicator(QObject* parent);

    // Shows the icon in the tray with `menu` (the icon is made once; the
    // images are loaded then). Before this the state is only recorded.
    void create(QMenu* menu);
    bool exists() const { return trayIcon != nullptr; }

    // Icon and tooltip of a media status; false, and nothing changed, for a
    // status above MEDIA_COM_WRITTEN. Stops the write animation.
    bool showMediaStatus(VirtualClipboardFile::MEDIA_STATUS status);
    // A package was pasted from the drive or the serial port.
    void showPasted(bool fromDrive);
    // Data is being written: tooltip and the write animation.
    void showWriting();
    void stopAnimation();
    // A write animation was started and not stopped since.
    bool isAnimating() const { return animating; }
    // ... and its frames are being shown.
    bool animationRunning() const;

    // A long copy's progress: the tooltip while `text` is not empty, the
    // tooltip of the state again once it is.
    void showProgress(const QString& text);

    void showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon, int timeoutMs);
    // A second tooltip line kept under every state's text (the transfer
    // direction in force); empty for none.
    void setPolicyLine(const QString& line);

    const QString& stateIconName() const { return shownIconName; }
    // The tooltip shown now: the progress while there is one, else the
    // state's text, and the policy line under it.
    QString toolTip() const;

signals:
    void activated(QSystemTrayIcon::ActivationReason reason);
    void messageClicked();

private slots:
    void onAnimationStep();

private:
    void loadImages();
    void setStateIcon(const char* name);
    void setToolTip(const QString& text);

    QSystemTrayIcon* trayIcon = nullptr;
    QTimer* animationTimer = nullptr;
    QHash<QString, QIcon> icons;
    QList<QIcon> writeFrames;
    bool animating = false;
    int frameIndex = 0;
    QString shownIconName;
    QString shownToolTip;
    QString m_progressText;
    QString m_policyLine;
};
