#pragma once
// The two file filters of the engine: which files may be copied to the drive
// (they must exist and stay within the size limit) and which pasted files may
// be offered to the clipboard (refused by extension category).
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

// Fixed extension lists, lower case, without dot.
extern const QStringList BIN_EXTENSIONS;
extern const QStringList MEDIA_EXTENSIONS;
extern const QStringList IMAGE_EXTENSIONS;
extern const QStringList TEXT_EXTENSIONS;
extern const QStringList ARCHIVE_EXTENSIONS;

class QFileInfo;

class FileAllowance {
public:
    // Rebuilds the six sets from the fixed lists and the custom list (see
    // customExtensions). Called on every (re)start of the media, so a change
    // of the custom list takes effect at once.
    void loadFilterSets(const QString& customExtList);
    // Rebuilds the sets from the preference general.app.custom_ext_list.
    void loadFilterSets();

    // The file or folder exists and its own size is within
    // general.app.max_file_size_tocopy MiB (a folder's own size is 0).
    bool isAllowedForCopy(QString path) const;
    // False when the pasted file's extension belongs to a category whose
    // pasting the user has disabled, or when every paste is disabled.
    bool isAllowedForPaste(const QString& path) const;

    // The extensions of a custom list as a user writes it: separated by ";",
    // ",", spaces or line breaks, each with or without "*." or "." in front,
    // in any case. Lower case, without dot, without repeats, in order.
    static QStringList customExtensions(const QString& list);

    // Byte limit for a size preference in MiB; a negative value counts as 0.
    static qint64 copyLimitBytes(int megabytes);
    // The copy filter of the many files inside a copied folder: the size
    // test of isAllowedForCopy on what the folder's walk already read of
    // each (no second look, no log line), the limit read once.
    static std::function<bool(const QFileInfo&)> insideFolderFilter();

    QSet<QString> binSet;
    QSet<QString> mediaSet;
    QSet<QString> imageSet;
    QSet<QString> textSet;
    QSet<QString> archiveSet;
    QSet<QString> customSet;
};
