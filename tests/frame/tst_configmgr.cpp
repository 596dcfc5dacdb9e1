/*
 * Drives the configuration store through its public calls and compares the resulting preferences
 * with the INI files on disk. QtTest calls init() before each case and cleanup() after it, so a
 * case starts with a new temporary environment and no debug.ini. A typical case writes its input
 * files, builds a store, calls the store's init() and reads prefs(). The input has to be on disk
 * before the store's init(), because that is where the sources are merged and corrected values
 * written back. The debug.ini path comes from the test program's own folder, so that file is
 * shared by all cases.
 */
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "frame/cqtserializer.h"
#include "platform/platform.h"
#include "testsupport/tempenv.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

// Each case runs a fresh store against its own configuration folder.
class TestConfigMgr : public QObject {
    Q_OBJECT
private:
    // Valid only between init() and cleanup(); resetting it ends one environment before the next
    // case builds another.
    std::unique_ptr<TempEnv> m_env;
    // Derived from the program's folder and not from m_env, which is why init() and cleanup()
    // delete this file themselves.
    QString debugIniPath() const { return QCoreApplication::applicationDirPath() + QStringLiteral("/debug.ini"); }
    // Keys go under the section config_main, so QSettings finds them again as "config_main/" plus
    // the key.
    void writeUserIni(const QMap<QString, QString>& values)
    {
        // QFile::open() creates a file but not its parent folders, so the folder has to be made
        // first.
        QDir().mkpath(QFileInfo(m_env->userIniFile()).absolutePath());
        QFile f(m_env->userIniFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[config_main]\n");
        // Values are written without quotes or escapes, so INI syntax inside them stays active:
        // "a, b" is read as a list of two strings, which conversions() depends on.
        for (auto it = values.begin(); it != values.end(); ++it)
            f.write((it.key() + QLatin1Char('=') + it.value() + QLatin1Char('\n')).toUtf8());
    }
    // The text is stored as given. The callers pass bare key=value lines without a section header,
    // unlike the user file.
    void writeDebugIni(const QByteArray& text)
    {
        QFile f(debugIniPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

private slots:
    void init()
    {
        m_env = std::make_unique<TempEnv>();
        m_env->useConfigDir();
        // Covers a debug.ini left by a run that ended before its cleanup().
        QFile::remove(debugIniPath());
    }
    void cleanup()
    {
        // Cases that wrote no debug.ini pass here too: removing an absent file just returns false.
        QFile::remove(debugIniPath());
        m_env.reset();
    }

    // A settings file that cannot be stored: the store keeps running on what
    // it has and says so once per run, naming the file.
    void settingsThatCannotBeSavedAreToldOnce_data()
    {
        QTest::addColumn<bool>("folderBlocked");
        QTest::newRow("folder cannot be made") << true;
        QTest::newRow("read-only file") << false;
    }
    void settingsThatCannotBeSavedAreToldOnce()
    {
        QFETCH(bool, folderBlocked);
        const QString ini = m_env->userIniFile();
        const QString folder = QFileInfo(ini).absolutePath();
        // Two ways to make storing fail: an ordinary file takes the folder's path, so neither the
        // folder nor the INI file can be created, or the INI file exists with its write permission
        // taken away.
        if (folderBlocked) {
            QDir().mkpath(QFileInfo(folder).absolutePath());
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder belongs
        } else {
            writeUserIni({{QStringLiteral("general.last_usbdata_guid"), QStringLiteral("{OLD}")}});
            QVERIFY(QFile::setPermissions(ini, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            // Permission bits do not bind the superuser, so the file would still be stored and the
            // expected signal would not come.
            if (QFileInfo(ini).isWritable())
                QSKIP("the superuser writes read-only files");
        }
        CQTConfigMgr store;
        // Attached before init(), since init() itself writes to the user file and may be the first
        // to fail; a later spy could miss the one signal.
        QSignalSpy told(&store, &CQTConfigMgr::cannotSave);
        store.init();
        store.prefs().lastUsbDataGuid = QStringLiteral("{NEW}");
        // The new value is assigned before save(), which is handed the preference itself and not a
        // key name.
        store.save(store.prefs().lastUsbDataGuid);
        store.prefs().langIndex = 1;
        store.save(store.prefs().langIndex);
        // Two saves of different preferences follow init(), yet one signal is expected for the
        // whole life of the store.
        QCOMPARE(told.count(), 1);
        QCOMPARE(told.first().first().toString(), ini);
        QVERIFY(store.cannotSaveSoFar());
        QCOMPARE(store.prefs().lastUsbDataGuid, QStringLiteral("{NEW}")); // runs on what it has
        // Gives write permission back so the temporary environment can be deleted. In the blocked
        // row no such file exists and the call has no effect.
        QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
    }

    // With neither a user file nor debug.ini present, the values checked here are the built-in
    // defaults.
    void firstStartWritesDefaultsAndBackup()
    {
        CQTConfigMgr store;
        QCOMPARE(store.init(), 0);
        // The table size and the two positions below are fixed numbers: a row inserted before
        // position 25 shifts both positions and makes the size 43.
        QCOMPARE(int(store.table().size()), 42);
        const Preferences& p = store.prefs();
        QCOMPARE(p.appName, QStringLiteral("Zaduzevov Ozirudo"));
        QCOMPARE(p.deviceVID, QStringLiteral("3538"));
        QCOMPARE(p.comPID, QStringLiteral("A400"));
        QCOMPARE(p.lastUsbDataGuid, QStringLiteral("0000"));
        QCOMPARE(p.maxFileSizeToCopy, 5);
        QCOMPARE(p.comTransferEnabled, 1);
        QCOMPARE(p.usbTransferEnabled, 0);
        QCOMPARE(p.customExtList, QString());
        QCOMPARE(p.langIndex, 3);
        QCOMPARE(store.indexOfKey(QStringLiteral("general.last_usbdata_guid")), 25);
        QCOMPARE(store.indexOfKey(QStringLiteral("general.app.custom_ext_list")), 37);

        QVERIFY(QFile::exists(m_env->userIniFile()));
        QVERIFY(QFile::exists(m_env->userIniFile() + QStringLiteral(".bak")));
        QSettings ini(m_env->userIniFile(), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("config_main/general.app.lang_index")).toInt(), 3);
        // QSettings splits groups at slashes, not dots, so a key such as general.app.lang_index
        // adds no group of its own.
        QCOMPARE(ini.childGroups(), QStringList{QStringLiteral("config_main")});
    }

    // A file that enables both transfers is settled in favour of COM. The correction is made
    // during init() and also reaches the file, without a save() from the caller.
    void bothMediaEnabledSwitchesUsbOff()
    {
        writeUserIni({{QStringLiteral("general.app.com_transfer_enabled"), QStringLiteral("1")},
                      {QStringLiteral("general.app.usb_transfer_enabled"), QStringLiteral("1")}});
        CQTConfigMgr store;
        QCOMPARE(store.init(), 0);
        QCOMPARE(store.prefs().usbTransferEnabled, 0);
        QCOMPARE(store.prefs().comTransferEnabled, 1);
        QSettings ini(m_env->userIniFile(), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("config_main/general.app.usb_transfer_enabled")).toInt(), 0);
    }

    void precedenceOfSources()
    {
        // The user file wins over debug.ini for stored rows; volatile rows
        // come only from debug.ini (or the command line).
        writeUserIni({{QStringLiteral("general.app.device_VID"), QStringLiteral("1111")},
                      {QStringLiteral("general.app.logfile"), QStringLiteral("1")},
                      {QStringLiteral("general.app.usb_transfer_enabled"), QStringLiteral("1")},
                      {QStringLiteral("general.app.com_transfer_enabled"), QStringLiteral("0")},
                      {QStringLiteral("general.app.unknown_key"), QStringLiteral("7")}});
        writeDebugIni("general.app.device_VID=2222\ngeneral.app.device_PID=3333\ngeneral.app.logconsole=1\n"
                      "general.app.name=Renamed\n");
        // Traced by key: device_VID is in both files and the user's 1111 wins; device_PID is only
        // in debug.ini, giving 3333; logfile=1 in the user file is ignored and stays 0. USB 1 with
        // COM 0 is kept, as only both at 1 are corrected. The unknown key does not make init()
        // fail.
        CQTConfigMgr store;
        QCOMPARE(store.init(), 0);
        const Preferences& p = store.prefs();
        QCOMPARE(p.deviceVID, QStringLiteral("1111"));
        QCOMPARE(p.devicePID, QStringLiteral("3333"));
        QCOMPARE(p.logConsole, 1);
        QCOMPARE(p.logFile, 0);
        QCOMPARE(p.appName, QStringLiteral("Renamed"));
        QCOMPARE(p.usbTransferEnabled, 1);
        QCOMPARE(p.comTransferEnabled, 0);
    }

    // Counterpart of precedenceOfSources(): the same logfile=1 that has no effect in the user file
    // counts when it comes from debug.ini.
    void debugIniTurnsLogFileOn()
    {
        writeDebugIni("general.app.logfile=1\n");
        CQTConfigMgr store;
        store.init();
        QCOMPARE(store.prefs().logFile, 1);
    }

    void conversions()
    {
        // "abc" converts to 0 without a warning; a list cannot become an int
        // and keeps the earlier value with the type mismatch warning.
        writeUserIni({{QStringLiteral("general.app.max_file_size_tocopy"), QStringLiteral("abc")},
                      {QStringLiteral("general.app.showmsg_start"), QStringLiteral("a, b")}});
        // The logger is shared by the whole process and the warning is raised inside init(), so
        // the spy has to be in place before that call.
        QSignalSpy warnings(CQT_LOG, &CQTLog::warning);
        CQTConfigMgr store;
        store.init();
        // The 0 replaces the default of 5, so unreadable text is not the same as a missing key.
        QCOMPARE(store.prefs().maxFileSizeToCopy, 0);
        QCOMPARE(store.prefs().showMsgStart, 1);
        QCOMPARE(warnings.count(), 1);
        // Argument 4 of the signal is the formatted message.
        QCOMPARE(warnings.at(0).at(4).toString(),
                 QStringLiteral("Type mismatch for preference 'general.app.showmsg_start'. Requested type is int, "
                                "actual type is QStringList. Using default value."));
    }

    void switchesReadAsWords()
    {
        // As people write switches by hand: the words in any case, numbers
        // as before.
        writeUserIni({{QStringLiteral("general.app.showmsg_start"), QStringLiteral("false")},
                      {QStringLiteral("general.app.disable_paste_custom"), QStringLiteral("TRUE")},
                      {QStringLiteral("general.app.disable_paste_bin"), QStringLiteral(" True ")},
                      {QStringLiteral("general.app.showmsg_no_media"), QStringLiteral("0")},
                      {QStringLiteral("general.app.disable_paste_media"), QStringLiteral("2")}});
        CQTConfigMgr store;
        store.init();
        // The default of showmsg_start is 1, so false here proves that the word was read. Blanks
        // around " True " do not matter, and any doubt about "2" is settled as for other nonzero
        // numbers: it is on.
        QCOMPARE(store.prefs().showMsgStart.value(), false);
        QCOMPARE(store.prefs().disablePasteCustom.value(), true);
        QCOMPARE(store.prefs().disablePasteBin.value(), true);
        QCOMPARE(store.prefs().showMsgNoMedia.value(), false);
        QCOMPARE(store.prefs().disablePasteMedia.value(), true);
    }

    void commandLineOptions()
    {
        CQTConfigMgr store;
        store.init();
        // Options match in any letter case after a single dash. "--console" and "-console=1" match
        // nothing, so logConsole keeps its 0. The first entry is the program name.
        store.applyCommandLine({QStringLiteral("prog"), QStringLiteral("-LOGFILE"), QStringLiteral("-Dump"),
                                QStringLiteral("--console"), QStringLiteral("-console=1")});
        QCOMPARE(store.prefs().logFile, 1);
        QCOMPARE(store.prefs().debugDump, 1);
        QCOMPARE(store.prefs().logConsole, 0);
    }

    void savePreferenceRules()
    {
        CQTConfigMgr store;
        store.init();
        {
            QMutexLocker lock(store.mutex());
            // The same thread locks twice here and save() runs with the lock held; a plain mutex
            // would deadlock on the second lock.
            QMutexLocker again(store.mutex()); // recursive
            store.prefs().comVID = QStringLiteral("ABCD");
            store.save(store.prefs().comVID);
            // logConsole is a volatile row: save() accepts it, but the key must not appear in the
            // user file.
            store.prefs().logConsole = 1;
            store.save(store.prefs().logConsole);
        }
        QSettings ini(m_env->userIniFile(), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("config_main/general.app.com_VID")).toString(), QStringLiteral("ABCD"));
        QVERIFY(!ini.contains(QStringLiteral("config_main/general.app.logconsole")));
        // The backup follows every commit.
        QSettings bak(m_env->userIniFile() + QStringLiteral(".bak"), QSettings::IniFormat);
        QCOMPARE(bak.value(QStringLiteral("config_main/general.app.com_VID")).toString(), QStringLiteral("ABCD"));
    }

    void corruptFileStartsWithDefaults()
    {
        QDir().mkpath(QFileInfo(m_env->userIniFile()).absolutePath());
        QFile f(m_env->userIniFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The explicit length is needed because the data begins with a zero byte, which would
        // otherwise end the string at once. The 30 bytes are the 29 written out plus the literal's
        // closing zero, so a changed text needs a new count.
        f.write(QByteArray("\x00\xff\xfe[[[config_main\n=\n\x01garbage=", 30));
        // Closing flushes the bytes to disk before the store reads them.
        f.close();
        CQTConfigMgr store;
        QCOMPARE(store.init(), 0);
        QCOMPARE(store.prefs().deviceVID, QStringLiteral("3538"));
        QCOMPARE(store.prefs().langIndex, 3);
    }

    void unwritableFolderStillStarts()
    {
        if (Platform::userId() == 0)
            QSKIP("root ignores file permissions");
        QDir().mkpath(m_env->configDir() + QStringLiteral("/Norvale"));
        // Read and execute without write: the folder can be entered and listed, but no file can be
        // created in it.
        QFile::setPermissions(m_env->configDir() + QStringLiteral("/Norvale"),
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        CQTConfigMgr store;
        // A failed write of the defaults is not a failed start: init() still returns 0 and the
        // preferences are usable.
        QCOMPARE(store.init(), 0);
        QCOMPARE(store.prefs().langIndex, 3);
        // Write permission comes back so the temporary folder can be emptied afterwards.
        QFile::setPermissions(m_env->configDir() + QStringLiteral("/Norvale"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void serializerGroups()
    {
        CQTConfigMgr store;
        store.init();
        CQTAbstractSerializer* s = store.serializer();
        // The two parts of the descriptor together name the section config_main, which init() has
        // just written.
        CQTGroupDescriptor g{QStringLiteral("config"), QStringLiteral("main")};
        QVERIFY(s->hasGroup(&g));
        QVERIFY(!s->hasGroup(nullptr));
        QCOMPARE(
            s->readValue(QStringLiteral("config"), QStringLiteral("main"), QStringLiteral("general.app.lang_index"))
                .toInt(),
            3);
        // An empty key list removes nothing, while a list with one entry drops the whole group,
        // even though "x" is not a key of it.
        s->removeGroup(&g, {});
        QVERIFY(s->hasGroup(&g));
        s->removeGroup(&g, {QStringLiteral("x")});
        QVERIFY(!s->hasGroup(&g));
        // The base class can be created on its own; it stores nothing, so writing reports -1 and
        // reading gives an invalid QVariant.
        CQTAbstractSerializer base;
        QCOMPARE(base.writeValue({}, {}, {}, 1), -1);
        QVERIFY(!base.readValue({}, {}, {}).isValid());
    }
};

// Creates a QCoreApplication, which applicationDirPath() needs, and requires no display.
QTEST_GUILESS_MAIN(TestConfigMgr)
#include "tst_configmgr.moc"
