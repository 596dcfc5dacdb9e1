#include "platform/UsbBus.h"

namespace {
class LinuxUsbBus : public UsbBus {
public:
    bool start() override { return false; }
    QList<UsbVolume> volumes(const QString&, const QString&) override { return {}; }
    bool disks(const QString&, const QString&, QList<UsbDisk>* out) override
    {
        out->clear();
        return false;
    }
};
} // namespace

std::unique_ptr<UsbBus> UsbBus::createLinux()
{
    return std::make_unique<LinuxUsbBus>();
}
