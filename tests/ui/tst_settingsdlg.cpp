/*
 * Drives the settings dialog through its widgets and compares the outcome with three places: the
 * widgets, the preferences in memory and the ini file on disk. Before each test, init() puts back
 * the start-up preferences and clears drives, ports, logs and records. A test then sets
 * preferences or simulated hardware, builds a dialog, clicks or types, and checks what OK, Apply
 * or Cancel left behind. Hardware changes reach the dialog as signals of the scripted watcher or
 * state calls on a serial handler. The watcher has to exist before a dialog is built, and the last
 * test swaps it for a new one.
 */
#include "comhandler/comhandler.h"
#include "engine/record/transferrecord.h"
#include "engine/transferpolicy.h"
#include "frame/cqtconfigmgr.h"
#include "platform/nativesettings.h"
#include "platform/usbbus.h"
#include "testsupport/tempenv.h"
#include "ui/mainwindow.h"
#include "ui/resources.h"
#include "ui/varuzozsettingsdlg.h"
#include "winusbhandler/winusbhandler.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyleOptionGroupBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextDocument>
#include <QtTest>

namespace {

// Key that holds the NoDriveAutoRun value. autorunBox sets and removes the value here, and init()
// removes it again so that a mask from one test cannot hide the autorun box in another.
const char kExplorerKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

// A USB watcher whose drives the test sets: the virtual drive's paths and the
// drive list as enumerateDrives would give them.
class FakeWatcher : public WinUSBHandler {
public:
    // The null bus means there is no hardware source behind this watcher. Constructing it is also
    // what makes it the current one: initTestCase checks that WinUSBHandler::instance() returns it
    // with no further call in between.
    FakeWatcher() : WinUSBHandler(std::unique_ptr<UsbBus>()) {}
    bool getDevicePaths(QStringList* paths) override
    {
        *paths = devicePaths;
        // True even for an empty list, so a test without drives looks like a successful look-up
        // that found nothing and not like a failed one.
        return true;
    }
    bool enumerateDrives(QList<USB_DRIVE_INFO>* out) override
    {
        *out = drives;
        // As with the paths, an empty list still counts as success. The dialog gets a copy, so a
        // later change to the member shows only after the dialog asks again.
        return true;
    }
    // Set both lists before building a dialog or emitting deviceEvent, because changing them
    // signals nothing by itself. They are independent: usbDriveListAndStatus lists two drives but
    // gives a device path only for F:, the configured one.
    QStringList devicePaths;
    QList<USB_DRIVE_INFO> drives;
};

// Builds one entry for FakeWatcher::drives. The root is a Windows style path such as "E:\", whose
// letter the dialog shows as "(Drive E:)", and an entry marked configured is the one the list
// selects on a device event.
USB_DRIVE_INFO drive(const QString& root, const QString& name, const QString& vid, const QString& pid, bool configured)
{
    USB_DRIVE_INFO d;
    d.rootPath = root;
    d.displayName = name;
    d.vid = vid;
    d.pid = pid;
    d.isUsbStorage = true;
    d.isConfiguredDevice = configured;
    return d;
}

// Record lines are written with ' for " to keep them readable here.
bool writeFile(const QString& path, QByteArray data, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    // The record and registry folders do not exist in a fresh environment, and QFile does not
    // create missing parents.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Works on the by-value copy, so the caller's text stays as it was. Each apostrophe is
    // replaced, {'size':10} becoming {"size":10}, which means the text cannot hold an apostrophe
    // of its own.
    data.replace('\'', '"');
    QFile f(path);
    // The swap is one character for one, and the size is taken after it, so a short write gives
    // false. The file closes when f goes out of scope, so the data is on disk before the caller
    // goes on. Append mode lets historyPage add to a record it has already written.
    return f.open(mode) && f.write(data) == data.size();
}

// Takes the file URLs the dialog asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // In the order they were opened. The test compares the complete list, so a second open of the
    // same folder would fail it.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this through the slot name "open" given as a string, so it has to
    // stay a slot with one QUrl parameter; a rename would still compile.
    void open(const QUrl& url) { urls << url; }
};

} // namespace

using Switch = Preference<bool> Preferences::*;
// The test table carries a pointer to member in a column, and QFETCH can only fetch types known to
// the meta-type system. A pointer to member names a preference without binding it to an object:
// p.*pref picks it out of whichever Preferences is at hand.
Q_DECLARE_METATYPE(Switch)

// The settings dialog driven through its widgets on the offscreen platform,
// with a scripted USB watcher, simulated serial ports and a private registry.
class TestSettingsDlg : public QObject {
    Q_OBJECT
private:
    // Supplies the folders that the helpers below build on: the user's ini file, the port folder,
    // the registry files, the shell log and the data folder.
    TempEnv m_env;
    // Every preference as the store held it after start-up.
    std::vector<QVariant> m_defaults;
    // Owned here through a plain pointer: made in initTestCase, replaced in the tray window test,
    // deleted in cleanupTestCase.
    FakeWatcher* m_watcher = nullptr;

    // QSettings takes the slash as the group separator and leaves dots alone, so
    // "general.app.showmsg_start" is looked up as that whole name inside the group config_main.
    QString iniKey(const char* key) const { return QStringLiteral("config_main/") + QLatin1String(key); }
    QVariant stored(const char* key) const
    {
        // Opened anew for each look-up, so it reports what was stored and not what the preferences
        // hold in memory. A missing key gives an invalid QVariant, which toInt() turns into 0 and
        // toString() into an empty string.
        QSettings ini(m_env.userIniFile(), QSettings::IniFormat);
        return ini.value(iniKey(key));
    }
    // Receives the commands the program would hand to the shell. initTestCase passes this path on
    // in ZO_SHELL_LOG, and init() deletes the file, so a test finds only its own commands in it.
    QString shellLog() const { return m_env.path() + QStringLiteral("/shell.log"); }
    QString portDir() const { return m_env.portDir(); }
    QString machineIni() const
    {
        // The path follows the registry key, one folder per level with the last level as an ini
        // file. A TransferDirection written here acts as the machine-wide setting.
        return m_env.path() + QStringLiteral("/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Norvale/Zaduzevov Ozirudo.ini");
    }
    // Needs an item in each column of the row, since QTableWidget::item() returns null for a cell
    // that was not filled.
    static QStringList cells(QTableWidget* table, int row)
    {
        QStringList out;
        for (int col = 0; col < table->columnCount(); ++col)
            out << table->item(row, col)->text();
        return out;
    }
    // Goes by title because positions move: "Copy settings" is page 1 in the plain dialog and page
    // 3 once the advanced pages are in.
    static void showTab(QWidget* dlg, const QString& title)
    {
        auto* tabs = child<QTabWidget>(dlg, "tabWidget");
        tabs->setCurrentIndex(tabTitles(dlg).indexOf(title));
        // Catches an unknown title: indexOf() then gives -1, the tab widget stays where it was and
        // the texts differ. A failure here returns from this helper only, so the calling test runs
        // on with the failure recorded.
        QCOMPARE(tabs->tabText(tabs->currentIndex()), title);
    }

    template <class T>
    static T* child(QWidget* dlg, const char* name)
    {
        // Searches the whole tree below the dialog by object name and type, so widgets on pages
        // not in front are found as well. Renaming a widget in the form breaks the tests at run
        // time, not at compile time.
        T* w = dlg->findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no widget %s", name);
        // Not null, since the process stops above when the name is unknown. Callers therefore use
        // the result without a check.
        return w;
    }
    static QPushButton* button(QWidget* dlg, QDialogButtonBox::StandardButton which)
    {
        // Asks for the role and not the label, so the tests do not depend on how the style or
        // language words the buttons.
        return child<QDialogButtonBox>(dlg, "buttonBox")->button(which);
    }
    static QCheckBox* boxWithText(QWidget* dlg, const QString& text)
    {
        // Compares the whole text exactly and takes the first match, so a label has to be unique
        // within the dialog, and rewording one means changing the tests too.
        for (QCheckBox* box : dlg->findChildren<QCheckBox*>())
            if (box->text() == text)
                return box;
        qFatal("no check box %s", qPrintable(text));
        return nullptr;
    }
    // Lists only the pages now in the tab widget, in order, so a title's place in the result is
    // also its page index. showTab relies on that, and pagesAndForm uses it to see the advanced
    // pages appear.
    static QStringList tabTitles(QWidget* dlg)
    {
        auto* tabs = child<QTabWidget>(dlg, "tabWidget");
        QStringList out;
        for (int i = 0; i < tabs->count(); ++i)
            out << tabs->tabText(i);
        return out;
    }
    static QStringList items(QComboBox* combo)
    {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i)
            out << combo->itemText(i);
        return out;
    }
    // Clicks a check box or radio button on its indicator.
    static void clickBox(QAbstractButton* box)
    {
        // Six pixels from the left edge at half height falls on the indicator. The centre would
        // not do: a box stretched by its layout can be much wider than its label, and Qt ignores
        // clicks beyond the label. The page holding the box must be in front, as the click goes
        // through real mouse events.
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
    }
    // Clicks the check box in the title of a checkable group.
    static void clickGroup(QGroupBox* group)
    {
        // A checkable group toggles on its title's check box, not on a click anywhere inside it,
        // so the style is asked where that box lies. The option is filled by hand because
        // QGroupBox::initStyleOption is protected; title, line width and features are set as they
        // can shift the rectangle.
        QStyleOptionGroupBox opt;
        opt.initFrom(group);
        opt.subControls = QStyle::SC_GroupBoxCheckBox;
        opt.text = group->title();
        opt.lineWidth = 1;
        opt.features = QStyleOptionFrame::None;
        const QRect r = group->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxCheckBox, group);
        QTest::mouseClick(group, Qt::LeftButton, Qt::NoModifier, r.center());
    }
    // Opens the dialog with the advanced pages shown.
    static void showAdvanced(QWidget* dlg)
    {
        // Shown first, because the mouse click needs a visible button. Afterwards USB Device is
        // page 1 and COM Device page 2, the indices used by the tests that call this. In the plain
        // dialog the same indices mean the copy and paste pages.
        dlg->show();
        QTest::mouseClick(child<QPushButton>(dlg, "buttonShowAdvanced"), Qt::LeftButton);
    }
    // A simulated port whose device is a plain file: it is listed, but
    // detection cannot configure it.
    void addPort(const char* name, const char* description) const
    {
        // A port is a file in the port folder named after the port, whose content is the path of
        // its device. COM3 thus becomes the file "COM3" holding ".../device-COM3", with the
        // description beside it in "COM3.desc".
        const QString device = m_env.path() + QStringLiteral("/device-") + QLatin1String(name);
        QVERIFY(QFile(device).open(QIODevice::WriteOnly));
        QFile port(portDir() + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(port.open(QIODevice::WriteOnly));
        port.write(device.toUtf8());
        // Null leaves the .desc file out, which gives a port without a description:
        // withoutSerialHandler then sees "COM4 ()".
        if (description) {
            QFile desc(port.fileName() + QStringLiteral(".desc"));
            QVERIFY(desc.open(QIODevice::WriteOnly));
            desc.write(description);
        }
    }
    static void setPrefs(const std::function<void(Preferences&)>& change)
    {
        // The change runs under the manager's mutex, as other code may read the preferences
        // meanwhile. It alters the values in memory and leaves the ini file alone, a difference
        // that okWithoutChangesStoresNothing builds on. The lock ends with this function, before
        // the caller builds a dialog.
        QMutexLocker lock(CQTConfigMgr::instance().mutex());
        change(prefs());
    }

private slots:
    void initTestCase()
    {
        // The order matters here: the simulated machine, the shell log and the configuration
        // folder are in place before the manager loads, so that it reads the private store.
        m_env.useSimulatedMachine();
        qputenv("ZO_SHELL_LOG", shellLog().toLocal8Bit());
        m_env.useConfigDir();
        QCOMPARE(CQTConfigMgr::instance().init(), 0);
        initZoResources();
        // Taken right after loading, before a test can change anything. The values are kept in the
        // order of p.all, with no names, and init() hands them back by index.
        setPrefs([this](Preferences& p) {
            for (const PreferenceBase* pref : p.all)
                m_defaults.push_back(pref->fileValue());
        });
        m_watcher = new FakeWatcher;
        // The tests send events through m_watcher, so a dialog listening to some other instance
        // would miss them.
        QCOMPARE(WinUSBHandler::instance(), m_watcher);
        // Puts the transfer record inside the temporary folder. historyPage checks this before it
        // writes to the record's default path.
        qputenv("XDG_DATA_HOME", (m_env.path() + QStringLiteral("/data")).toLocal8Bit());
        // Local time half an hour off the hour, so that a time shown in UTC
        // cannot pass for local time.
        qputenv("TZ", "XYZ-05:30");
        // Keeps number formats such as "1.50 KiB" independent of the language of the machine that
        // runs the tests.
        QLocale::setDefault(QLocale::c());
    }

    // Deleting a null pointer does nothing, so this also holds when initTestCase stopped before
    // making the watcher.
    void cleanupTestCase() { delete m_watcher; }

    // Every test starts from the defaults, no drive, no port.
    void init()
    {
        // Position i belongs to the same preference as in the snapshot, so p.all has to keep its
        // order and length for the whole run.
        setPrefs([this](Preferences& p) {
            for (std::size_t i = 0; i < p.all.size(); ++i)
                p.all[i]->assign(m_defaults[i]);
        });
        m_watcher->devicePaths.clear();
        m_watcher->drives.clear();
        // Deleted with its contents to drop the ports of the test before, then made again, because
        // addPort cannot create a file in a missing folder.
        QDir(portDir()).removeRecursively();
        QDir().mkpath(portDir());
        QFile::remove(shellLog());
        NativeSettings::create()->remove(QString::fromLatin1(kExplorerKey), QStringLiteral("NoDriveAutoRun"));
        // A direction left over here would override the user's choice and disable the direction
        // box in the tests that follow.
        QFile::remove(machineIni());
        // Removes the records together with their folder; historyOpensRecordFolder needs the
        // folder itself to be missing at its start.
        QDir(m_env.path() + QStringLiteral("/data")).removeRecursively();
    }

    void pagesAndForm()
    {
        VaruZozSettingsDlg dlg;
        dlg.show();
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Zaduzevov Ozirudo Settings"));
        // Equal minimum and maximum fix the dialog's size, so a change of the form's layout has to
        // fit 573 by 530.
        QCOMPARE(dlg.minimumSize(), QSize(573, 530));
        QCOMPARE(dlg.maximumSize(), QSize(573, 530));
        QVERIFY(!button(&dlg, QDialogButtonBox::Apply)->isEnabled());
        QCOMPARE(child<QTabWidget>(&dlg, "tabWidget")->currentIndex(), 0);
        QCOMPARE(tabTitles(&dlg),
                 (QStringList{QStringLiteral("General"), QStringLiteral("Copy settings"),
                              QStringLiteral("Paste settings"), QStringLiteral("History"), QStringLiteral("About")}));

        const QStringList allTabs{QStringLiteral("General"),        QStringLiteral("USB Device"),
                                  QStringLiteral("COM Device"),     QStringLiteral("Copy settings"),
                                  QStringLiteral("Paste settings"), QStringLiteral("History"),
                                  QStringLiteral("About")};
        auto* advanced = child<QPushButton>(&dlg, "buttonShowAdvanced");
        QVERIFY(!advanced->icon().isNull());
        QTest::mouseClick(advanced, Qt::LeftButton);
        QCOMPARE(tabTitles(&dlg), allTabs);
        // A second click has to leave the pages as they are, neither adding them twice nor taking
        // them out again.
        QTest::mouseClick(advanced, Qt::LeftButton);
        QCOMPARE(tabTitles(&dlg), allTabs);
        // Showing more pages is not a change of a setting, so there is still nothing to apply.
        QVERIFY(!button(&dlg, QDialogButtonBox::Apply)->isEnabled());

        const QString about = child<QLabel>(&dlg, "labelAbout")->text();
        for (const char* part : {"Zaduzevov Ozirudo", "Version : 1.0.0.29", "Build :     1508311220"})
            QVERIFY2(about.contains(QLatin1String(part)), part);
        // A leftover %1 would mean that the text was shown with a placeholder not filled in.
        QVERIFY(!about.contains(QLatin1String("%1")));
        QVERIFY(!child<QLabel>(&dlg, "labelOrgLogo")->pixmap(Qt::ReturnByValue).isNull());
        const QPixmap product = child<QLabel>(&dlg, "labelProductLogo")->pixmap(Qt::ReturnByValue);
        QVERIFY(!product.isNull());
        QVERIFY(product.width() <= 480 && product.height() <= 110);
    }

    // Each of the sixteen check boxes shows its own preference and stores
    // into it: one preference set at a time, the box found by its text.
    void checkBoxesMapToTheirPreferences_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Switch>("pref");
        QTest::addColumn<QString>("key");
        // The ini key doubles as the row's name, so a failure report tells which preference broke,
        // and one row can be run alone by that name.
        auto row = [](const char* text, Switch pref, const char* key) {
            QTest::newRow(key) << QString::fromLatin1(text) << pref << QString::fromLatin1(key);
        };
        row("Zaduzevov Ozirudo started", &Preferences::showMsgStart, "general.app.showmsg_start");
        row("File write started on copy", &Preferences::showMsgWriteStart, "general.app.showmsg_write_start");
        row("File write finished on copy", &Preferences::showMsgWriteFinish, "general.app.showmsg_write_finish");
        row("Media has a new data for pasting", &Preferences::showMsgNewData, "general.app.showmsg_newdata");
        row("Data has been copied to media", &Preferences::showMsgDataCopied, "general.app.showmsg_data_copied");
        row("There is no media for data transfer", &Preferences::showMsgNoMedia, "general.app.showmsg_no_media");
        row("Data is too large for COM transfer", &Preferences::showMsgNoRoom, "general.app.showmsg_no_room");
        row("COM port has an error", &Preferences::showMsgComError, "general.app.showmsg_comerror");
        row("Disable Device Arrival/Removal sound", &Preferences::disableDeviceSound,
            "general.app.disable_device_sound");
        row("Executables and binaries", &Preferences::disablePasteBin, "general.app.disable_paste_bin");
        row("Media files", &Preferences::disablePasteMedia, "general.app.disable_paste_media");
        row("Image files", &Preferences::disablePasteImages, "general.app.disable_paste_images");
        row("Document files", &Preferences::disablePasteText, "general.app.disable_paste_text");
        row("Archives", &Preferences::disablePasteArchives, "general.app.disable_paste_archives");
        row("Custom", &Preferences::disablePasteCustom, "general.app.disable_paste_custom");
        row("Disable pasting any file", &Preferences::disablePasteAll, "general.app.disable_paste_all");
        row("Mount the drive through udisks2 when nothing else mounts it", &Preferences::usbAutomount,
            "general.app.usb_automount");
    }
    void checkBoxesMapToTheirPreferences()
    {
        QFETCH(QString, text);
        QFETCH(Switch, pref);
        QFETCH(QString, key);
        const QStringList allKeys{
            QStringLiteral("general.app.showmsg_start"),        QStringLiteral("general.app.showmsg_write_start"),
            QStringLiteral("general.app.showmsg_write_finish"), QStringLiteral("general.app.showmsg_newdata"),
            QStringLiteral("general.app.showmsg_data_copied"),  QStringLiteral("general.app.showmsg_no_media"),
            QStringLiteral("general.app.showmsg_no_room"),      QStringLiteral("general.app.showmsg_comerror"),
            QStringLiteral("general.app.disable_device_sound"), QStringLiteral("general.app.disable_paste_bin"),
            QStringLiteral("general.app.disable_paste_media"),  QStringLiteral("general.app.disable_paste_images"),
            QStringLiteral("general.app.disable_paste_text"),   QStringLiteral("general.app.disable_paste_archives"),
            QStringLiteral("general.app.disable_paste_custom"), QStringLiteral("general.app.disable_paste_all"),
            QStringLiteral("general.app.usb_automount")};
        // Starts from a state in which a single ticked box stands out. A new preference with a
        // check box has to be added here, to allKeys and to the data rows.
        auto allOff = [](Preferences& p) {
            for (Switch m :
                 {&Preferences::showMsgStart, &Preferences::showMsgWriteStart, &Preferences::showMsgWriteFinish,
                  &Preferences::showMsgNewData, &Preferences::showMsgDataCopied, &Preferences::showMsgNoMedia,
                  &Preferences::showMsgNoRoom, &Preferences::showMsgComError, &Preferences::disableDeviceSound,
                  &Preferences::disablePasteBin, &Preferences::disablePasteMedia, &Preferences::disablePasteImages,
                  &Preferences::disablePasteText, &Preferences::disablePasteArchives, &Preferences::disablePasteCustom,
                  &Preferences::disablePasteAll, &Preferences::usbAutomount})
                p.*m = false;
            p.usbTransferEnabled = true; // the drive's own switches are editable only then
        };

        // Shown: only the box of this preference is ticked.
        setPrefs([&](Preferences& p) {
            // Everything off first, then the one under test on; the other way round would clear it
            // again.
            allOff(p);
            p.*pref = true;
        });
        {
            VaruZozSettingsDlg dlg;
            QStringList ticked;
            // Goes through the dialog's check boxes whether or not the table has a row for them,
            // so the force-port and autorun boxes have to be unticked as well. The block ends
            // before the second half, so only one dialog exists at a time.
            for (QCheckBox* box : dlg.findChildren<QCheckBox*>())
                if (box->isChecked())
                    ticked << box->text();
            QCOMPARE(ticked, QStringList{text});
        }

        // Stored: ticking only this box stores 1 under its key, 0 elsewhere.
        setPrefs(allOff);
        VaruZozSettingsDlg dlg;
        dlg.show();
        // click() works on a box whose page is not in front, where a simulated mouse click would
        // not arrive. It does nothing on a disabled box, which is why allOff switches the USB
        // medium on.
        boxWithText(&dlg, text)->click();
        QTest::mouseClick(button(&dlg, QDialogButtonBox::Ok), Qt::LeftButton);
        for (const QString& k : allKeys)
            QCOMPARE(stored(qPrintable(k)).toInt(), k == key ? 1 : 0);
    }

    void okWithoutChangesStoresNothing()
    {
        // In memory only, so that a store would show in the file.
        writePref(prefs().showMsgStart, 1);
        // The file now holds 1 and 5, while the change below leaves 0 and 77 in memory. If OK
        // stored without need, the checks at the end would read 0 and 77 from the file.
        writePref(prefs().maxFileSizeToCopy, 5);
        setPrefs([](Preferences& p) {
            p.showMsgStart = 0;
            p.maxFileSizeToCopy = 77;
        });
        VaruZozSettingsDlg dlg;
        QSignalSpy changed(&dlg, &VaruZozSettingsDlg::settingsChanged);
        QSignalSpy finished(&dlg, &QDialog::finished);
        dlg.show();
        QTest::mouseClick(button(&dlg, QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(finished.count(), 1);
        // Closing with nothing to store still counts as accepted; only settingsChanged stays
        // silent.
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(stored("general.app.showmsg_start").toInt(), 1);
        QCOMPARE(stored("general.app.max_file_size_tocopy").toInt(), 5);
    }

    void doneKeepsOrDropsPendingChanges()
    {
        writePref(prefs().showMsgNoRoom, 1);
        // Cancel and the close button drop the change.
        for (int how = 0; how < 2; ++how) {
            // Round 0 presses Cancel and round 1 closes the window. Each round has its own dialog,
            // and the preference still being 1 after round 0 is what lets round 1 start from the
            // same state.
            VaruZozSettingsDlg dlg;
            QSignalSpy changed(&dlg, &VaruZozSettingsDlg::settingsChanged);
            dlg.show();
            boxWithText(&dlg, QStringLiteral("Data is too large for COM transfer"))->click();
            QVERIFY(button(&dlg, QDialogButtonBox::Apply)->isEnabled());
            if (how == 0)
                QTest::mouseClick(button(&dlg, QDialogButtonBox::Cancel), Qt::LeftButton);
            else
                dlg.close();
            QVERIFY(!dlg.isVisible());
            QCOMPARE(changed.count(), 0);
            QCOMPARE(readPref(prefs().showMsgNoRoom), true);
        }
        // Apply stores and emits once, OK afterwards has nothing pending.
        VaruZozSettingsDlg dlg;
        QSignalSpy changed(&dlg, &VaruZozSettingsDlg::settingsChanged);
        dlg.show();
        boxWithText(&dlg, QStringLiteral("Data is too large for COM transfer"))->click();
        QTest::mouseClick(button(&dlg, QDialogButtonBox::Apply), Qt::LeftButton);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!button(&dlg, QDialogButtonBox::Apply)->isEnabled());
        QCOMPARE(stored("general.app.showmsg_no_room").toInt(), 0);
        // Pressed while Apply is disabled, so the signal count has to stay at 1. A second signal
        // would announce a change that did not happen.
        QTest::mouseClick(button(&dlg, QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(changed.count(), 1);
        // OK with a pending change stores it.
        VaruZozSettingsDlg again;
        QSignalSpy changedAgain(&again, &VaruZozSettingsDlg::settingsChanged);
        again.show();
        // The dialog above stored 0, so this one opens with the box unticked and the same click
        // now ticks it, which gives the 1 expected below.
        boxWithText(&again, QStringLiteral("Data is too large for COM transfer"))->click();
        QTest::mouseClick(button(&again, QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(changedAgain.count(), 1);
        QCOMPARE(stored("general.app.showmsg_no_room").toInt(), 1);
    }

    void typedFieldsAreLimitedAndStoredAsTyped()
    {
        setPrefs([](Preferences& p) {
            p.usbTransferEnabled = 1; // the USB edits are editable only then
            p.comTransferEnabled = 0;
        });
        VaruZozSettingsDlg dlg;
        showAdvanced(&dlg);
        auto* size = child<QLineEdit>(&dlg, "editMaxSize");
        QCOMPARE(size->text(), QStringLiteral("5"));
        auto* vid = child<QLineEdit>(&dlg, "editUSBVID");
        auto* pid = child<QLineEdit>(&dlg, "editUSBPID");
        QCOMPARE(vid->text(), QStringLiteral("3538"));

        // What the validators let through.
        const struct {
            // Size takes digits up to 2000: for "2001" the keys 2, 0, 0 pass and the 1 is refused,
            // leaving "200", while "2000" just fits. The identifiers take up to four hex digits
            // and keep their case, so "0a1B2" ends as "0a1B" and the g of "g7" is dropped.
            QLineEdit* edit;
            const char* typed;
            const char* shown;
        } cases[] = {
            {size, "2001", "200"},  {size, "2000", "2000"}, {size, "9x9", "99"},
            {vid, "0a1B2", "0a1B"}, {vid, "g7", "7"},       {pid, "ABCDE", "ABCD"},
        };
        for (const auto& c : cases) {
            c.edit->clear();
            // Typed key by key, because the validator judges the text after each key; setText()
            // would bypass it.
            QTest::keyClicks(c.edit, QLatin1String(c.typed));
            QCOMPARE(c.edit->text(), QLatin1String(c.shown));
        }
        QVERIFY(button(&dlg, QDialogButtonBox::Apply)->isEnabled());

        // Stored as typed: an empty size as 0, a short VID unchanged, the
        // custom list with "*." and blanks gone and "," as ";".
        size->selectAll();
        // An empty field is accepted and stored as 0. The PID is not touched again, so the "ABCD"
        // of the last case above is what Apply stores.
        QTest::keyClick(size, Qt::Key_Delete);
        QCOMPARE(size->text(), QString());
        vid->clear();
        QTest::keyClicks(vid, QStringLiteral("12"));
        auto* custom = child<QPlainTextEdit>(&dlg, "textCustomExt");
        // The field is disabled while "Custom" is unticked, and a disabled widget takes no keys.
        // Enabling it directly spares the test the way through the check box.
        custom->setEnabled(true);
        QTest::keyClicks(custom, QStringLiteral("*.foo , *.bar"));
        QTest::mouseClick(button(&dlg, QDialogButtonBox::Apply), Qt::LeftButton);
        QCOMPARE(stored("general.app.max_file_size_tocopy").toInt(), 0);
        QCOMPARE(stored("general.app.device_VID").toString(), QStringLiteral("12"));
        QCOMPARE(stored("general.app.device_PID").toString(), QStringLiteral("ABCD"));
        QCOMPARE(stored("general.app.custom_ext_list").toString(), QStringLiteral("foo;bar"));
        QCOMPARE(readPref(prefs().customExtList), QStringLiteral("foo;bar"));

        // Line breaks, dots and capitals as users write them; the hidden
        // serial and hub identifiers are stored again.
        custom->setPlainText(QStringLiteral("*.a,\t.B\nSH;.PS1  c"));
        // Comma, semicolon, tab, line break and blanks all separate entries, and a run of them
        // makes no empty one. With the leading "*." or "." removed and the letters lowered, ".PS1"
        // becomes "ps1" and the whole text five entries.
        QTest::mouseClick(button(&dlg, QDialogButtonBox::Apply), Qt::LeftButton);
        QCOMPARE(readPref(prefs().customExtList), QStringLiteral("a;b;sh;ps1;c"));
        QCOMPARE(stored("general.app.com_VID").toString(), QStringLiteral("0624"));
        QCOMPARE(stored("general.app.com_PID").toString(), QStringLiteral("A400"));
        QCOMPARE(stored("general.app.hub_VID").toString(), QStringLiteral("04B4"));
        QCOMPARE(stored("general.app.hub_PID").toString(), QStringLiteral("6506"));
    }

    void pasteAllAndCustomEnabling()
    {
        setPrefs([](Preferences& p) {
            p.disablePasteAll = 1;
            p.disablePasteCustom = 0;
        });
        VaruZozSettingsDlg dlg;
        dlg.show();
        const QStringList others{
            QStringLiteral("Executables and binaries"), QStringLiteral("Media files"), QStringLiteral("Image files"),
            QStringLiteral("Document files"),           QStringLiteral("Archives"),    QStringLiteral("Custom")};
        auto* custom = child<QPlainTextEdit>(&dlg, "textCustomExt");
        for (const QString& t : others)
            QVERIFY2(!boxWithText(&dlg, t)->isEnabled(), qPrintable(t));
        QVERIFY(!custom->isEnabled());

        // Page 2 is "Paste settings" here, as the advanced pages are not shown. It has to be in
        // front for the mouse clicks that follow.
        child<QTabWidget>(&dlg, "tabWidget")->setCurrentIndex(2);
        clickBox(boxWithText(&dlg, QStringLiteral("Disable pasting any file")));
        for (const QString& t : others)
            QVERIFY2(boxWithText(&dlg, t)->isEnabled(), qPrintable(t));
        // The field opens together with the boxes although "Custom" is still unticked. From then
        // on it follows that box, as the two clicks below show.
        QVERIFY(custom->isEnabled());
        QVERIFY(button(&dlg, QDialogButtonBox::Apply)->isEnabled());

        // "Custom" switches its box.
        QCheckBox* customBox = boxWithText(&dlg, QStringLiteral("Custom"));
        clickBox(customBox);
        QVERIFY(customBox->isChecked());
        QVERIFY(custom->isEnabled());
        clickBox(customBox);
        QVERIFY(!custom->isEnabled());
    }

    void mediaGroupsAreExclusive()
    {
        setPrefs([](Preferences& p) {
            p.usbTransferEnabled = 0;
            p.comTransferEnabled = 1;
        });
        VaruZozSettingsDlg dlg;
        showAdvanced(&dlg);
        auto* usb = child<QGroupBox>(&dlg, "groupBoxUSB");
        auto* com = child<QGroupBox>(&dlg, "groupBoxCOM");
        auto* usbStatus = child<QLabel>(&dlg, "labelUSBStatus");
        auto* tabs = child<QTabWidget>(&dlg, "tabWidget");
        QVERIFY(!usb->isChecked());
        QVERIFY(com->isChecked());
        // isHidden() tells whether the label itself was hidden. isVisible() would be false for a
        // label on any page not in front and would prove nothing here.
        QVERIFY(usbStatus->isHidden());
        QVERIFY(!child<QLabel>(&dlg, "labelCOMStatus")->isHidden());

        tabs->setCurrentIndex(1);
        clickGroup(usb);
        QVERIFY(usb->isChecked());
        QVERIFY(!com->isChecked());
        QVERIFY(!usbStatus->isHidden());
        QVERIFY(button(&dlg, QDialogButtonBox::Apply)->isEnabled());
        // Unticking the active medium does not tick the other one: the groups allow one medium or
        // none, and both switches are stored as 0.
        clickGroup(usb);
        QVERIFY(!usb->isChecked());
        QVERIFY(!com->isChecked());
        QVERIFY(usbStatus->isHidden());
        QTest::mouseClick(button(&dlg, QDialogButtonBox::Apply), Qt::LeftButton);
        QCOMPARE(stored("general.app.usb_transfer_enabled").toInt(), 0);
        QCOMPARE(stored("general.app.com_transfer_enabled").toInt(), 0);

        tabs->setCurrentIndex(1);
        clickGroup(usb);
        // The COM group is on another page, which has to be in front before its title can be
        // clicked. Ticking it clears the USB group behind it, so OK stores 0 and 1.
        tabs->setCurrentIndex(2);
        clickGroup(com);
        QVERIFY(com->isChecked());
        QVERIFY(!usb->isChecked());
        QTest::mouseClick(button(&dlg, QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(stored("general.app.usb_transfer_enabled").toInt(), 0);
        QCOMPARE(stored("general.app.com_transfer_enabled").toInt(), 1);
    }

    void usbDriveListAndStatus()
    {
        m_watcher->devicePaths = QStringList{QStringLiteral("F:\\")};
        m_watcher->drives = {drive(QStringLiteral("E:\\"), QStringLiteral("Kingston DataTraveler"),
                                   QStringLiteral("0951"), QStringLiteral("1666"), false),
                             drive(QStringLiteral("F:\\"), QStringLiteral("Virtual Drive"), QStringLiteral("3538"),
                                   QStringLiteral("0042"), true)};
        // USB off: status hidden, list empty until the group is ticked and a
        // device event arrives.
        VaruZozSettingsDlg dlg;
        showAdvanced(&dlg);
        auto* combo = child<QComboBox>(&dlg, "comboUSBDevices");
        auto* status = child<QLabel>(&dlg, "labelUSBStatus");
        QVERIFY(status->isHidden());
        QCOMPARE(combo->count(), 0);
        child<QTabWidget>(&dlg, "tabWidget")->setCurrentIndex(1);
        clickGroup(child<QGroupBox>(&dlg, "groupBoxUSB"));
        QCOMPARE(combo->count(), 0);
        QVERIFY(!status->isHidden());
        // Emitted by the test on the thread the dialog lives in, so the dialog has handled the
        // event by the next line and no waiting is needed.
        emit m_watcher->deviceEvent(WinUSBHandler::DEVICE_ATTACHED, m_watcher->devicePaths);
        QCOMPARE(items(combo), (QStringList{QStringLiteral("Kingston DataTraveler (Drive E:)"),
                                            QStringLiteral("Virtual Drive (Drive F:)")}));
        // The selection goes to the drive marked as configured, F: at index 1, and not to the
        // first in the list.
        QCOMPARE(combo->currentIndex(), 1);
        // The item carries the complete drive entry, so its root and identifiers can be read
        // without parsing the shown text.
        QCOMPARE(combo->itemData(0).value<USB_DRIVE_INFO>().rootPath, QStringLiteral("E:\\"));
        QCOMPARE(status->text(), QStringLiteral("Media OK"));
        QCOMPARE(status->styleSheet(), QStringLiteral("QLabel { color : green; }"));

        // Choosing a drive (list mode) copies its identifiers into the edits.
        clickBox(child<QRadioButton>(&dlg, "radioUSBList"));
        QVERIFY(!child<QLineEdit>(&dlg, "editUSBVID")->isEnabled());
        QVERIFY(combo->isEnabled());
        // In list mode the edits are disabled and only show the chosen drive, so picking index 0
        // replaces their text with 0951 and 1666.
        combo->setCurrentIndex(0);
        QCOMPARE(child<QLineEdit>(&dlg, "editUSBVID")->text(), QStringLiteral("0951"));
        QCOMPARE(child<QLineEdit>(&dlg, "editUSBPID")->text(), QStringLiteral("1666"));

        // The drives vanish: the list refreshes to nothing, red status.
        m_watcher->devicePaths.clear();
        m_watcher->drives.clear();
        emit m_watcher->deviceEvent(WinUSBHandler::DEVICE_DETACHED, QStringList());
        QCOMPARE(combo->count(), 0);
        QCOMPARE(combo->currentIndex(), -1);
        QCOMPARE(status->text(), QStringLiteral("No media detected"));
        QCOMPARE(status->styleSheet(), QStringLiteral("QLabel { color : red; }"));

        QTest::mouseClick(button(&dlg, QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(stored("general.app.usb_selected_by_list").toInt(), 1);
        // The list was empty when OK was pressed, yet the identifiers of the earlier choice are
        // stored: a drive that is unplugged does not wipe the edits.
        QCOMPARE(stored("general.app.device_VID").toString(), QStringLiteral("0951"));
        QCOMPARE(stored("general.app.device_PID").toString(), QStringLiteral("1666"));
        QCOMPARE(stored("general.app.usb_transfer_enabled").toInt(), 1);
    }

    void autorunBox()
    {
        auto reg = NativeSettings::create();
        setPrefs([](Preferences& p) { p.usbTransferEnabled = 1; });
        m_watcher->devicePaths = QStringList{QStringLiteral("E:\\")};
        {
            // Autorun already off for E: (bit 4): no box.
            QVERIFY(reg->setValue(QString::fromLatin1(kExplorerKey), QStringLiteral("NoDriveAutoRun"), 16));
            // Drive letters count from A at bit 0, so E is bit 4 and the value is 1 << 4 = 16. The
            // value has to be set before the dialog is built, since the dialog is checked without
            // being shown.
            VaruZozSettingsDlg dlg;
            QVERIFY(child<QCheckBox>(&dlg, "checkPreventAutorun")->isHidden());
        }
        {
            // A drive root without a letter has no autorun to switch off.
            reg->remove(QString::fromLatin1(kExplorerKey), QStringLiteral("NoDriveAutoRun"));
            m_watcher->devicePaths = QStringList{QStringLiteral("/media/user/VDRIVE/")};
            VaruZozSettingsDlg dlg;
            QVERIFY(child<QCheckBox>(&dlg, "checkPreventAutorun")->isHidden());
        }
        // The registry value is gone since the block above and the drive has a letter again, so
        // both conditions for offering the box are met.
        m_watcher->devicePaths = QStringList{QStringLiteral("E:\\")};
        VaruZozSettingsDlg dlg;
        showAdvanced(&dlg);
        child<QTabWidget>(&dlg, "tabWidget")->setCurrentIndex(1);
        auto* box = child<QCheckBox>(&dlg, "checkPreventAutorun");
        QVERIFY(!box->isHidden());
        clickBox(box);
        // The box acts at once and then disappears, without waiting for OK or Apply.
        QVERIFY(box->isHidden());
        QFile log(shellLog());
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The program starts itself again with raised rights and the drive as an argument. The
        // whole log is compared, so a second start would fail the test.
        QCOMPARE(QString::fromUtf8(log.readAll()), QStringLiteral("runas ") + QCoreApplication::applicationFilePath() +
                                                       QStringLiteral(" -disableAutorunDrive=E:\\\n"));
        // The box is an action and not a setting, so clicking it leaves nothing to apply.
        QVERIFY(!button(&dlg, QDialogButtonBox::Apply)->isEnabled());
    }

    void comPortsStatusAndLog()
    {
        // The two names tell number order from text order: as text COM10 would come before COM3,
        // while the list expects COM3 first.
        addPort("COM3", "USB Serial Device");
        addPort("COM10", nullptr);
        // Made before the dialog, which takes its port list and state from the current handler;
        // withoutSerialHandler covers the other order.
        COMHandler handler;
        VaruZozSettingsDlg dlg;
        showAdvanced(&dlg);
        auto* combo = child<QComboBox>(&dlg, "comboCOMPorts");
        auto* status = child<QLabel>(&dlg, "labelCOMStatus");
        auto* log = child<QPlainTextEdit>(&dlg, "textCOMLog");
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(0), QStringLiteral("COM3 (USB Serial Device)"));
        QVERIFY(combo->itemText(1).startsWith(QLatin1String("COM10 (")));
        // The port number travels in the item's data, so storing a choice does not depend on its
        // position or text.
        QCOMPARE(combo->itemData(1).value<WIN_SERIAL_PORT_INFO>().portNumber, 10);
        QCOMPARE(combo->currentIndex(), 0);
        QVERIFY(!combo->isEnabled());

        // A fresh handler is closed ("Media OK"); a detection that finds
        // nothing turns it red, and its progress lines collect in the log.
        QCOMPARE(status->text(), QStringLiteral("Media OK"));
        // Returns false because both devices are plain files. The states and log lines have
        // reached the dialog by the time the call returns, which is why they are checked without
        // waiting.
        QVERIFY(!handler.openPort());
        QCOMPARE(status->text(), QStringLiteral("No media detected"));
        QCOMPARE(status->styleSheet(), QStringLiteral("QLabel { color : red; }"));
        const QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("COM ports detected. Count : 2, starting check..."));
        QVERIFY(lines.contains(QStringLiteral("Checking port 10, name : ...")));
        // The newest line stays in view, as the scroll bar is at its end.
        QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());

        // "Media OK" for every state but not found, the closed one included.
        const struct {
            // Not found comes a second time at the end, after green states, so the label has to
            // turn red again and not merely start out red.
            COM_STATE_TYPE state;
            bool ok;
        } states[] = {{COM_CLOSED, true},      {COM_NOT_FOUND, false}, {COM_PRESENT, true},   {COM_ERROR, true},
                      {COM_DATA_FAILED, true}, {COM_NEW_DATA, true},   {COM_NOT_FOUND, false}};
        for (const auto& s : states) {
            handler.onComState(s.state, QStringLiteral("x"), QByteArray());
            QCOMPARE(handler.currentState(), s.state);
            QCOMPARE(status->text(), s.ok ? QStringLiteral("Media OK") : QStringLiteral("No media detected"));
            QCOMPARE(status->styleSheet(),
                     s.ok ? QStringLiteral("QLabel { color : green; }") : QStringLiteral("QLabel { color : red; }"));
        }

        // Forcing a port: the one picked is stored, and a state change meanwhile
        // does not undo the pick.
        child<QTabWidget>(&dlg, "tabWidget")->setCurrentIndex(2);
        clickBox(child<QCheckBox>(&dlg, "checkForcePort"));
        QVERIFY(combo->isEnabled());
        combo->setCurrentIndex(1);
        handler.onComState(COM_PRESENT, QStringLiteral("x"), QByteArray());
        QCOMPARE(combo->currentIndex(), 1);
        // Makes sure that there is text for Apply to clear; otherwise the empty log expected after
        // it would prove nothing.
        QVERIFY(!log->toPlainText().isEmpty());
        QTest::mouseClick(button(&dlg, QDialogButtonBox::Apply), Qt::LeftButton);
        QCOMPARE(log->toPlainText(), QString());
        // The stored value is the port's number, 10, and not its index in the list, 1. Unticking
        // the box below stores 0, which stands for no forced port.
        QCOMPARE(stored("general.app.com_forced_port").toInt(), 10);
        clickBox(child<QCheckBox>(&dlg, "checkForcePort"));
        QVERIFY(!combo->isEnabled());
        QTest::mouseClick(button(&dlg, QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(stored("general.app.com_forced_port").toInt(), 0);
    }

    void withoutSerialHandler()
    {
        // No handler yet: empty port list, no medium; a handler made later is
        // picked up by the next refresh.
        addPort("COM4", nullptr);
        // Holds because the handler of the test before was a local object and the current instance
        // is null again once it is gone. A handler kept alive elsewhere would fill the list and
        // spoil this test.
        QVERIFY(!COMHandler::instance());
        VaruZozSettingsDlg dlg;
        showAdvanced(&dlg);
        auto* combo = child<QComboBox>(&dlg, "comboCOMPorts");
        QCOMPARE(combo->count(), 0);
        QCOMPARE(child<QLabel>(&dlg, "labelCOMStatus")->text(), QStringLiteral("No media detected"));
        // The engine makes its handler and starts detection: the device event
        // attaches the dialog to the new handler, whose state then refreshes it.
        auto handler = std::make_unique<COMHandler>();
        emit m_watcher->deviceEvent(WinUSBHandler::DEVICE_DETACHED, QStringList());
        // By now the dialog listens to the new handler, so this state change alone fills the port
        // list and turns the status to OK.
        handler->onComState(COM_PRESENT, QStringLiteral("x"), QByteArray());
        QCOMPARE(items(combo), QStringList{QStringLiteral("COM4 ()")});
        QCOMPARE(child<QLabel>(&dlg, "labelCOMStatus")->text(), QStringLiteral("Media OK"));
        // The handler goes away while the dialog is open; the port stays
        // selectable and is stored.
        handler.reset();
        // Makes the dialog refresh while no handler exists. It has to notice that the old one is
        // gone, and it keeps the port listed so that it can still be forced.
        emit m_watcher->deviceEvent(WinUSBHandler::DEVICE_DETACHED, QStringList());
        child<QTabWidget>(&dlg, "tabWidget")->setCurrentIndex(2);
        clickBox(child<QCheckBox>(&dlg, "checkForcePort"));
        QTest::mouseClick(button(&dlg, QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(stored("general.app.com_forced_port").toInt(), 4);
    }

    // The direction choice and the record size: stored as chosen; a
    // machine-wide direction is shown instead, disabled, with the reason,
    // and the user's own choice is kept as it was.
    void transferDirectionAndRecordSize()
    {
        {
            VaruZozSettingsDlg dlg;
            dlg.show();
            auto* combo = child<QComboBox>(&dlg, "comboDirection");
            auto* spin = child<QSpinBox>(&dlg, "spinRecordMax");
            QCOMPARE(combo->currentIndex(), 0);
            QVERIFY(combo->isEnabled());
            QVERIFY(child<QLabel>(&dlg, "labelDirectionMachine")->isHidden());
            QCOMPARE(spin->value(), 10);
            QCOMPARE(spin->minimum(), 1);
            QCOMPARE(spin->maximum(), 1000);
            QVERIFY(!button(&dlg, QDialogButtonBox::Apply)->isEnabled());
            combo->setFocus();
            // Two steps down from index 0 reach index 2, "Receive only", and the 2 is also the
            // value stored below.
            QTest::keyClick(combo, Qt::Key_Down);
            QTest::keyClick(combo, Qt::Key_Down);
            QCOMPARE(combo->currentText(), QStringLiteral("Receive only"));
            QVERIFY(button(&dlg, QDialogButtonBox::Apply)->isEnabled());
            // Selected first so that the typed digits replace the 10 and are not added to it.
            spin->selectAll();
            QTest::keyClicks(spin, QStringLiteral("250"));
            QTest::mouseClick(button(&dlg, QDialogButtonBox::Ok), Qt::LeftButton);
        }
        QCOMPARE(stored("general.app.transfer_direction").toInt(), 2);
        QCOMPARE(stored("general.app.transfer_record_max_mb").toInt(), 250);
        QCOMPARE(TransferPolicy::current().describe(), QStringLiteral("Transfers: receive only"));

        // The user's 3 and the machine's 1 differ on purpose: the box has to show the machine's
        // choice, while the file has to keep 3 after OK.
        writePref(prefs().transferDirection, 3);
        QVERIFY(writeFile(machineIni(), "[General]\nTransferDirection=1\n"));
        VaruZozSettingsDlg dlg;
        dlg.show();
        auto* combo = child<QComboBox>(&dlg, "comboDirection");
        QCOMPARE(combo->currentText(), QStringLiteral("Send only"));
        QVERIFY(!combo->isEnabled());
        auto* reason = child<QLabel>(&dlg, "labelDirectionMachine");
        QVERIFY(reason->isVisible());
        QCOMPARE(reason->text(), QStringLiteral("Set by the administrator for this machine"));
        auto* spin = child<QSpinBox>(&dlg, "spinRecordMax");
        spin->selectAll();
        QTest::keyClicks(spin, QStringLiteral("5000"));
        QCOMPARE(spin->value(), 500); // the last zero does not fit
        QTest::mouseClick(button(&dlg, QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(stored("general.app.transfer_direction").toInt(), 3);
        QCOMPARE(stored("general.app.transfer_record_max_mb").toInt(), 500);
    }

    // The History page: both record files newest first, broken lines
    // skipped, each column as shown; the filter; read again when shown.
    void historyPage()
    {
        const QString record = TransferRecord::defaultPath();
        // Stops the test before it can write over a record outside the temporary folder.
        QVERIFY(record.startsWith(m_env.path()));
        QVERIFY(writeFile(TransferRecord::olderPath(record),
                          "{'time':'2026-12-01T10:00:01.000Z','direction':'sent','medium':'serial',"
                          "'guid':'g1','formats':['text/plain','text/html'],'size':1536}"
                          "\n"));
        QVERIFY(writeFile(
            record,
            "{'time':'2026-12-01T10:00:02.000Z','direction':'received','medium':'drive','guid':'g2','size':900,"
            "'formats':['text/uri-list'],'files':[{'path':'a.txt'},{'path':'d/b.txt'},{'path':'c\\u202etxt.exe'},"
            "{'path':'d/<b>e.txt'},{'path':'f\\ng.txt'}],'verified':true}"
            "\nnot json\n"
            "{'time':'2026-12-01T10:00:03.000Z','direction':'refused','medium':'drive','guid':'g3',"
            "'formats':['image/png'],'size':3145728,'reason':'direction policy'}"
            "\n"
            "{'time':'2026-12-01T10:00:04.000Z','direction':'received','medium':'serial','guid':'g4',"
            "'size':10,'files':[{'path':'b.txt'}],'verified':false,'reason':'b.txt: integrity mismatch'}"
            "\n"
            "{'time':'2026-12-01T10:00:05.000Z','direction':'sent','medium':'dr"));

        VaruZozSettingsDlg dlg;
        dlg.show();
        showTab(&dlg, QStringLiteral("History"));
        auto* table = child<QTableWidget>(&dlg, "tableHistory");
        // One row comes from the older file and three from the current one; "not json" and the
        // cut-off record are left out without stopping the reading.
        QCOMPARE(table->rowCount(), 4);
        // Splits the expected text at each "|" into the columns after the time, so a column's text
        // cannot contain that character.
        const auto row = [](const char* time, const char* text) {
            return QStringList{QLatin1String(time)} + QString::fromUtf8(text).split(QLatin1Char('|'));
        };
        // The sign in TZ counts west of Greenwich, so XYZ-05:30 lies five and a half hours ahead
        // of UTC and 10:00:04 is shown as 15:30:04.
        QCOMPARE(cells(table, 0),
                 row("2026-12-01 15:30:04", "received|serial|b.txt|10 bytes|pasted, unverified, left out: b.txt: "
                                            "integrity mismatch"));
        // Sizes go by steps of 1024: 3145728 is 3 times 1024 times 1024, hence "3.00 MiB". In the
        // same way 1536 gives "1.50 KiB" below, while 900 stays in bytes.
        QCOMPARE(cells(table, 1), row("2026-12-01 15:30:03", "refused|drive|image/png|3.00 MiB|refused: direction "
                                                             "policy"));
        // Names from the drive: bidirectional controls and line breaks shown,
        // markup never read.
        QCOMPARE(cells(table, 2), row("2026-12-01 15:30:02", "received|drive|a.txt, d/b.txt, c[U+202E]txt.exe (+2 "
                                                             "more)|900 bytes|pasted, verified"));
        QCOMPARE(cells(table, 3), row("2026-12-01 15:30:01", "sent|serial|text/plain, text/html|1.50 KiB|sent"));
        // The cell names three of the five files and sums up the rest as "(+2 more)"; the tooltip
        // lists all five, one per line. It is built as escaped rich text because a tooltip that
        // looks like markup would be rendered as such.
        QCOMPARE(
            table->item(2, 3)->toolTip(),
            Qt::convertFromPlainText(QStringLiteral("a.txt\nd/b.txt\nc[U+202E]txt.exe\nd/<b>e.txt\nf[U+000A]g.txt"),
                                     Qt::WhiteSpacePre));
        QVERIFY(table->item(2, 3)->toolTip().contains(QStringLiteral("d/&lt;b&gt;e.txt")));

        auto* filter = child<QComboBox>(&dlg, "comboFilter");
        const struct {
            const char* shown;
            QStringList times;
        } filters[] = {
            {"Refused", {QStringLiteral("2026-12-01 15:30:03")}},
            {"Sent", {QStringLiteral("2026-12-01 15:30:01")}},
            {"Received", {QStringLiteral("2026-12-01 15:30:04"), QStringLiteral("2026-12-01 15:30:02")}},
        };
        // Filtering keeps the newest-first order, as "Received" shows. That filter comes last and
        // stays active for the rest of the test.
        for (const auto& f : filters) {
            filter->setCurrentIndex(filter->findText(QLatin1String(f.shown)));
            QStringList times;
            for (int r = 0; r < table->rowCount(); ++r)
                times << table->item(r, 0)->text();
            QCOMPARE(times, f.times);
        }

        // A transfer while another page is shown appears when the page is
        // shown again.
        QVERIFY(writeFile(record,
                          "\n"
                          "{'time':'2026-12-01T10:00:06.000Z','direction':'received','medium':'drive'}"
                          "\n",
                          QIODevice::Append));
        // The added text begins with a line break, which closes the cut-off record so that the new
        // one stands on a line of its own. Leaving the page and coming back is what makes the
        // dialog read the files again.
        showTab(&dlg, QStringLiteral("General"));
        showTab(&dlg, QStringLiteral("History"));
        // Still filtered to "Received": the two earlier rows and the new one.
        QCOMPARE(table->rowCount(), 3);
        // A record may lack fields: without files or formats the content is empty, without a size
        // it reads 0 bytes, and without "verified" the result is just "pasted".
        QCOMPARE(cells(table, 0), row("2026-12-01 15:30:06", "received|drive||0 bytes|pasted"));
        QVERIFY(!button(&dlg, QDialogButtonBox::Apply)->isEnabled());
    }

    // The button opens the record's folder, made first when it is missing.
    void historyOpensRecordFolder()
    {
        // The folder is missing because init() removed the data folder above it. The page has to
        // show an empty table then, not fail.
        const QString folder = QFileInfo(TransferRecord::defaultPath()).absolutePath();
        QVERIFY(!QDir(folder).exists());
        UrlCatcher catcher;
        // Takes over file URLs for the whole process, so that no file manager opens on the machine
        // running the test.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        VaruZozSettingsDlg dlg;
        dlg.show();
        showTab(&dlg, QStringLiteral("History"));
        QCOMPARE(child<QTableWidget>(&dlg, "tableHistory")->rowCount(), 0);
        QTest::mouseClick(child<QPushButton>(&dlg, "buttonOpenFolder"), Qt::LeftButton);
        // Removed before the catcher goes out of scope, so that later file URLs are not directed
        // at it.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
        QVERIFY(QDir(folder).exists());
    }

    // From the tray window: one dialog at a time; OK with the USB medium
    // ticked stores it and restarts the media, which then find the drive.
    void trayWindowOpensOneDialogAndRestartsMedia()
    {
        // The simulated drive is a folder whose name carries its identifiers. They have to match
        // the ones in the preferences, or the engine would not take it for its drive.
        const QString driveDir = m_env.busDir() + QStringLiteral("/vid_3538&pid_0042");
        QVERIFY(QDir().mkpath(driveDir));
        {
            MainWindow w; // builds its tray and engine by itself
            QTRY_VERIFY_WITH_TIMEOUT(w.engine() != nullptr, 5000);
            // Lets the first start settle, so that the icon checked next is its result and the
            // change to the USB icon later can only come from the restart.
            QTest::qWait(1500); // the engine's own start (serial only: no port)
            QCOMPARE(w.stateIconName(), QStringLiteral(":/img/Resources/clib_nodevice.png"));

            // Becomes null by itself when the dialog is deleted, which the end of the block waits
            // for.
            QPointer<VaruZozSettingsDlg> first;
            bool firstVisible = false;
            bool secondWasSame = false;
            // onSettingsAction() returns only after the dialog has closed, so the steps inside the
            // dialog are queued beforehand and run from its event loop.
            QTimer::singleShot(0, this, [&] {
                first = w.settingsDialog();
                if (!first)
                    return;
                // Recorded and checked after the dialog has closed. A failing QVERIFY in here
                // would leave only the lambda, and the open dialog would then block the test.
                firstVisible = first->isVisible();
                w.onSettingsAction(); // already open: raised, no second dialog
                secondWasSame = w.settingsDialog() == first;
                showAdvanced(first);
                child<QTabWidget>(first, "tabWidget")->setCurrentIndex(1);
                clickGroup(child<QGroupBox>(first, "groupBoxUSB"));
                // Closes the dialog and so lets the outer onSettingsAction() return; without this
                // click the test would hang.
                QTest::mouseClick(button(first, QDialogButtonBox::Ok), Qt::LeftButton);
            });
            w.onSettingsAction();
            QVERIFY(firstVisible);
            QVERIFY(secondWasSame);
            // The window forgets the dialog as soon as it has closed, although the object itself
            // is deleted a little later.
            QVERIFY(!w.settingsDialog());
            QCOMPARE(stored("general.app.usb_transfer_enabled").toInt(), 1);
            QCOMPARE(stored("general.app.com_transfer_enabled").toInt(), 0);
            // The restart goes on after the dialog has closed, so the icon is polled for up to ten
            // seconds.
            QTRY_COMPARE_WITH_TIMEOUT(w.stateIconName(), QStringLiteral(":/img/Resources/clib_usb.png"), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 5000); // deleted later
        }
        // Done once the window and its engine are gone, so the drive does not vanish under a
        // running engine and no later test finds it.
        QDir(driveDir).removeRecursively();
        // The engine's watcher replaced the scripted one as the current
        // watcher; a new one takes its place for any later test.
        delete m_watcher;
        // Its construction makes it the current watcher again, as in initTestCase, and
        // cleanupTestCase deletes it.
        m_watcher = new FakeWatcher;
    }
};

// Supplies main() with the application object that widgets need. The include below is required
// because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(TestSettingsDlg)
#include "tst_settingsdlg.moc"
