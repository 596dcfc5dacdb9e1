// The copy filter (existence and size limit) and the paste filter (extension
// categories), on real files.
#include "engine/fileallowance.h"
#include "frame/cqtconfigmgr.h"
#include "testsupport/tempenv.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// Drives FileAllowance through preferences: a test writes the settings, builds a filter object and
// compares its verdict on one path with the expected one. The copy tests cover the conversion from
// megabytes to bytes, then sparse files made on disk at and around the limit. The paste tests
// touch no file, since the verdict comes from the path's text and the category switches, and they
// call loadFilterSets() after the preferences are written and before asking. Preferences and the
// temporary folder are shared by all tests, so init() puts the settings back before each one.
class TestFileAllowance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    // Qt Test pairs a table with its test by name: the slot ending in _data fills the rows, and
    // the slot without the ending runs once per row. Renaming one means renaming both.
    void copyLimitHasNoOverflow_data();
    void copyLimitHasNoOverflow();
    void copyFilter_data();
    void copyFilter();
    void pasteFilter_data();
    void pasteFilter();
    void customListIsRebuiltOnEveryLoad();

private:
    // A file of `size` bytes (sparse) in the test folder.
    QString makeFile(const QString& name, qint64 size);
    // One folder serves the whole run, so files made by one row are still there for the next.
    TempEnv env;
};

void TestFileAllowance::initTestCase()
{
    QVERIFY(env.isValid());
    // Comes before the configuration manager's init(), so that the manager starts with the test's
    // folder already chosen.
    env.useConfigDir();
    CQTConfigMgr::instance().init();
}

// Qt Test runs this before every data row as well as before every plain test, so a switch turned
// on in one row cannot leak into the next. A new paste preference needs its reset here too.
void TestFileAllowance::init()
{
    writePref(prefs().maxFileSizeToCopy, 5);
    writePref(prefs().disablePasteAll, 0);
    writePref(prefs().disablePasteBin, 0);
    writePref(prefs().disablePasteMedia, 0);
    writePref(prefs().disablePasteImages, 0);
    writePref(prefs().disablePasteText, 0);
    writePref(prefs().disablePasteArchives, 0);
    writePref(prefs().disablePasteCustom, 0);
    writePref(prefs().customExtList, QString());
}

// Returns an empty string when the file cannot be opened or sized, which the caller has to check.
// Truncating first lets rows reuse one name: whatever the last row left, the file ends with
// exactly `size` bytes.
QString TestFileAllowance::makeFile(const QString& name, qint64 size)
{
    const QString path = env.path() + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || !f.resize(size))
        return QString();
    return path;
}

void TestFileAllowance::copyLimitHasNoOverflow_data()
{
    QTest::addColumn<int>("megabytes");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("0") << 0 << qint64(0);
    QTest::newRow("default 5") << 5 << qint64(5242880);
    QTest::newRow("2047 (32-bit product overflows)") << 2047 << qint64(2146435072);
    // 2048 * 1048576 = 2147483648, one more than a signed 32-bit int holds, so the product has to
    // be formed in 64 bits.
    QTest::newRow("2048 = 2 GiB") << 2048 << qint64(2147483648LL);
    QTest::newRow("dialog maximum 2000") << 2000 << qint64(2097152000LL);
    // The largest input gives about 2.25e15, still far inside qint64.
    QTest::newRow("int max") << 2147483647 << qint64(2147483647LL) * 1048576;
    QTest::newRow("negative counts as 0") << -3 << qint64(0);
}

void TestFileAllowance::copyLimitHasNoOverflow()
{
    QFETCH(int, megabytes);
    QFETCH(qint64, bytes);
    QCOMPARE(FileAllowance::copyLimitBytes(megabytes), bytes);
    // Every value the dialog allows gives a positive, increasing limit.
    if (megabytes == 2000) {
        // Runs in one row only, as the loop does not depend on the row. It starts by comparing 1
        // with 0, whose limit is 0 bytes, so a strict increase from there also proves each limit
        // positive.
        for (int mb = 1; mb <= 2000; ++mb)
            QVERIFY(FileAllowance::copyLimitBytes(mb) > FileAllowance::copyLimitBytes(mb - 1));
    }
}

void TestFileAllowance::copyFilter_data()
{
    QTest::addColumn<int>("limitMb");
    QTest::addColumn<qint64>("size"); // -1: a folder holding a 6 MiB file, -2: missing
    QTest::addColumn<bool>("leadingBackslash");
    QTest::addColumn<bool>("allowed");
    // The limit is inclusive: 5 * 1048576 = 5242880 bytes pass, and the next row's single extra
    // byte is refused.
    QTest::newRow("exactly 5 MiB") << 5 << qint64(5242880) << false << true;
    QTest::newRow("5 MiB + 1") << 5 << qint64(5242881) << false << false;
    QTest::newRow("6 MiB") << 5 << qint64(6291456) << false << false;
    QTest::newRow("folder passes whatever it holds") << 5 << qint64(-1) << false << true;
    QTest::newRow("missing file") << 5 << qint64(-2) << false << false;
    // A limit of 0 does not mean unlimited: an empty file passes, one byte does not.
    QTest::newRow("limit 0, empty file") << 0 << qint64(0) << false << true;
    QTest::newRow("limit 0, one byte") << 0 << qint64(1) << false << false;
    QTest::newRow("one leading backslash is dropped") << 5 << qint64(10) << true << true;
    // 3221225472 cut down to a signed 32-bit int would be -1073741824, which is below any limit
    // and would pass; the refusal shows that the size keeps its full width.
    QTest::newRow("3 GiB over 2000 MiB") << 2000 << qint64(3221225472LL) << false << false;
    QTest::newRow("1 GiB within 2000 MiB") << 2000 << qint64(1073741824LL) << false << true;
}

void TestFileAllowance::copyFilter()
{
    QFETCH(int, limitMb);
    QFETCH(qint64, size);
    QFETCH(bool, leadingBackslash);
    QFETCH(bool, allowed);
    writePref(prefs().maxFileSizeToCopy, limitMb);
    QString path;
    if (size == -1) {
        path = env.path() + QStringLiteral("/folder");
        QVERIFY(QDir().mkpath(path));
        QFile big(path + QStringLiteral("/big.bin"));
        // 6 MiB is over the row's 5 MiB limit, so the folder can pass only if its contents are not
        // counted.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(6291456));
    } else if (size == -2) {
        path = env.path() + QStringLiteral("/missing.txt");
    } else {
        path = makeFile(QStringLiteral("file.bin"), size);
        QVERIFY(!path.isEmpty());
    }
    // The path becomes a backslash followed by the absolute path. No file has that name, so the
    // row passes only if the backslash is removed before the existence check.
    if (leadingBackslash)
        path.prepend(QLatin1Char('\\'));
    FileAllowance filters;
    QCOMPARE(filters.isAllowedForCopy(path), allowed);
}

void TestFileAllowance::pasteFilter_data()
{
    QTest::addColumn<QString>("switchedOn"); // preference names, "," separated
    QTest::addColumn<QString>("customList");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("allowed");
    const QString dir = QStringLiteral("/media/u/V/AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_storage/2015_10_31_17_05_09/");
    QTest::newRow("nothing disabled") << QString() << QString() << dir + QStringLiteral("app.exe") << true;
    QTest::newRow("executables") << QStringLiteral("bin") << QString() << dir + QStringLiteral("app.exe") << false;
    QTest::newRow("executables, a text") << QStringLiteral("bin") << QString() << dir + QStringLiteral("a.txt") << true;
    QTest::newRow("images, suffix lower-cased")
        << QStringLiteral("images") << QString() << dir + QStringLiteral("photo.JPG") << false;
    // Both categories are on and the path still passes: the last suffix alone, gz, is looked up,
    // and neither set blocks it.
    QTest::newRow("images, .tar.gz is gz")
        << QStringLiteral("images,archives") << QString() << dir + QStringLiteral("archive.tar.gz") << true;
    QTest::newRow("archives r17") << QStringLiteral("archives") << QString() << dir + QStringLiteral("part.r17")
                                  << false;
    QTest::newRow("video m2v") << QStringLiteral("media") << QString() << dir + QStringLiteral("clip.m2v") << false;
    QTest::newRow("documents pdf") << QStringLiteral("text") << QString() << dir + QStringLiteral("r.pdf") << false;
    QTest::newRow("all") << QStringLiteral("all") << QString() << dir + QStringLiteral("noext") << false;
    QTest::newRow("custom, empty list blocks nothing")
        << QStringLiteral("custom") << QString() << dir + QStringLiteral("noext") << true;
    // Splitting ";;" gives three empty pieces. The file noext has an empty suffix, so an empty
    // piece kept in the set would match it and block every file without an extension.
    QTest::newRow("custom, ;; list blocks nothing")
        << QStringLiteral("custom") << QStringLiteral(";;") << dir + QStringLiteral("noext") << true;
    QTest::newRow("custom match") << QStringLiteral("custom") << QStringLiteral("abc;xyz")
                                  << dir + QStringLiteral("f.XYZ") << false;
    // The list as users write it, and as the file may hold it.
    QTest::newRow("custom SH;.PS1, run.sh")
        << QStringLiteral("custom") << QStringLiteral("SH;.PS1") << dir + QStringLiteral("run.sh") << false;
    // The entry .PS1 has to lose its dot and its capitals to equal the suffix ps1.
    QTest::newRow("custom SH;.PS1, a.ps1")
        << QStringLiteral("custom") << QStringLiteral("SH;.PS1") << dir + QStringLiteral("a.ps1") << false;
    QTest::newRow("custom Foo matches foo")
        << QStringLiteral("custom") << QStringLiteral("Foo; bar") << dir + QStringLiteral("f.foo") << false;
    QTest::newRow("custom blank-led bar matches")
        << QStringLiteral("custom") << QStringLiteral("Foo; bar") << dir + QStringLiteral("f.bar") << false;
    // Reduces to a, b and x: commas and line breaks separate entries, and the leading "*." is
    // dropped. The file's suffix X is lower-cased to meet x.
    QTest::newRow("custom *.x, commas, line breaks")
        << QStringLiteral("custom") << QStringLiteral("*.a,*.b\r\n*.x") << dir + QStringLiteral("f.X") << false;
    QTest::newRow("custom separated by spaces only")
        << QStringLiteral("custom") << QStringLiteral("a  x\tb") << dir + QStringLiteral("f.x") << false;
    QTest::newRow("custom, a name ending in the word is not its extension")
        << QStringLiteral("custom") << QStringLiteral("sh") << dir + QStringLiteral("fish") << true;
    QTest::newRow("custom list, switch off")
        << QString() << QStringLiteral("xyz") << dir + QStringLiteral("f.xyz") << true;
}

void TestFileAllowance::pasteFilter()
{
    QFETCH(QString, switchedOn);
    QFETCH(QString, customList);
    QFETCH(QString, path);
    QFETCH(bool, allowed);
    // Skipping empty parts leaves an empty list for a row that names no switch, so all seven
    // preferences are written as 0.
    const QStringList on = switchedOn.split(QLatin1Char(','), Qt::SkipEmptyParts);
    writePref(prefs().disablePasteAll, on.contains(QStringLiteral("all")) ? 1 : 0);
    writePref(prefs().disablePasteBin, on.contains(QStringLiteral("bin")) ? 1 : 0);
    writePref(prefs().disablePasteMedia, on.contains(QStringLiteral("media")) ? 1 : 0);
    writePref(prefs().disablePasteImages, on.contains(QStringLiteral("images")) ? 1 : 0);
    writePref(prefs().disablePasteText, on.contains(QStringLiteral("text")) ? 1 : 0);
    writePref(prefs().disablePasteArchives, on.contains(QStringLiteral("archives")) ? 1 : 0);
    writePref(prefs().disablePasteCustom, on.contains(QStringLiteral("custom")) ? 1 : 0);
    writePref(prefs().customExtList, customList);
    FileAllowance filters;
    filters.loadFilterSets();
    QCOMPARE(filters.isAllowedForPaste(path), allowed);
}

void TestFileAllowance::customListIsRebuiltOnEveryLoad()
{
    writePref(prefs().disablePasteCustom, 1);
    writePref(prefs().customExtList, QStringLiteral("abc;def"));
    FileAllowance filters;
    filters.loadFilterSets();
    QVERIFY(!filters.isAllowedForPaste(QStringLiteral("/d/x.abc")));
    QVERIFY(!filters.isAllowedForPaste(QStringLiteral("/d/x.def")));

    // abc taken out of the list: it stops blocking at the next load.
    writePref(prefs().customExtList, QStringLiteral("def"));
    // The same object loads again, so entries from the first load are still in it unless loading
    // clears them; a new object would not show that.
    filters.loadFilterSets();
    QVERIFY(filters.isAllowedForPaste(QStringLiteral("/d/x.abc")));
    QVERIFY(!filters.isAllowedForPaste(QStringLiteral("/d/x.def")));
    QCOMPARE(filters.customSet, QSet<QString>{QStringLiteral("def")});
    // The fixed sets survive reloading whole.
    QCOMPARE(filters.mediaSet.size(), 15);
    // Exact counts, here and for the media set: adding or removing a built-in extension means
    // changing these numbers.
    QCOMPARE(filters.archiveSet.size(), 24);
}

// Runs with a QCoreApplication, so this test needs no display.
QTEST_GUILESS_MAIN(TestFileAllowance)
#include "tst_fileallowance.moc"
