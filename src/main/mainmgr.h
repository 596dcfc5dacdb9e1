#pragma once
#include "frame/version.h"
#include <QObject>
#include <QString>

// Main manager: brings up the configuration store and the log outputs.
class mainMgr : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Loads the preferences, then opens the log outputs they ask for.
    static int init();
    // Folder for the HTML log (native separators, ending in a separator);
    // empty when the system names no temporary folder.
    static QString logFolder();
};

extern const char kAppName[]; // "Zaduzevov Ozirudo"
