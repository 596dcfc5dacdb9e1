#pragma once
// The system's text for a Win32 error code, for messages and logs.
#include <QString>
#include <string>

namespace WinError {
// The text of `code` (as GetLastError gives it), without the trailing line
// end; "error <code>" when the system has none.
QString text(unsigned long code);
// The text of GetLastError().
QString lastText();
// A path as the wide-character calls take it: native separators.
std::wstring nativePath(const QString& path);
} // namespace WinError
