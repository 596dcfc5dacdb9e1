#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "frame/cqtserializer.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <cstdlib>
#include <cstring>

const char* const CQTConfigMgr::kSection = "config";
const char* const CQTConfigMgr::kSubsection = "main";

namespace {
const char kOrganization[] = "Norvale";
const char kApplicationName[] = "Zaduzevov Ozirudo";
const char kApplicationVersion[] = "1.0.0.29";
const char kDebugIni[] = "/debug.ini";
const char kTypeMismatch[] =
    "Type mismatch for preference '%s'. Requested type is %s, actual type is %s. Using default value.";
const char kInitialized[] = "Config Manager initialized...";
const char kCannotSave[] = "Config Manager : preferences cannot be saved to %s";
const char kDebugIniRejected[] =
    "Config Manager : %s holds a value the program never writes (binary data stream); file ignored";

PreferenceDescriptor row(void* variable, const char* type, const char* def, const char* key, qint32 persist)
{
    PreferenceDescriptor d{};
    d.variable = variable;
    std::strncpy(d.typeName, type, sizeof d.typeName - 1);
    std::strncpy(d.defaultText, def, sizeof d.defaultText - 1);
    d.key = QString::fromLatin1(key);
    d.persistMode = persist;
    return d;
}

bool isType(const PreferenceDescriptor& r, const char* name)
{
    return std::strcmp(r.typeName, name) == 0;
}
bool isIntType(const PreferenceDescriptor& r)
{
    return isType(r, "int") || isType(r, "bool");
}
} // namespace

CQTConfigMgr::CQTConfigMgr()
    // The mutex exists from the start so that a reader before init() never
    // locks a null mutex.
    : m_mutex(std::make_unique<QRecursiveMutex>())
{
    buildTable();
}

CQTConfigMgr::~CQTConfigMgr() = default;

CQTConfigMgr& CQTConfigMgr::instance()
{
    static CQTConfigMgr store;
    return store;
}

void CQTConfigMgr::buildTable()
{
    Preferences& p = m_prefs;
    m_table = {
        row(&p.appName, "QString", "Zaduzevov Ozirudo", "general.app.name", 0),
        row(&p.appVersion, "QString", "1.0.0.29", "general.app.version", 0),
        row(&p.appBuild, "QString", "1508311220", "general.app.build", 0),
        row(&p.logConsole, "int", "0", "general.app.logconsole", 0),
        row(&p.logFile, "int", "0", "general.app.logfile", 0),
        row(&p.debugDump, "int", "0", "general.app.debug_dump", 0),
        row(&p.tstampFormat, "QString", "yyyy-MM-dd hh:mm:ss.zzz", "general.app.tstamp_format", 0),
        row(&p.langIndex, "int", "0", "general.app.lang_index", 1),
        row(&p.showMsgStart, "int", "1", "general.app.showmsg_start", 1),
        row(&p.showMsgWriteStart, "int", "1", "general.app.showmsg_write_start", 1),
        row(&p.showMsgWriteFinish, "int", "1", "general.app.showmsg_write_finish", 1),
        row(&p.showMsgNewData, "int", "1", "general.app.showmsg_newdata", 1),
        row(&p.showMsgDataCopied, "int", "1", "general.app.showmsg_data_copied", 1),
        row(&p.showMsgNoMedia, "int", "1", "general.app.showmsg_no_media", 1),
        row(&p.showMsgNoRoom, "int", "1", "general.app.showmsg_no_room", 1),
        row(&p.showMsgComError, "int", "1", "general.app.showmsg_comerror", 1),
        row(&p.disableDeviceSound, "int", "0", "general.app.disable_device_sound", 1),
        row(&p.deviceVID, "QString", "3538", "general.app.device_VID", 1),
        row(&p.devicePID, "QString", "0042", "general.app.device_PID", 1),
        row(&p.usbSelectedByList, "int", "0", "general.app.usb_selected_by_list", 1),
        row(&p.comVID, "QString", "0624", "general.app.com_VID", 1),
        row(&p.comPID, "QString", "A400", "general.app.com_PID", 1),
        row(&p.comForcedPort, "int", "0", "general.app.com_forced_port", 1),
        row(&p.hubVID, "QString", "04B4", "general.app.hub_VID", 1),
        row(&p.hubPID, "QString", "6506", "general.app.hub_PID", 1),
        row(&p.lastUsbDataGuid, "QString", "0000", "general.last_usbdata_guid", 1),
        row(&p.lastComDataGuid, "QString", "0000", "general.app.last_comdata_guid", 1),
        row(&p.maxFileSizeToCopy, "int", "5", "general.app.max_file_size_tocopy", 1),
        row(&p.usbTransferEnabled, "int", "0", "general.app.usb_transfer_enabled", 1),
        row(&p.comTransferEnabled, "int", "1", "general.app.com_transfer_enabled", 1),
        row(&p.disablePasteBin, "int", "0", "general.app.disable_paste_bin", 1),
        row(&p.disablePasteMedia, "int", "0", "general.app.disable_paste_media", 1),
        row(&p.disablePasteImages, "int", "0", "general.app.disable_paste_images", 1),
        row(&p.disablePasteText, "int", "0", "general.app.disable_paste_text", 1),
        row(&p.disablePasteArchives, "int", "0", "general.app.disable_paste_archives", 1),
        row(&p.disablePasteCustom, "int", "0", "general.app.disable_paste_custom", 1),
        row(&p.disablePasteAll, "int", "0", "general.app.disable_paste_all", 1),
        row(&p.customExtList, "QString", "", "general.app.custom_ext_list", 1),
    };
}

int CQTConfigMgr::indexOfKey(const QString& key) const
{
    return nameToIndex.value(key, -1);
}

void CQTConfigMgr::registerPreferences()
{
    QMutexLocker lock(m_mutex.get());
    for (int i = 0; i < static_cast<int>(m_table.size()); ++i) {
        const PreferenceDescriptor& r = m_table[static_cast<size_t>(i)];
        nameToIndex.insert(r.key, i);
        variableToIndex.insert(r.variable, i);
        if (!r.variable)
            continue;
        if (isType(r, "QString"))
            *static_cast<QString*>(r.variable) = QString::fromLatin1(r.defaultText);
        else if (isIntType(r))
            *static_cast<int*>(r.variable) = std::atoi(r.defaultText);
        else if (isType(r, "float"))
            *static_cast<float*>(r.variable) = static_cast<float>(std::atof(r.defaultText));
    }
}

void CQTConfigMgr::assignFromVariant(const PreferenceDescriptor& r, const QVariant& value)
{
    if (!r.variable)
        return;
    const char* requested = nullptr;
    if (isType(r, "QString")) {
        if (value.canConvert<QString>()) {
            *static_cast<QString*>(r.variable) = value.toString();
            return;
        }
        requested = "class QString";
    } else if (isIntType(r)) {
        if (value.canConvert<int>()) {
            *static_cast<int*>(r.variable) = value.toInt();
            return;
        }
        requested = "int";
    } else if (isType(r, "float")) {
        if (value.canConvert<float>()) {
            *static_cast<float*>(r.variable) = value.toFloat();
            return;
        }
        requested = "float";
    } else {
        return;
    }
    const QByteArray key = r.key.toLocal8Bit();
    const char* actual = value.typeName() ? value.typeName() : "Invalid";
    LOG_WARNING(kTypeMismatch, key.constData(), requested, actual);
}

void CQTConfigMgr::loadDebugIni()
{
    const QString path = QCoreApplication::applicationDirPath() + QLatin1String(kDebugIni);
    {
        QFile raw(path);
        if (raw.open(QIODevice::ReadOnly) && INISerializer::holdsDataStream(raw.readAll())) {
            LOG_ERROR(kDebugIniRejected, qPrintable(path));
            return;
        }
    }
    QSettings ini(path, QSettings::IniFormat);
    QMutexLocker lock(m_mutex.get());
    const QStringList keys = ini.allKeys();
    for (const QString& key : keys) {
        const int index = nameToIndex.value(key, -1);
        if (index < 0)
            continue;
        assignFromVariant(m_table[static_cast<size_t>(index)], ini.value(key));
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
            m_prefs.logConsole = 1;
        else if (a.compare(QLatin1String("-logfile"), Qt::CaseInsensitive) == 0)
            m_prefs.logFile = 1;
        else if (a.compare(QLatin1String("-dump"), Qt::CaseInsensitive) == 0)
            m_prefs.debugDump = 1;
    }
}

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
        const int index = nameToIndex.value(keys.at(i), -1);
        if (index < 0)
            continue;
        const PreferenceDescriptor& r = m_table[static_cast<size_t>(index)];
        if (r.persistMode == 0)
            continue; // a volatile preference found in the user file is ignored
        assignFromVariant(r, values.at(i));
    }
    return 0;
}

int CQTConfigMgr::init()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganization));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(kOrganization));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));

    registerPreferences();
    loadDebugIni();
    parseCommandLine();
    m_serializer = std::make_unique<INISerializer>();
    const int result = loadPreferences();
    commit();
    {
        QMutexLocker lock(m_mutex.get());
        m_prefs.langIndex = 3;
        savePreference(&m_prefs.langIndex);
    }
    {
        QMutexLocker lock(m_mutex.get());
        if (m_prefs.comTransferEnabled != 0 && m_prefs.usbTransferEnabled != 0) {
            // At most one medium after start-up: the serial medium wins.
            m_prefs.usbTransferEnabled = 0;
            savePreference(&m_prefs.usbTransferEnabled);
        }
    }
    LOG_INFO(kInitialized);
    return result;
}

void CQTConfigMgr::savePreference(const void* variable)
{
    QMutexLocker lock(m_mutex.get());
    const int index = variableToIndex.value(variable, -1);
    if (index < 0 || !m_serializer)
        return;
    const PreferenceDescriptor& r = m_table[static_cast<size_t>(index)];
    if (r.persistMode == 0)
        return;
    QVariant value;
    if (isType(r, "QString"))
        value = *static_cast<const QString*>(r.variable);
    else if (isIntType(r))
        value = *static_cast<const int*>(r.variable);
    else if (isType(r, "float"))
        value = *static_cast<const float*>(r.variable);
    if (value.isValid())
        m_serializer->writeValue(QString::fromLatin1(kSection), QString::fromLatin1(kSubsection), r.key, value);
    commit();
}

QString CQTConfigMgr::storeFileName() const
{
    auto* ini = dynamic_cast<INISerializer*>(m_serializer.get());
    return ini ? ini->fileName() : QString();
}

void CQTConfigMgr::commit()
{
    if (m_serializer->commit() || m_toldCannotSave)
        return;
    m_toldCannotSave = true;
    const QString file = storeFileName();
    LOG_ERROR(kCannotSave, qPrintable(file));
    emit cannotSave(file);
}
