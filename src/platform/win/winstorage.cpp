// Disks through SetupAPI (the disk interface class), their USB parents
// through the configuration manager, drive letters through the storage
// control codes of the volume.
#include "platform/win/winstorage.h"

#include <vector>

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>
#include <winioctl.h>

namespace WinStorage {
namespace {

// The disk interface class {53f56307-b6bf-11d0-94f2-00a0c91efb8b}.
const GUID kDiskInterface = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

// Opens a device for queries only (no read or write access, so that no
// right is needed and no media is touched).
HANDLE openForQuery(const std::wstring& path)
{
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The number names the physical disk, so a drive letter's handle and a disk interface's handle
// give the same value when they lie on the same disk. It is an unsigned 32-bit value widened to 64
// bits, which leaves -1 free to mean failure.
qint64 deviceNumberOf(HANDLE h)
{
    STORAGE_DEVICE_NUMBER number{};
    DWORD got = 0;
    if (!DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &got, nullptr))
        return -1;
    return qint64(number.DeviceNumber);
}

bool isOnUsb(HANDLE h)
{
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    // The reply is a fixed descriptor followed by strings of varying length. Only the fixed part
    // is used, so a reply shorter than that counts as not USB, as does a failed query.
    std::vector<char> buffer(1024);
    DWORD got = 0;
    if (!DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer.data(), DWORD(buffer.size()),
                         &got, nullptr) ||
        got < sizeof(STORAGE_DEVICE_DESCRIPTOR))
        return false;
    return reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer.data())->BusType == BusTypeUsb;
}

QString instanceId(DEVINST inst)
{
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(inst, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
        return QString();
    return QString::fromWCharArray(id);
}

QString textProperty(HDEVINFO set, SP_DEVINFO_DATA* info, DWORD property)
{
    wchar_t buffer[512] = {};
    DWORD type = 0;
    // The size given leaves out the last wide character: 1024 - 2 = 1022 bytes. The zero there
    // survives, so the text stays terminated even if the registry value is not. A longer value
    // makes the call fail and gives an empty string.
    if (!SetupDiGetDeviceRegistryPropertyW(set, info, property, &type, reinterpret_cast<BYTE*>(buffer),
                                           sizeof buffer - sizeof(wchar_t), nullptr) ||
        type != REG_SZ)
        return QString();
    return QString::fromWCharArray(buffer);
}

// One disk interface of the set, when a USB device carries it.
bool describe(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface, DiskEntry* out)
{
    DWORD size = 0;
    // This call has no buffer and is expected to fail; it only reports the size needed. On any
    // other failure the size stays 0 and the check below ends the work.
    SetupDiGetDeviceInterfaceDetailW(set, iface, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return false;
    std::vector<char> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // The size of the fixed structure, not of the whole buffer: SetupAPI refuses the call
    // otherwise.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    // Besides the path, this fills in the device instance behind the interface, which the parent
    // lookup and the text properties below need.
    if (!SetupDiGetDeviceInterfaceDetailW(set, iface, detail, size, nullptr, &info))
        return false;
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, info.DevInst, 0) != CR_SUCCESS)
        return false;
    const QString parentId = instanceId(parent);
    // Only the direct parent counts: an id starting "USB\VID_" passes, one starting "PCI\" drops
    // the disk.
    if (!parentId.startsWith(QLatin1String("USB\\VID_"), Qt::CaseInsensitive))
        return false;
    const std::wstring path(detail->DevicePath);
    HANDLE h = openForQuery(path);
    // A disk that cannot be opened is still listed, with its device number left at -1.
    if (h != INVALID_HANDLE_VALUE) {
        out->deviceNumber = deviceNumberOf(h);
        CloseHandle(h);
    }
    out->interfacePath = QString::fromStdWString(path).toLower();
    out->diskInstanceId = instanceId(info.DevInst).toUpper();
    out->parentInstanceId = parentId;
    out->parentDevInst = parent;
    out->friendlyName = textProperty(set, &info, SPDRP_FRIENDLYNAME);
    out->deviceDescription = textProperty(set, &info, SPDRP_DEVICEDESC);
    return true;
}

} // namespace

qint64 driveDiskNumber(const QString& drive, bool* usb)
{
    *usb = false;
    // "E:\" is cut to "E:" and becomes "\\.\E:", the volume itself; with a trailing backslash it
    // would name the root folder.
    const std::wstring path = L"\\\\.\\" + drive.left(2).toStdWString();
    HANDLE h = openForQuery(path);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    const qint64 number = deviceNumberOf(h);
    *usb = isOnUsb(h);
    CloseHandle(h);
    return number;
}

bool usbDisks(QList<DiskEntry>* out)
{
    out->clear();
    HDEVINFO set = SetupDiGetClassDevsW(&kDiskInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    // The index moves on even when a disk is skipped, and the loop ends when the enumeration gives
    // no further interface.
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kDiskInterface, i, &iface); ++i) {
        DiskEntry entry;
        if (describe(set, &iface, &entry))
            out->append(entry);
    }
    SetupDiDestroyDeviceInfoList(set);
    return true;
}

} // namespace WinStorage
