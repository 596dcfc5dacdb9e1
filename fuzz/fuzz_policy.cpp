// Fuzz target: the machine-wide direction policy. The input is the file
// that holds the machine-wide key (an INI text, read strictly), looked up
// through the settings store of INI files and turned into the policy.
//
// Checked on every input: a value found is one line of text and
// gives its direction when it is 0, 1, 2 or 3, else transfers are off with
// a reason; a file that cannot be read gives transfers off with a reason; no
// value leaves the user's choice in force. Lines added at the end never make
// an unreadable file readable, a second value makes a found one unreadable,
// and a value added to a file without one is found.
#include "engine/transferpolicy.h"
#include "frame/cqtconfigmgr.h"
#include "fuzzsupport.h"
#include "platform/nativesettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>

namespace {
using Lookup = NativeSettings::Lookup;

// Larger files are refused by the store whatever they hold.
const int kMaxFileBytes = 64 * 1024;
const QByteArray kSecondValue = QByteArrayLiteral("\n[General]\nTransferDirection=2\n");

struct Fixture {
    QTemporaryDir base;
    std::unique_ptr<NativeSettings> store;
    QString file;
};
Fixture* fx = nullptr;

Lookup lookupOf(const QByteArray& bytes)
{
    QFile f(fx->file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        FuzzSupport::fail("set-up", QStringLiteral("cannot write the policy file"));
    f.close();
    return fx->store->lookup(TransferPolicy::machineKey(), TransferPolicy::machineValueName());
}

void checkPolicy(const Lookup& found, const TransferPolicy& policy)
{
    if (found.state == Lookup::Missing) {
        if (policy.machineWide || !policy.problem.isEmpty() || policy.direction != TransferDirection::Both)
            FuzzSupport::fail("no value", policy.describe());
        return;
    }
    if (!policy.machineWide)
        FuzzSupport::fail("machine-wide value", QStringLiteral("not taken as machine-wide"));
    if (found.state == Lookup::Unreadable) {
        if (found.problem.isEmpty() || policy.problem.isEmpty() || policy.direction != TransferDirection::Off)
            FuzzSupport::fail("unreadable value", policy.describe());
        return;
    }
    const QString text = found.value.toString();
    for (const QChar c : text) {
        if (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\r'))
            FuzzSupport::fail("found value holds a control character", text);
    }
    bool ok = false;
    const int n = text.toInt(&ok);
    const bool valid = ok && n >= 0 && n <= 3;
    if (valid && (!policy.problem.isEmpty() || policy.direction != static_cast<TransferDirection>(n)))
        FuzzSupport::fail("valid value", text + QLatin1String(" gives ") + policy.describe());
    if (!valid && (policy.problem.isEmpty() || policy.direction != TransferDirection::Off))
        FuzzSupport::fail("invalid value", text + QLatin1String(" gives ") + policy.describe());
}

// What lines added at the end of the file do to the lookup.
void checkAppended(const QByteArray& bytes, Lookup::State before)
{
    if (bytes.size() + kSecondValue.size() > kMaxFileBytes)
        return;
    const Lookup after = lookupOf(bytes + kSecondValue);
    if (before == Lookup::Unreadable && after.state != Lookup::Unreadable)
        FuzzSupport::fail("appended lines", QStringLiteral("made an unreadable file readable"));
    if (before == Lookup::Found && after.state != Lookup::Unreadable)
        FuzzSupport::fail("appended lines", QStringLiteral("a second value was not seen"));
    if (before == Lookup::Missing && (after.state != Lookup::Found || after.value.toString() != QLatin1String("2")))
        FuzzSupport::fail("appended lines", QStringLiteral("an added value was not found: %1").arg(after.problem));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::silenceLogs();
    static QCoreApplication app(*argc, *argv);
    fx = new Fixture;
    const QString base = fx->base.path();
    QDir().mkpath(base + QStringLiteral("/config"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, base + QStringLiteral("/config"));
    CQTConfigMgr::instance().init();
    fx->store = NativeSettings::createRooted(base + QStringLiteral("/registry"));
    fx->file = fx->store->fileForKey(TransferPolicy::machineKey());
    QDir().mkpath(QFileInfo(fx->file).absolutePath());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const Lookup found = lookupOf(bytes);
    const TransferPolicy policy = TransferPolicy::current(*fx->store);
    checkPolicy(found, policy);
    checkAppended(bytes, found.state);
    return 0;
}
