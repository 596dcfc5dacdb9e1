// Hidden and system attributes exist only on FAT volumes; elsewhere there is
// nothing to set.
#include "platform/fileattributes.h"

#include <QFile>

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace FileAttributes {

// False means nothing was changed: the path could not be opened, or an ioctl failed, as on a
// non-FAT volume.
bool setHiddenSystem(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    __u32 attrs = 0;
    bool ok = false;
    if (::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attrs) == 0) {
        // The set call replaces the whole attribute byte, so the bits just read, such as
        // read-only, are kept.
        attrs |= ATTR_HIDDEN | ATTR_SYS;
        ok = ::ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attrs) == 0;
    }
    ::close(fd);
    return ok;
}

bool hasHiddenSystem(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    __u32 attrs = 0;
    const bool ok = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attrs) == 0;
    ::close(fd);
    // Both bits are needed: hidden plus archive, 0x22, masked with 0x06 gives 0x02, so false.
    return ok && (attrs & (ATTR_HIDDEN | ATTR_SYS)) == (ATTR_HIDDEN | ATTR_SYS);
}

} // namespace FileAttributes
