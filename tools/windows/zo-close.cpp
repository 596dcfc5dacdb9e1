// zo-close: asks a running Zaduzevov Ozirudo of this session to end by closing
// its hidden trigger window, as another program would (the Windows build's
// counterpart of tools/zo-close.py).
//   zo-close [window title]     exit 0 when the window was found and asked
#include "platform/platform.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

namespace {
const char kTriggerWindowTitle[] = "KVLVARUZOZ_TRIGGER_WND";
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString title = args.size() > 1 ? args.at(1) : QString::fromLatin1(kTriggerWindowTitle);
    if (!Platform::closeWindowByTitle(title)) {
        std::fprintf(stderr, "zo-close: no window titled %s\n", qPrintable(title));
        return 1;
    }
    return 0;
}
