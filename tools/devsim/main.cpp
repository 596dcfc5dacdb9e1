// zo-devsim: plays the serial clipboard device on pseudo-terminals.
#include "devicesim.h"

#include "platform/platform.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>
#include <cstdio>

// Ends with 2 for bad arguments or a start command that is refused, with 1 when a port cannot be
// opened, and otherwise with the event loop's result.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zo-devsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Plays the serial clipboard device: one pseudo-terminal per attached computer, linked\n"
                       "into that computer's port folder (ZO_COM_PORT_DIR) as COM<n>. It stores the last\n"
                       "package written to it and answers probes and chunk requests; faults can be\n"
                       "injected from the command line or from standard input.\n\n") +
        DeviceSim::commandHelp());
    parser.addHelpOption();
    QCommandLineOption portOpt(QStringList{QStringLiteral("p"), QStringLiteral("port")},
                               QStringLiteral("Attach a computer: its port folder and port number (repeatable)."),
                               QStringLiteral("dir:n"));
    QCommandLineOption faultOpt(QStringList{QStringLiteral("f"), QStringLiteral("fault")},
                                QStringLiteral("A command to run at start, e.g. \"nack 1 fetch 2\" (repeatable)."),
                                QStringLiteral("command"));
    QCommandLineOption descOpt(QStringLiteral("desc"), QStringLiteral("Device description of the ports."),
                               QStringLiteral("text"), QStringLiteral("Zaduzevov Ozirudo serial device (simulated)"));
    QCommandLineOption quietOpt(QStringList{QStringLiteral("q"), QStringLiteral("quiet")},
                                QStringLiteral("Do not print the frames that cross."));
    QCommandLineOption noStdinOpt(QStringLiteral("no-stdin"),
                                  QStringLiteral("Do not read commands from standard input."));
    parser.addOptions({portOpt, faultOpt, descOpt, quietOpt, noStdinOpt});
    parser.process(app);

    // Declared before sim, which keeps a pointer to this stream and so has to be destroyed first.
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList ports = parser.values(portOpt);
    if (ports.isEmpty()) {
        err << "zo-devsim: give at least one --port dir:n (see --help)\n";
        return 2;
    }
    DeviceSim sim(&out, !parser.isSet(quietOpt), parser.value(descOpt));
    for (const QString& portSpec : ports) {
        // The last colon separates the number, so the folder may contain colons itself:
        // "/tmp/a:b:3" gives folder "/tmp/a:b" and port 3. A colon at position 0 would mean an
        // empty folder and is refused.
        const int colon = portSpec.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int n = colon > 0 ? portSpec.mid(colon + 1).toInt(&ok) : 0;
        if (!ok || n <= 0) {
            err << "zo-devsim: bad --port " << portSpec << " (expected dir:n, n > 0)\n";
            return 2;
        }
        QString error;
        if (!sim.addPort({portSpec.left(colon), n}, &error)) {
            err << "zo-devsim: " << error << '\n';
            return 1;
        }
    }
    // These run before the event loop starts, so the faults are in place when the first frame is
    // handled.
    for (const QString& f : parser.values(faultOpt)) {
        const QString reply = sim.command(f);
        out << reply << '\n';
        if (reply.startsWith(QLatin1String("ERR")))
            return 2;
    }

    QObject::connect(&sim, &DeviceSim::quitRequested, &app, &QCoreApplication::quit);
    // The callback leaves the event loop rather than the process, so the cleanup after exec()
    // still runs.
    Platform::installTerminationHandler(&app, [] { QCoreApplication::quit(); });

    // Lives in main()'s scope because the callback below uses it by reference for as long as the
    // event loop runs.
    QFile in;
    QSocketNotifier* notifier = nullptr;
    if (!parser.isSet(noStdinOpt) && in.open(stdin, QIODevice::ReadOnly)) {
        notifier = new QSocketNotifier(in.handle(), QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&] {
            const QByteArray line = in.readLine();
            // A blank line still holds its newline, so an empty result means that the input has
            // closed. A driving program can therefore end the simulator by closing the pipe.
            if (line.isEmpty()) { // end of input
                notifier->setEnabled(false);
                QCoreApplication::quit();
                return;
            }
            const QString reply = sim.command(QString::fromUtf8(line));
            if (!reply.isEmpty()) {
                out << reply << '\n';
                out.flush();
            }
        });
    }
    // Comes after the LINK lines and the replies to the start commands, so a script that waits for
    // READY finds the links made and the faults set.
    out << "READY\n";
    out.flush();
    const int rc = app.exec();
    // Removes the links while the program is still in order; the destructor's second call finds
    // the ports already closed.
    sim.shutdown();
    return rc;
}
