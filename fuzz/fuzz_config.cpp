// Fuzz target: the configuration store loading a user INI file and a
// debug.ini beside the executable. The input is the user file, optionally
// followed by a line "%%debug.ini%%" and the debug file.
//
// Checked on every input: the start-up sequence ends with the language
// index set, at most one medium enabled, and the user file still there (or
// kept aside when it could not be read safely).
#include "frame/cqtconfigmgr.h"
#include "frame/cqtserializer.h"
#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdint>

namespace {
QTemporaryDir* configRoot = nullptr;
const QByteArray kSeparator = QByteArrayLiteral("\n%%debug.ini%%\n");

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::silenceLogs();
    // File times are turned into local times by the settings reader: with a
    // fixed zone the C library does not look at the zone file every time.
    qputenv("TZ", "UTC");
    static QCoreApplication app(*argc, *argv);
    configRoot = new QTemporaryDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int round = 0;
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const int cut = input.indexOf(kSeparator);
    const QByteArray user = cut < 0 ? input : input.left(cut);
    const QByteArray debug = cut < 0 ? QByteArray() : input.mid(cut + kSeparator.size());

    // A folder of its own for every input: the settings cache keys files by name.
    const QString dir = configRoot->path() + QStringLiteral("/%1").arg(++round);
    QDir().mkpath(dir + QStringLiteral("/Norvale"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
    const QString userFile = dir + QStringLiteral("/Norvale/Zaduzevov Ozirudo.ini");
    const QString debugFile = QCoreApplication::applicationDirPath() + QStringLiteral("/debug.ini");
    FuzzSupport::writeFile(userFile, user);
    // A debug.ini of an earlier input that crashed must not stay behind.
    QFile::remove(debugFile);
    if (cut >= 0)
        FuzzSupport::writeFile(debugFile, debug);
    {
        CQTConfigMgr store;
        store.init();
        const Preferences& p = store.prefs();
        if (p.langIndex != 3)
            FuzzSupport::fail("init", QStringLiteral("language index %1").arg(p.langIndex));
        if (p.usbTransferEnabled != 0 && p.comTransferEnabled != 0)
            FuzzSupport::fail("init", QStringLiteral("both media enabled"));
        // A file that cannot be read safely is kept aside, never lost.
        if (!QFile::exists(userFile) && !QFile::exists(INISerializer::rejectedName(userFile)))
            FuzzSupport::fail("init", QStringLiteral("the user file is gone"));
    }
    QFile::remove(debugFile);
    QDir(dir).removeRecursively();
    return 0;
}
