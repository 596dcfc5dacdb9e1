/*
 * Checks the logger from the LOG_ macros through its signals and Qt's message functions to the
 * HTML file and console colours, and the helpers that make outside text visible. CQT_LOG,
 * WinConsoleLog::instance(), Qt's message handler and the category filter rules belong to the
 * whole process. A case that changes them therefore puts them back, and does so before its checks,
 * because a failed check returns from the function at once. Cases about the file itself use a
 * local WinConsoleLog and read the file only after close(), which writes the end of the page.
 */
#include "frame/cqtlog.h"
#include "frame/plaintext.h"
#include "frame/winconsolelog.h"
#include "platform/console.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

class TestLogger : public QObject {
    Q_OBJECT
private slots:
    // The short form is the tag and the text; the long form adds time, file and line in brackets.
    void lineFormats()
    {
        QCOMPARE(CQTLog::shortLine(CQT_TAG_INFO, QStringLiteral("Main Manager initialized...")),
                 QByteArray("[I]: Main Manager initialized..."));
        QCOMPARE(CQTLog::longLine(CQT_TAG_ERROR, QStringLiteral("boom"), QStringLiteral("12:00:01.002"), "a.cpp", 42),
                 QByteArray("[E]: boom [12:00:01.002] [file: 'a.cpp', line: 42]"));
    }

    void signalsCarryTheFormattedMessage()
    {
        QSignalSpy info(CQT_LOG, &CQTLog::info);
        QSignalSpy error(CQT_LOG, &CQTLog::error);
        QSignalSpy debug(CQT_LOG, &CQTLog::debug);
        // Percent signs inside an argument have to arrive as plain text. Were the finished message
        // used as a format again, %s and %n would be taken as conversions.
        const char* outside = "100% sure %s %n";
        LOG_INFO("value %d: %s", 7, outside);
        QCOMPARE(info.count(), 1);
        QCOMPARE(info.at(0).at(4).toString(), QStringLiteral("value 7: 100% sure %s %n"));
        // The macro yields -1, so a caller can log and return the error in one expression.
        QCOMPARE(LOG_ERROR("x"), -1);
        QCOMPARE(error.count(), 1);
        QCOMPARE(CQT_LOG->fireDebug(true, __FILE__, __LINE__, "", "console"), 0);
        QCOMPARE(debug.count(), 0); // the console flag emits nothing
    }

    // A line whose level no output takes is never built: the arguments of
    // the LOG_ macros are not even evaluated. Each row: the filter of Qt's
    // message functions, whether they are used, receivers of the signals,
    // the console and file outputs (not opened, opened with neither output,
    // with the file); the levels (of "diwe": debug, info, warning, error)
    // whose argument is evaluated, and those whose line reaches Qt.
    void unwantedLinesAreNeverFormatted_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("qtOutput");
        QTest::addColumn<bool>("receiver");
        // 0 leaves the shared log unopened, 1 opens it with neither console nor file, 2 opens it
        // with the file.
        QTest::addColumn<int>("sink");
        QTest::addColumn<QString>("evaluated");
        QTest::addColumn<QString>("toQt");
        const QString all = QStringLiteral("diwe");
        const QString none;
        // There is no rule for info because info lines reach Qt at debug level: "*.debug=false"
        // alone silences both, as the "we" of the next row but one shows.
        const QString allOff = QStringLiteral("*.debug=false\n*.warning=false\n*.critical=false");
        QTest::newRow("Qt takes all") << QString() << true << false << 0 << all << all;
        QTest::newRow("debug filtered") << QStringLiteral("*.debug=false") << true << false << 0 << QStringLiteral("we")
                                        << QStringLiteral("we");
        QTest::newRow("debug and warning filtered") << QStringLiteral("*.debug=false\n*.warning=false") << true << false
                                                    << 1 << QStringLiteral("e") << QStringLiteral("e");
        QTest::newRow("Qt output off") << QString() << false << false << 1 << none << none;
        QTest::newRow("all filtered") << allOff << true << false << 1 << none << none;
        QTest::newRow("receivers") << QString() << false << true << 0 << all << none;
        // Qt refuses every level here, yet all four arguments are evaluated because the file takes
        // them.
        QTest::newRow("file") << allOff << true << false << 2 << all << none;
    }

    void unwantedLinesAreNeverFormatted()
    {
        QFETCH(QString, rules);
        QFETCH(bool, qtOutput);
        QFETCH(bool, receiver);
        QFETCH(int, sink);
        QFETCH(QString, evaluated);
        QFETCH(QString, toQt);
        // Static because a message handler is a plain function pointer, so its lambda cannot
        // capture a local. It outlives each row and has to be cleared.
        static QString qtLevels;
        qtLevels.clear();
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
                // Messages from elsewhere are skipped. In "[D]: 50% text" the character at
                // position 1 is the level, so the four lines add up to "diwe".
                if (m.contains(QStringLiteral("50% text")))
                    qtLevels += m.at(1).toLower();
            });
        QLoggingCategory::setFilterRules(rules);
        CQT_LOG->setQtOutput(qtOutput);
        QTemporaryDir dir;
        // The shared instance is opened, not a local one, since that is where the LOG_ macros send
        // their lines.
        if (sink != 0)
            WinConsoleLog::instance().open(dir.path() + QLatin1Char('/'), QStringLiteral("t"), false, sink == 2);
        QList<QMetaObject::Connection> receivers;
        int received = 0;
        if (receiver) {
            const auto count = [&received] { ++received; };
            receivers << connect(CQT_LOG, &CQTLog::debug, this, count) << connect(CQT_LOG, &CQTLog::info, this, count)
                      << connect(CQT_LOG, &CQTLog::warning, this, count)
                      << connect(CQT_LOG, &CQTLog::error, this, count);
        }
        QString seen;
        // The side effect is the measurement: a letter is added to seen only if the macro really
        // evaluates its argument.
        const auto arg = [&seen](char level) {
            seen += QLatin1Char(level);
            return "50% text";
        };
        LOG_DEBUG("%s", arg('d'));
        LOG_INFO("%s", arg('i'));
        LOG_WARNING("%s", arg('w'));
        const int error = LOG_ERROR("%s", arg('e'));

        // The connected lambda refers to the local counter, so a connection that outlived this
        // function would write to a dead variable.
        for (const auto& c : receivers)
            disconnect(c);
        const QString fileName = WinConsoleLog::instance().fileName();
        WinConsoleLog::instance().close();
        // Everything shared is restored before the first QCOMPARE; a failure there returns early
        // and would otherwise leave the changed handler and rules to the following rows.
        CQT_LOG->setQtOutput(true);
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);

        QCOMPARE(error, -1);
        QCOMPARE(seen, evaluated);
        // What an output takes, it gets.
        QCOMPARE(qtLevels, toQt);
        // One signal for each of the four levels, or none when nothing was connected.
        QCOMPARE(received, receiver ? 4 : 0);
        if (sink == 2) {
            QFile f(fileName);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray html = f.readAll();
            for (const char* line : {"[D]: 50% text", "[I]: 50% text", "[W]: 50% text", "[E]: 50% text"})
                QVERIFY2(html.contains(line), line);
        }
    }

    // The receiver runs inside the outer LOG_INFO call. Without the busy flag its own LOG_INFO
    // would call it again without end; with it the count stays at 1.
    void busyGroupDropsReentrantCall()
    {
        int calls = 0;
        QMetaObject::Connection c = connect(CQT_LOG, &CQTLog::info, this, [&calls] {
            ++calls;
            LOG_INFO("nested"); // same group while busy: dropped
        });
        LOG_INFO("outer");
        // Removed before "later" is logged, so only the spy sees that line.
        disconnect(c);
        QCOMPARE(calls, 1);
        // The flag is clear again afterwards.
        QSignalSpy info(CQT_LOG, &CQTLog::info);
        LOG_INFO("later");
        QCOMPARE(info.count(), 1);
    }

    void backTraceUsesThreadStatus()
    {
        // A thread that never stored a code logs nothing.
        int fresh = -1;
        // The status is kept per thread. The code -2 asks for the stored one, and a new thread has
        // none, so the result is 0.
        QThread* t = QThread::create([&fresh] { fresh = CQT_LOG->fireErrorBackTrace(__FILE__, __LINE__, "", -2); });
        t->start();
        // Waiting makes it valid to read fresh, which the thread writes by reference.
        t->wait();
        delete t;
        QCOMPARE(fresh, 0);

        QSignalSpy bt(CQT_LOG, &CQTLog::errorBacktrace);
        QVERIFY(CQTLog::succeeded(0));
        QVERIFY(!CQTLog::succeeded(-1));
        // succeeded(-1) just stored -1 for this thread, and -2 fetches it. An explicit code is
        // used as given: 0 logs nothing and 9 is returned as 9.
        QCOMPARE(CQT_LOG->fireErrorBackTrace(__FILE__, __LINE__, "", -2), -1);
        QCOMPARE(CQT_LOG->fireErrorBackTrace(__FILE__, __LINE__, "", 0), 0);
        QCOMPARE(CQT_LOG->fireErrorBackTrace(__FILE__, __LINE__, "", 9), 9);
        // The codes -1 and 9 each emitted a signal; 0 did not.
        QCOMPARE(bt.count(), 2);
    }

    void htmlFileByteForByte()
    {
        QTemporaryDir dir;
        WinConsoleLog sink;
        const QString folder = dir.path() + QLatin1Char('/');
        sink.open(folder, QStringLiteral("Zaduzevov Ozirudo"), false, true);
        QVERIFY(sink.fileOpen());
        QVERIFY(!sink.consoleOpen());
        const QString name = QFileInfo(sink.fileName()).fileName();
        QVERIFY2(
            QRegularExpression(QStringLiteral("^Zaduzevov Ozirudo__\\d{6}_\\d{6}_log\\.html$")).match(name).hasMatch(),
            qPrintable(name));
        // open() adds its own slash to a folder that already ends in one, so the full name
        // contains two. The name check above uses QFileInfo to look at the last part only.
        QVERIFY(sink.fileName().startsWith(folder + QLatin1Char('/')));
        // Holds each character that needs escaping in HTML, plus a percent sign that must stay as
        // it is.
        sink.write(CQT_OUT_PLAIN, "[I]: a <b> 50% & \"x\" '");
        sink.write(CQT_OUT_WARNING, "[W]: w");
        sink.write(CQT_OUT_ERROR, "[E]: e");
        sink.write(CQT_OUT_FATAL, "[E]: f");
        // A second open() while enabled must not start another file; the count of one file at the
        // end confirms it.
        sink.open(folder, QStringLiteral("other"), false, true); // already enabled: nothing
        sink.close();
        QVERIFY(!sink.isEnabled());

        QFile f(sink.fileName());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file is read in binary mode, so the \r\n line ends are compared as stored on every
        // platform. Error and fatal lines look the same here, although their console colours
        // differ.
        const QByteArray expected =
            QByteArray("<html>\r\n<head>\r\n<style>html body { font-family: Arial, Verdana, Helvetica, sans-serif; "
                       "font-size: 14px; text-align:left; padding:0px; margin:0px;}\r\n \t\t\t\t\t\t\t\ttr.info{font-"
                       "family:Verdana,Arial, Helvetica, sans-serif;color:#000000;font-size:14px;}\r\n \t\t\t\t\t\t\t\t"
                       "tr.warning{font-family:Verdana,Arial, Helvetica, sans-serif;color:#ea792f;font-size:14px;}\r\n"
                       " \t\t\t\t\t\t\t\ttr.error{font-family:Verdana,Arial, Helvetica, sans-serif;color:#FF0000;font-"
                       "size:14px;font-weight:bold;}</style>\r\n</head>\r\n<body>\r\n<table width=\"100%\" border="
                       "\"0\" cellspacing=\"0\" cellpadding=\"0\">\r\n") +
            "\t<tr><td><span style=\"color:black;\">[I]: a &lt;b&gt; 50% &amp; &quot;x&quot; &#39;</span></td></tr>\r\n"
            "\t<tr><td><span style=\"background-color:yellow; color:black;\">[W]: w</span></td></tr>\r\n"
            "\t<tr><td><span style=\"background-color:red; color:black\">[E]: e</span></td></tr>\r\n"
            "\t<tr><td><span style=\"background-color:red; color:black\">[E]: f</span></td></tr>\r\n"
            "</table></body></html>";
        QCOMPARE(f.readAll(), expected);
        QCOMPARE(dir.path().isEmpty(), false);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }

    // Links planted in the shared temporary folder for the coming log file
    // names (to another file, and leading nowhere): neither is written
    // through; the log goes to a name of its own.
    void plantedLinksAreNeverWrittenThrough()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/');
        const QString victim = dir.path() + QStringLiteral("/victim");
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("precious");
        v.close();
        const QDateTime now = QDateTime::currentDateTime();
        // The name contains the time to the second. Four links cover now to now plus 3 seconds, so
        // open() meets one even if the clock moves on in between.
        for (int s = 0; s < 4; ++s) {
            const QString name =
                WinConsoleLog::logFileName(folder, QStringLiteral("Zaduzevov Ozirudo"), now.addSecs(s));
            // Even seconds point to a file that does not exist, odd ones to the victim, so both
            // kinds of link occur whichever second is hit.
            QVERIFY(QFile::link(s % 2 ? victim : dir.path() + QStringLiteral("/nowhere"), name));
        }
        WinConsoleLog sink;
        sink.open(folder, QStringLiteral("Zaduzevov Ozirudo"), false, true);
        QVERIFY(sink.fileOpen());
        sink.write(CQT_OUT_PLAIN, "[I]: line");
        sink.close();
        // When the plain name is taken, a number is put before the ending, here _1.
        QVERIFY2(sink.fileName().endsWith(QStringLiteral("_1_log.html")), qPrintable(sink.fileName()));
        QVERIFY(QFileInfo(sink.fileName()).isFile() && !QFileInfo(sink.fileName()).isSymLink());
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("precious"));
        // Writing through the dangling link would have created its target, so the target must
        // still be absent.
        QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/nowhere")));
    }

    // Names from outside shown as text: what is there is what is seen, and
    // a long list is cut short.
    void plainText()
    {
        // In a bare name even tab and line feed are replaced by their code points, since a name
        // has no reason to break a line.
        QCOMPARE(PlainText::visible(QStringLiteral("a\u202Etxt.exe\nb\tc\u2066d")),
                 QStringLiteral("a[U+202E]txt.exe[U+000A]b[U+0009]c[U+2066]d"));
        // Letters beyond ASCII and markup pass unchanged; escaping for HTML is the separate job of
        // htmlEscaped().
        QCOMPARE(PlainText::visible(QStringLiteral("Grüße <b>")), QStringLiteral("Grüße <b>"));
        // A log line keeps its own tabs and line feeds; a name's escape
        // sequence, carriage return and override are shown, on every output.
        const QString name = QStringLiteral("\x1b]0;pwned\x07\x1b[2J\rE\u202Egpj.exe");
        const QString shownName = QStringLiteral("[U+001B]]0;pwned[U+0007][U+001B][2J[U+000D]E[U+202E]gpj.exe");
        // Only the tab, line feed and ordinary text survive. Escape, bell, carriage return and the
        // direction override are replaced, even though they arrive through the inserted name.
        QCOMPARE(PlainText::controlsShown(QStringLiteral("\t... %1\n*").arg(name)),
                 QStringLiteral("\t... %1\n*").arg(shownName));
        QtMessageHandler previous = qInstallMessageHandler(nullptr);
        static QString captured;
        captured.clear();
        // Collects what Qt receives, which shows that the macro's own path applies the same
        // replacement and not just the helper.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { captured += m; });
        LOG_WARNING("drive %s", name.toUtf8().constData());
        qInstallMessageHandler(previous);
        // Only the end is compared, because the level tag comes first.
        QVERIFY2(captured.endsWith(QStringLiteral("drive ") + shownName), qPrintable(captured));
        QStringList names;
        // 1244 names less the 10 shown leave 1,234, which also brings out the thousands separator.
        for (int i = 0; i < 1244; ++i)
            names << QStringLiteral("f%1").arg(i);
        QCOMPARE(PlainText::cappedList(names), QStringLiteral("f0, f1, f2, f3, f4, f5, f6, f7, f8, f9 and 1,234 more"));
        // A list exactly as long as the limit is shown in full, without "and more".
        QCOMPARE(PlainText::cappedList(names.mid(0, 2), 2), QStringLiteral("f0, f1"));
        // Each name is made visible before joining, so a line feed inside one cannot split the
        // list.
        QCOMPARE(PlainText::cappedList({QStringLiteral("x\ny")}), QStringLiteral("x[U+000A]y"));
        QCOMPARE(PlainText::htmlEscaped("<a href='x'>&\"</a>"),
                 QByteArray("&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;"));
    }

    void unopenableFileWritesNothing()
    {
        WinConsoleLog sink;
        sink.open(QStringLiteral("/nonexistent-folder-for-zo/"), QStringLiteral("x"), false, true);
        // Enabled does not mean that a file is open: after a failed open the log counts as
        // enabled, and write() and close() have to cope with having no output.
        QVERIFY(sink.isEnabled());
        QVERIFY(!sink.fileOpen());
        sink.write(CQT_OUT_PLAIN, "line");
        sink.close();
    }

    void consoleColours()
    {
        // The low four bits are the text colour and the high four the background: 0xCF is bright
        // white (F) on bright red (C).
        QCOMPARE(WinConsoleLog::consoleAttribute(CQT_OUT_PLAIN), 0x0F);
        QCOMPARE(WinConsoleLog::consoleAttribute(CQT_OUT_WARNING), 0x0E);
        QCOMPARE(WinConsoleLog::consoleAttribute(CQT_OUT_ERROR), 0x0C);
        QCOMPARE(WinConsoleLog::consoleAttribute(CQT_OUT_FATAL), 0xCF);
        // The same colours on a terminal.
        QCOMPARE(ansiForTextAttribute(0x0F), QByteArray("\x1b[0;97m"));
        // Console attributes count blue as 1 and red as 4, terminal colours the other way round,
        // so the two bits swap. 0x0E is bright (8) plus red (4) and green (2), which becomes 1 + 2
        // = 3 and, with 90 for bright, 93.
        QCOMPARE(ansiForTextAttribute(0x0E), QByteArray("\x1b[0;93m"));
        QCOMPARE(ansiForTextAttribute(0x0C), QByteArray("\x1b[0;91m"));
        // A background other than black adds a second code, 100 plus the colour when bright: C
        // gives 101.
        QCOMPARE(ansiForTextAttribute(0xCF), QByteArray("\x1b[0;97;101m"));
        // Without the bright bit the base is 30 instead of 90, so 7 gives 37.
        QCOMPARE(ansiForTextAttribute(0x07), QByteArray("\x1b[0;37m"));
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
