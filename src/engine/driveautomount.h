#pragma once
// Mounts the virtual drive's volume when nobody else did (no automounter on
// kiosk sessions, minimal window managers, locked-down installs): the disk
// service is asked as the user; a refusal, or no service at all, is logged
// and told to the user once per arrival, and the program goes on with what
// is mounted. A volume the user removed safely is left alone until the drive
// arrives again.
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class VolumeMounter;

class DriveAutomount : public QObject {
    Q_OBJECT
public:
    DriveAutomount(VolumeMounter* mounter, QObject* parent);

    // The user removed these volumes: not mounted again until a new arrival.
    void holdOff(const QStringList& blockDevices);

signals:
    // A volume was mounted: its mount point can be looked for.
    void mounted();
    void customMessage(int iMsgType, QString msgText);

public slots:
    // None of the drive's volumes is mounted (see WinUSBHandler).
    void onDriveNotMounted(const QStringList& blockDevices, bool bNewArrival);

private:
    void tellOnce(int round, const QString& text);

    VolumeMounter* m_mounter;
    QSet<QString> m_heldOff;
    int m_round = 0;     // one per onDriveNotMounted
    int m_toldRound = 0; // the round the user was last told about
};
