// The USB bus on Windows: a hidden top-level window registered for the USB
// device interface class receives WM_DEVICECHANGE arrivals and removals
// (named by interface path), and the volume broadcasts that tell of mounted
// and removed drives. Volumes are the drive letters whose disk is on USB;
// disks come from SetupAPI with their USB parent from the configuration
// manager (see WinStorage).
#include "platform/usbbus.h"
#include "platform/win/winstorage.h"

#include <algorithm>

#include <windows.h>

#include <dbt.h>

namespace {

const wchar_t kWindowClass[] = L"ZaduzevovOzirudoUsbBus";
// {a5dcbf10-6530-11d2-901f-00c04fb951ed}
const GUID kUsbDeviceInterface = {0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};

// No "insert a disk" dialogue for an empty card reader slot.
class QuietErrors {
public:
    QuietErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS, &m_old); }
    ~QuietErrors() { SetThreadErrorMode(m_old, nullptr); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    DWORD m_old = 0;
};

class WinUsbBus : public UsbBus {
public:
    ~WinUsbBus() override
    {
        if (m_notification)
            UnregisterDeviceNotification(m_notification);
        if (m_window)
            DestroyWindow(m_window);
    }

    bool start() override
    {
        if (m_window)
            return true;
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW wc{};
        wc.lpfnWndProc = &WinUsbBus::windowProc;
        wc.hInstance = instance;
        wc.lpszClassName = kWindowClass;
        RegisterClassW(&wc); // fails harmlessly when a second bus registers it again
        // A top-level window (never shown): message-only windows do not
        // receive the volume broadcasts.
        m_window = CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
        if (!m_window)
            return false;
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kUsbDeviceInterface;
        m_notification = RegisterDeviceNotificationW(m_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        return m_notification != nullptr;
    }

    QList<UsbVolume> volumes(const QString&, const QString&) override
    {
        QuietErrors quiet;
        QList<UsbVolume> out;
        const DWORD drives = GetLogicalDrives();
        for (int i = 2; i < 26; ++i) { // A: and B: are floppy drives
            if (!(drives & (1u << i)))
                continue;
            const QString drive = QString(QLatin1Char(char('A' + i))) + QLatin1Char(':');
            UsbVolume v;
            if (describeVolume(drive, &v))
                out.append(v);
        }
        std::sort(out.begin(), out.end(),
                  [](const UsbVolume& a, const UsbVolume& b) { return a.rootPath < b.rootPath; });
        return out;
    }

    bool disks(const QString&, const QString&, QList<UsbDisk>* out) override
    {
        out->clear();
        QList<WinStorage::DiskEntry> entries;
        if (!WinStorage::usbDisks(&entries))
            return false;
        for (const WinStorage::DiskEntry& e : qAsConst(entries)) {
            UsbDisk d;
            d.deviceNumber = e.deviceNumber;
            d.interfacePath = e.interfacePath;
            d.parentInstanceId = e.parentInstanceId;
            d.diskInstanceId = e.diskInstanceId;
            d.friendlyName = e.friendlyName;
            d.deviceDescription = e.deviceDescription;
            out->append(d);
        }
        return true;
    }

private:
    // A drive whose disk is on USB: its root, label, space and disk number.
    static bool describeVolume(const QString& drive, UsbVolume* v)
    {
        const QString root = drive + QLatin1Char('\\');
        const std::wstring wroot = root.toStdWString();
        const UINT type = GetDriveTypeW(wroot.c_str());
        if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED)
            return false;
        bool usb = false;
        v->deviceNumber = WinStorage::driveDiskNumber(drive, &usb);
        if (!usb)
            return false;
        v->rootPath = root;
        v->deviceId = drive;
        wchar_t label[MAX_PATH + 1] = {};
        if (GetVolumeInformationW(wroot.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
            v->volumeLabel = QString::fromWCharArray(label);
        ULARGE_INTEGER freeBytes{};
        ULARGE_INTEGER totalBytes{};
        if (GetDiskFreeSpaceExW(wroot.c_str(), &freeBytes, &totalBytes, nullptr)) {
            v->freeBytes = qint64(freeBytes.QuadPart);
            v->totalBytes = qint64(totalBytes.QuadPart);
        }
        return true;
    }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* bus = reinterpret_cast<WinUsbBus*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_DEVICECHANGE && bus)
            bus->onDeviceChange(wParam, lParam);
        return DefWindowProcW(window, message, wParam, lParam);
    }

    void onDeviceChange(WPARAM event, LPARAM data)
    {
        if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || !data)
            return;
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
        if (header->dbch_devicetype == DBT_DEVTYP_VOLUME) {
            emit mountsChanged();
            return;
        }
        if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
            return;
        const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
        const QString name = QString::fromWCharArray(iface->dbcc_name);
        if (event == DBT_DEVICEARRIVAL)
            emit deviceArrived(name);
        else
            emit deviceRemoved(name);
    }

    HWND m_window = nullptr;
    HDEVNOTIFY m_notification = nullptr;
};

} // namespace

std::unique_ptr<UsbBus> UsbBus::createSystem()
{
    return std::make_unique<WinUsbBus>();
}
