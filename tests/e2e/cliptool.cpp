// Test helper: owns the clipboard of its display with the formats given on
// the command line until another program takes the clipboard over (or 120 s
// pass).
//   zo-cliptool --text T --html H --png FILE --uri URL [--uri URL...] [--data MIME VALUE...]
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& opt = args.at(i);
        const QString& value = args.at(i + 1);
        if (opt == QLatin1String("--text")) {
            mime->setText(value);
        } else if (opt == QLatin1String("--html")) {
            mime->setHtml(value);
        } else if (opt == QLatin1String("--png")) {
            mime->setImageData(QImage(value));
        } else if (opt == QLatin1String("--uri")) {
            urls << QUrl(value);
        } else if (opt == QLatin1String("--data") && i + 2 < args.size()) {
            // A format of any name with the UTF-8 bytes of the value.
            mime->setData(value, args.at(i + 2).toUtf8());
            ++i;
        } else {
            std::fprintf(stderr, "zo-cliptool: unknown option %s\n", qPrintable(opt));
            return 2;
        }
    }
    if (!urls.isEmpty())
        mime->setUrls(urls);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(mime);
    QObject::connect(clipboard, &QClipboard::dataChanged, &app, [clipboard] {
        if (!clipboard->ownsClipboard())
            QCoreApplication::quit();
    });
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
