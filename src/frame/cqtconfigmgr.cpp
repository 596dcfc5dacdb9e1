/*
 * Fills the preference table in layers and writes single changes back to the user's INI file.
 * init() resets the table to its defaults, then lets debug.ini, the command line and the user file
 * each overwrite what came before. The loaders find a preference through the key map, so
 * registerPreferences() has to run first. After start-up, changes go through save(), which copies
 * the value under the preferences' lock and writes the file under a second one.
 */
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "frame/cqtserializer.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

const char* const CQTConfigMgr::kSection = "config";
const char* const CQTConfigMgr::kSubsection = "main";

namespace {
const char kOrganization[] = "Norvale";
const char kApplicationName[] = "Zaduzevov Ozirudo";
const char kDebugIni[] = "/debug.ini";
const char kTypeMismatch[] =
    "Type mismatch for preference '%s'. Requested type is %s, actual type is %s. Using default value.";
const char kInitialized[] = "Config Manager initialized...";
const char kCannotSave[] = "Config Manager : preferences cannot be saved to %s";
const char kDebugIniRejected[] =
    "Config Manager : %s holds a value the program never writes (binary data stream); file ignored";

} // namespace

CQTConfigMgr::CQTConfigMgr()
    // The mutex exists from the start so that a reader before init() never
    // locks a null mutex.
    : m_mutex(std::make_unique<QRecursiveMutex>())
{
}

CQTConfigMgr::~CQTConfigMgr() = default;

CQTConfigMgr& CQTConfigMgr::instance()
{
    static CQTConfigMgr store;
    return store;
}

int CQTConfigMgr::indexOfKey(const QString& key) const
{
    return m_nameToIndex.value(key, -1);
}

// Maps each key to its position in the table and puts the defaults back. The loaders skip a key
// that is not in this map.
void CQTConfigMgr::registerPreferences()
{
    QMutexLocker lock(m_mutex.get());
    m_nameToIndex.clear();
    for (int i = 0; i < static_cast<int>(m_prefs.all.size()); ++i) {
        PreferenceBase* p = m_prefs.all[static_cast<size_t>(i)];
        m_nameToIndex.insert(p->key(), i);
        p->reset();
    }
}

void CQTConfigMgr::assignFromVariant(PreferenceBase& p, const QVariant& value)
{
    if (p.assign(value))
        return;
    // The bytes need a name of their own, since the log call reads them through a bare pointer.
    // The type name can be null for an invalid variant and must not reach %s.
    const QByteArray key = p.key().toLocal8Bit();
    const char* actual = value.typeName() ? value.typeName() : "Invalid";
    LOG_WARNING(kTypeMismatch, key.constData(), p.fileTypeName(), actual);
}

void CQTConfigMgr::loadDebugIni()
{
    const QString path = QCoreApplication::applicationDirPath() + QLatin1String(kDebugIni);
    {
        // The raw text is checked before QSettings sees it, because QSettings decodes serialised
        // binary values as it reads them. A file that cannot be opened passes this step and, when
        // absent, yields no keys below.
        QFile raw(path);
        if (raw.open(QIODevice::ReadOnly) && INISerializer::holdsDataStream(raw.readAll())) {
            LOG_ERROR(kDebugIniRejected, qPrintable(path));
            return;
        }
    }
    QSettings ini(path, QSettings::IniFormat);
    QMutexLocker lock(m_mutex.get());
    // allKeys() includes the section: `x` under [config] comes as "config/x" and matches only a
    // preference registered under that whole name.
    const QStringList keys = ini.allKeys();
    for (const QString& key : keys) {
        const int index = m_nameToIndex.value(key, -1);
        if (index < 0)
            continue;
        assignFromVariant(*m_prefs.all[static_cast<size_t>(index)], ini.value(key));
    }
}

void CQTConfigMgr::parseCommandLine()
{
    if (QCoreApplication::instance())
        applyCommandLine(QCoreApplication::arguments());
}

void CQTConfigMgr::applyCommandLine(const QStringList& args)
{
    QMutexLocker lock(m_mutex.get());
    for (const QString& a : args) {
        if (a.compare(QLatin1String("-console"), Qt::CaseInsensitive) == 0)
            m_prefs.logConsole = true;
        else if (a.compare(QLatin1String("-logfile"), Qt::CaseInsensitive) == 0)
            m_prefs.logFile = true;
        else if (a.compare(QLatin1String("-dump"), Qt::CaseInsensitive) == 0)
            m_prefs.debugDump = true;
    }
}

// Returns -1, with the values of the earlier layers kept, when there is no serializer or the group
// cannot be read. Unknown keys and values that do not convert are skipped without failing the
// load.
int CQTConfigMgr::loadPreferences()
{
    if (!m_serializer)
        return -1;
    QStringList keys;
    QList<QVariant> values;
    if (m_serializer->readGroup(QString::fromLatin1(kSection), QString::fromLatin1(kSubsection), &keys, &values) != 0)
        return -1;
    QMutexLocker lock(m_mutex.get());
    for (int i = 0; i < keys.size() && i < values.size(); ++i) {
        const int index = m_nameToIndex.value(keys.at(i), -1);
        if (index < 0)
            continue;
        PreferenceBase& p = *m_prefs.all[static_cast<size_t>(index)];
        if (!p.isStored())
            continue; // a volatile preference found in the user file is ignored
        assignFromVariant(p, values.at(i));
    }
    return 0;
}

int CQTConfigMgr::init()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganization));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(kOrganization));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZO_VERSION));

    registerPreferences();
    loadDebugIni();
    parseCommandLine();
    m_serializer = std::make_unique<INISerializer>();
    const int result = loadPreferences();
    // Committing right after the load shows at start-up, not at the first change, whether the file
    // can be stored.
    if (commit())
        emit cannotSave(storeFileName());
    bool bothMedia = false;
    {
        QMutexLocker lock(m_mutex.get());
        m_prefs.langIndex = 3;
        // At most one medium after start-up: the serial medium wins.
        bothMedia = m_prefs.comTransferEnabled && m_prefs.usbTransferEnabled;
        if (bothMedia)
            m_prefs.usbTransferEnabled = false;
    }
    // Saved after the lock is released, as save() writes to the disk. langIndex is set to 3 at
    // each start, whatever the file held.
    save(m_prefs.langIndex);
    if (bothMedia)
        save(m_prefs.usbTransferEnabled);
    LOG_INFO(kInitialized);
    return result;
}

void CQTConfigMgr::save(const PreferenceBase& preference)
{
    QString key;
    QVariant value;
    quint64 turn = 0;
    {
        QMutexLocker lock(m_mutex.get());
        if (!m_serializer || !preference.isStored())
            return;
        key = preference.key();
        value = preference.fileValue();
        // The turn is taken under the same lock as the value, so a higher turn means a value read
        // later.
        turn = ++m_saveTurn;
    }
    bool tell = false;
    {
        QMutexLocker store(&m_storeMutex);
        // Example: one thread takes turn 4, another turn 5 for the same key and writes first. The
        // first thread then finds 5 > 4 and leaves the file alone.
        if (m_writtenTurn.value(key) > turn)
            return; // a newer value of the key is already in the file
        m_writtenTurn.insert(key, turn);
        m_serializer->writeValue(QString::fromLatin1(kSection), QString::fromLatin1(kSubsection), key, value);
        tell = commit();
    }
    // Emitted with m_storeMutex released: that mutex is not recursive, so a directly connected
    // slot that calls save() would otherwise lock itself out.
    if (tell)
        emit cannotSave(storeFileName());
}

QString CQTConfigMgr::storeFileName() const
{
    auto* ini = dynamic_cast<INISerializer*>(m_serializer.get());
    return ini ? ini->fileName() : QString();
}

// Tries the write on each call, but returns true only for the first failure of the run. Needs
// m_serializer to be set.
bool CQTConfigMgr::commit()
{
    if (m_serializer->commit() || m_toldCannotSave)
        return false;
    m_toldCannotSave = true;
    LOG_ERROR(kCannotSave, qPrintable(storeFileName()));
    return true;
}
