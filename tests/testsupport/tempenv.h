#pragma once
#include <QString>
#include <QTemporaryDir>

// A private folder for one test: the user configuration, the temporary
// folder and the registry root of the native settings all point into it.
class TempEnv {
public:
    TempEnv();
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString configDir() const { return m_dir.path() + QStringLiteral("/config"); }
    // Points QSettings' user-scope INI files into configDir().
    void useConfigDir() const;
    // Path of the user INI file of the program.
    QString userIniFile() const;
    // A simulated machine inside the folder: an empty USB bus, an empty
    // ports folder, a private registry root and a data folder (the transfer
    // record) and a runtime folder without the desktop's session bus, with
    // the environment variables pointing at them.
    QString busDir() const { return m_dir.path() + QStringLiteral("/bus"); }
    QString portDir() const { return m_dir.path() + QStringLiteral("/ports"); }
    void useSimulatedMachine() const;

private:
    QTemporaryDir m_dir;
};
