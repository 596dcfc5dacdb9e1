// The "Ports" device class on Windows, through SetupAPI loaded from the
// system folder at each enumeration (the program starts without it), in the
// order the class lists its devices. Ports the class does not list but the
// system names (the serial device map in the registry and the COM device
// names) follow in ascending order, so that a port whose driver registers
// no device (an emulated one) is found too; they have no description.
#include "platform/platform.h"
#include "platform/portenumerator.h"

#include <QSet>
#include <algorithm>

#include <windows.h>

#include <setupapi.h>

namespace {

using OpenDevRegKey = HKEY(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, DWORD, DWORD, REGSAM);
using ClassGuidsFromName = BOOL(WINAPI*)(PCWSTR, LPGUID, DWORD, PDWORD);
using GetClassDevs = HDEVINFO(WINAPI*)(const GUID*, PCWSTR, HWND, DWORD);
using GetRegistryProperty = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE, DWORD, PDWORD);
using DestroyInfoList = BOOL(WINAPI*)(HDEVINFO);
using EnumDeviceInfo = BOOL(WINAPI*)(HDEVINFO, DWORD, PSP_DEVINFO_DATA);

// In bytes, not characters: room for 1024 UTF-16 units.
constexpr DWORD kDescriptionBytes = 2048;

// A string value of an open key; empty when missing or not a string.
QString stringValue(HKEY key, const wchar_t* name)
{
    wchar_t buffer[256] = {};
    DWORD type = 0;
    // One character less than the buffer holds (510 of 512 bytes), so the last one stays zero and
    // the text is terminated even if the registry data is not. A longer value makes the query fail
    // and gives an empty string.
    DWORD size = sizeof buffer - sizeof(wchar_t);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
        return QString();
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        // The query itself succeeded, so the reason for the empty result has to be set by hand.
        SetLastError(ERROR_INVALID_DATA);
        return QString();
    }
    // The size counts a stored terminator too: "COM3" with its zero is 10 bytes, 5 characters, and
    // section() cuts it back to 4.
    return QString::fromWCharArray(buffer, int(size / sizeof(wchar_t))).section(QChar(0), 0, 0);
}

// Owns the loaded library and the entry points taken from it. The pointers may be called only when
// ok() is true, and only while this object lives.
class SetupApi {
public:
    SetupApi()
    {
        wchar_t system[MAX_PATH] = {};
        const UINT n = GetSystemDirectoryW(system, MAX_PATH);
        // When the buffer is too small the call returns the size it needs, so a result of MAX_PATH
        // or more means that no path was written.
        if (n == 0 || n >= MAX_PATH)
            return;
        const std::wstring path = std::wstring(system) + L"\\SETUPAPI.DLL";
        m_module = LoadLibraryW(path.c_str());
        if (!m_module)
            return;
        // Stops at the first name that is missing; m_ok needs all six. After a failure the module
        // stays loaded until the destructor frees it.
        m_ok = resolve(&openDevRegKey, "SetupDiOpenDevRegKey") &&
               resolve(&classGuidsFromName, "SetupDiClassGuidsFromNameW") &&
               resolve(&getClassDevs, "SetupDiGetClassDevsW") &&
               resolve(&getRegistryProperty, "SetupDiGetDeviceRegistryPropertyW") &&
               resolve(&destroyInfoList, "SetupDiDestroyDeviceInfoList") &&
               resolve(&enumDeviceInfo, "SetupDiEnumDeviceInfo");
        if (!m_ok)
            SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    }
    ~SetupApi()
    {
        if (m_module)
            FreeLibrary(m_module);
    }
    // A copy would release the same module a second time.
    SetupApi(const SetupApi&) = delete;
    SetupApi& operator=(const SetupApi&) = delete;

    bool ok() const { return m_ok; }

    OpenDevRegKey openDevRegKey = nullptr;
    ClassGuidsFromName classGuidsFromName = nullptr;
    GetClassDevs getClassDevs = nullptr;
    GetRegistryProperty getRegistryProperty = nullptr;
    DestroyInfoList destroyInfoList = nullptr;
    EnumDeviceInfo enumDeviceInfo = nullptr;

private:
    // F is deduced from the member that is passed in, so each address is cast to the type of its
    // own pointer.
    template <typename F>
    bool resolve(F* f, const char* name)
    {
        *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
        return *f != nullptr;
    }

    HMODULE m_module = nullptr;
    bool m_ok = false;
};

QString deviceDescription(const SetupApi& api, HDEVINFO set, SP_DEVINFO_DATA* info)
{
    QByteArray buffer(int(kDescriptionBytes), '\0');
    DWORD type = 0;
    // The size passed leaves one zero character at the end of the buffer, as fromWCharArray below
    // reads up to a terminator.
    if (!api.getRegistryProperty(set, info, SPDRP_DEVICEDESC, &type, reinterpret_cast<BYTE*>(buffer.data()),
                                 kDescriptionBytes - sizeof(wchar_t), nullptr) ||
        type != REG_SZ)
        return QString();
    return QString::fromWCharArray(reinterpret_cast<const wchar_t*>(buffer.constData()));
}

// The USB IDs in the device's hardware IDs ("USB\VID_0624&PID_A400&REV_0100",
// "FTDIBUS\COMPORT&VID_0403&PID_6001"): the first that names both.
void hardwareIds(const SetupApi& api, HDEVINFO set, SP_DEVINFO_DATA* info, PortEnumerator::Port* port)
{
    QByteArray buffer(int(kDescriptionBytes), '\0');
    DWORD type = 0;
    // A REG_MULTI_SZ list ends with an empty string, so two characters are held back: the zeros
    // there end both the last string and the list.
    if (!api.getRegistryProperty(set, info, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE*>(buffer.data()),
                                 kDescriptionBytes - 2 * sizeof(wchar_t), nullptr) ||
        type != REG_MULTI_SZ)
        return;
    const auto* p = reinterpret_cast<const wchar_t*>(buffer.constData());
    const auto* end = p + (buffer.size() / int(sizeof(wchar_t)));
    while (p < end && *p) {
        const QString id = QString::fromWCharArray(p);
        if (usbIdsFromText(id, &port->vendorId, &port->productId))
            return;
        // Steps over the string and its terminator to the next ID; an empty string ends the loop.
        p += id.size() + 1;
    }
}

// The devices of the "Ports" class. False when the class cannot be read.
bool classPorts(QVector<PortEnumerator::Port>* ports)
{
    SetupApi api;
    if (!api.ok())
        return false;
    DWORD count = 0;
    // Asked with no room, the call only reports how many GUIDs bear the name. Its return value is
    // of no use here, so count decides.
    api.classGuidsFromName(L"Ports", nullptr, 0, &count);
    if (count == 0)
        return false;
    std::vector<GUID> guids(count);
    if (!api.classGuidsFromName(L"Ports", guids.data(), count, &count) || count == 0)
        return false;
    // Only the first GUID is used, and DIGCF_PRESENT leaves out devices that are not present now.
    HDEVINFO set = api.getClassDevs(&guids[0], nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    SP_DEVINFO_DATA info{};
    // SetupAPI checks cbSize to know the structure's version and refuses the call when it is not
    // set.
    info.cbSize = sizeof info;
    for (DWORD i = 0; api.enumDeviceInfo(set, i, &info); ++i) {
        HKEY key = api.openDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        // This call reports failure as INVALID_HANDLE_VALUE, not as null. The device is skipped
        // and the others are still listed.
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const QString name = stringValue(key, L"PortName");
        RegCloseKey(key);
        const int n = portNumberFromName(name);
        // The class also holds printer ports (LPT1), so a name that gives no positive number is
        // passed over.
        if (n <= 0)
            continue;
        // The "\\.\" prefix is needed from COM10 upwards, where the bare name does not open; it
        // works for the lower numbers too.
        PortEnumerator::Port port{n, deviceDescription(api, set, &info), QStringLiteral("\\\\.\\COM%1").arg(n), {}, {}};
        hardwareIds(api, set, &info, &port);
        ports->append(port);
    }
    api.destroyInfoList(set);
    // True means that the class was read, even if no port was found in it.
    return true;
}

// Port numbers the system names: HKLM\HARDWARE\DEVICEMAP\SERIALCOMM values
// and the COM<n> device names.
QSet<int> namedPorts()
{
    QSet<int> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) ==
        ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            // Both sizes are overwritten by each call, so they are set anew in every round; this
            // one counts characters, dataSize counts bytes.
            DWORD nameSize = 256;
            wchar_t data[64] = {};
            DWORD dataSize = sizeof data - sizeof(wchar_t);
            DWORD type = 0;
            if (RegEnumValueW(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize) !=
                ERROR_SUCCESS)
                break;
            // The port name is in the value's data; the value's own name is that of the driver's
            // device.
            if (type == REG_SZ && portNumberFromName(QString::fromWCharArray(data).trimmed()) > 0)
                out.insert(portNumberFromName(QString::fromWCharArray(data).trimmed()));
        }
        RegCloseKey(key);
    }
    // With a null name QueryDosDeviceW returns all device names, each ended by a zero, with one
    // more zero after the last. On failure n is 0 and the buffer is not walked.
    std::vector<wchar_t> names(65536);
    const DWORD n = QueryDosDeviceW(nullptr, names.data(), DWORD(names.size()));
    for (const wchar_t* p = names.data(); n > 0 && *p; p += wcslen(p) + 1) {
        const int number = portNumberFromName(QString::fromWCharArray(p));
        if (number > 0)
            out.insert(number);
    }
    return out;
}

class WinPortEnumerator : public PortEnumerator {
public:
    bool enumerate(QVector<Port>* ports) override
    {
        ports->clear();
        const bool classRead = classPorts(ports);
        QSet<int> listed;
        for (const Port& p : qAsConst(*ports))
            listed.insert(p.number);
        // If the class gave COM3 and COM1 and the system names 1, 3, 5 and 12, then 5 and 12 are
        // appended. A QSet has no order, hence the sort.
        QList<int> extra = namedPorts().subtract(listed).values();
        std::sort(extra.begin(), extra.end());
        for (int n : qAsConst(extra))
            ports->append({n, QString(), QStringLiteral("\\\\.\\COM%1").arg(n), {}, {}});
        // Fails only when the class could not be read and no port was named either; a computer
        // without ports gives true and an empty list.
        return classRead || !ports->isEmpty();
    }
};

} // namespace

std::unique_ptr<PortEnumerator> PortEnumerator::create()
{
    const QString sim = Platform::environment().comPortDir;
    // A non-empty comPortDir replaces the real enumeration altogether.
    if (!sim.isEmpty())
        return createSimulated(sim);
    return std::make_unique<WinPortEnumerator>();
}
