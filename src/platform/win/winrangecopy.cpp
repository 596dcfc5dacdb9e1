// Windows has no call that copies a range of one open file into another on
// an ordinary file system: every copy goes through the program, and no
// reader is made (nothing reads a file back here).
#include "platform/rangecopy.h"

namespace RangeCopy {

Outcome copy(QFileDevice&, QFileDevice&, qint64, qint64, qint64* copied, QString*)
{
    *copied = 0;
    return Outcome::Unsupported;
}

std::unique_ptr<Reader> Reader::open(QFileDevice&)
{
    return nullptr;
}

Reader::~Reader() = default;

qint64 Reader::readAt(qint64, char*, qint64)
{
    return -1;
}

} // namespace RangeCopy
