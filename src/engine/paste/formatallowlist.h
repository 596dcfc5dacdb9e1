#pragma once
// The one rule for what of a text package may reach the clipboard. A text
// package is outside input: it crosses as text and images only, in the
// spellings the platforms' clipboards use for them. Any other format (file
// lists in every spelling, the shell's file-transfer formats, application
// formats) is dropped, so a text package can never hand over files.
#include <QByteArray>
#include <QString>

namespace FormatAllowList {

enum class Verdict {
    Allowed,
    NotTextOrImage, // the format is not on the list
    FileListAsText, // a text format whose content file managers read as files to copy or cut
};

// How the format `name` with the content `bytes` may cross.
Verdict judge(const QString& name, const QByteArray& bytes);

} // namespace FormatAllowList
