#pragma once
#include <QString>
#include <QStringList>
#include <memory>

// Starts programs on behalf of the user.
class Shell {
public:
    virtual ~Shell() = default;
    // Starts `program` with administrator rights ("runas"); false when it
    // could not be started (no elevation tool, the user declined...).
    virtual bool runElevated(const QString& program, const QStringList& arguments) = 0;

    // ZO_SHELL_LOG set: records each command line in that file instead.
    static std::unique_ptr<Shell> create();
};

// The simulation behind ZO_SHELL_LOG.
std::unique_ptr<Shell> createRecordingShell(const QString& logFile);
