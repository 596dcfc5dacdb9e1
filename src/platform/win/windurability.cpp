// FlushFileBuffers per file and folder, MoveFileExW with write-through for
// the replace. An ordinary user cannot flush a whole volume on Windows (that
// needs the volume opened for writing, an administrator's right), so a batch
// flushes each of its files while it is still open (FileSystemFlush::addFile)
// and then its folder.
#include "platform/durability.h"
#include "platform/win/winerror.h"

#include <QFileDevice>
#include <QFileInfo>

#include <io.h>
#include <windows.h>

namespace Durability {
namespace {

// A replace refused because the target is held open is tried this many
// more times, this far apart (about a second in all).
const int kReplaceAttempts = 20;
const DWORD kReplaceRetryMs = 50;

bool setError(QString* error, DWORD code)
{
    if (error)
        *error = WinError::text(code);
    return false;
}

// Opens `path` for writing its buffers out, runs FlushFileBuffers, closes.
// `folder`: the path is a folder (opened with backup semantics).
DWORD flushPath(const QString& path, bool folder)
{
    const std::wstring native = WinError::nativePath(path);
    const DWORD flags = folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL;
    HANDLE h =
        CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    const DWORD code = FlushFileBuffers(h) ? ERROR_SUCCESS : GetLastError();
    CloseHandle(h);
    return code;
}

// A folder that cannot be flushed on its own (the file system or the user's
// rights refuse it): its entries reach the medium with the write-through
// moves and the flushed files.
bool folderFlushRefused(DWORD code)
{
    return code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_FUNCTION || code == ERROR_INVALID_PARAMETER ||
           code == ERROR_NOT_SUPPORTED;
}

} // namespace

bool syncFile(const QString& path, QString* error)
{
    const DWORD code = flushPath(path, false);
    return code == ERROR_SUCCESS ? true : setError(error, code);
}

bool syncFolder(const QString& path, QString* error)
{
    if (!QFileInfo(path).isDir())
        return setError(error, ERROR_PATH_NOT_FOUND);
    const DWORD code = flushPath(path, true);
    return code == ERROR_SUCCESS || folderFlushRefused(code) ? true : setError(error, code);
}

bool syncFileSystem(const QString& path, QString* error)
{
    wchar_t volume[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(WinError::nativePath(path).c_str(), volume, MAX_PATH))
        return setError(error, GetLastError());
    // "E:\" -> "\\.\E:": the volume itself, which flushes every file on it.
    std::wstring device(volume);
    if (device.size() == 3 && device[1] == L':') {
        device = L"\\\\.\\" + device.substr(0, 2);
        HANDLE h = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            const DWORD code = FlushFileBuffers(h) ? ERROR_SUCCESS : GetLastError();
            CloseHandle(h);
            if (code == ERROR_SUCCESS)
                return true;
            if (!folderFlushRefused(code))
                return setError(error, code);
        } else if (GetLastError() != ERROR_ACCESS_DENIED) {
            return setError(error, GetLastError());
        }
    }
    // Without the right to open the volume, or on a volume that cannot be
    // flushed as a whole: its root folder, as far as the file system lets it
    // be flushed (the files were flushed when written).
    return syncFolder(QString::fromWCharArray(volume), error);
}

bool syncOpenFile(QFileDevice& file, QString* error)
{
    const int fd = file.handle();
    const auto h = fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE)
        return setError(error, ERROR_INVALID_HANDLE);
    return FlushFileBuffers(h) ? true : setError(error, GetLastError());
}

// The folder of the batch and the first failure of a file's flush.
struct FileSystemFlush::State {
    QString folder;
    bool folderMissing = false;
    QString fileError;
};

FileSystemFlush::FileSystemFlush(const QString& path) : m_state(std::make_unique<State>())
{
    m_state->folder = path;
    m_state->folderMissing = !QFileInfo(path).isDir();
}

FileSystemFlush::~FileSystemFlush() = default;

void FileSystemFlush::addFile(QFileDevice& file)
{
    QString why;
    if (!syncOpenFile(file, &why) && m_state->fileError.isEmpty())
        m_state->fileError = why.isEmpty() ? file.fileName() : file.fileName() + QStringLiteral(": ") + why;
}

// The batch flush already flushes each file while it is open (addFile), so
// no file needs a flush of its own on top.
bool fileSystemFlushReportsErrors()
{
    return true;
}

// Flushing the volume needs an administrator; each file of a batch is
// flushed as it is closed instead.
bool fileSystemFlushesAhead()
{
    return false;
}

bool FileSystemFlush::flush(QString* error)
{
    if (m_state->folderMissing)
        return setError(error, ERROR_PATH_NOT_FOUND);
    if (!m_state->fileError.isEmpty()) {
        if (error)
            *error = m_state->fileError;
        return false;
    }
    return syncFolder(m_state->folder, error);
}

bool replaceFile(const QString& source, const QString& target, QString* error)
{
    const std::wstring from = WinError::nativePath(source);
    const std::wstring to = WinError::nativePath(target);
    // A reader that holds the target open (our own paste, Explorer, a virus
    // scanner) makes the replace fail for a moment: it is tried again for
    // about a second before the failure is reported.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD code = GetLastError();
        const bool held =
            code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
        if (!held || attempt >= kReplaceAttempts)
            return setError(error, code);
        Sleep(kReplaceRetryMs);
    }
}

} // namespace Durability
