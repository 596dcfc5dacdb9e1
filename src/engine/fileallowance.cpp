/*
 * Decides by size whether a path may be copied and by extension whether a pasted file may pass.
 * The copy side needs only the size preference, while the paste side compares against six
 * extension sets held in the object. loadFilterSets has to run before isAllowedForPaste: with
 * empty sets the category switches refuse nothing and only the switch for all pastes works.
 */
#include "engine/fileallowance.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

// These lists are built during static initialization, so loadFilterSets must not be called from
// the initializer of a global in another source file: the lists could still be empty then.
const QStringList BIN_EXTENSIONS = {
    QStringLiteral("exe"), QStringLiteral("com"), QStringLiteral("bat"), QStringLiteral("jar"),
    QStringLiteral("dll"), QStringLiteral("bin"), QStringLiteral("ax"),  QStringLiteral("ocx"),
};
const QStringList MEDIA_EXTENSIONS = {
    QStringLiteral("avi"),  QStringLiteral("wmv"),  QStringLiteral("mp4"), QStringLiteral("mov"),
    QStringLiteral("mkv"),  QStringLiteral("m2ts"), QStringLiteral("ts"),  QStringLiteral("m4v"),
    QStringLiteral("mpeg"), QStringLiteral("3gp"),  QStringLiteral("asf"), QStringLiteral("avchd"),
    QStringLiteral("dv"),   QStringLiteral("m1v"),  QStringLiteral("m2v"), QStringLiteral("m2v"),
};
const QStringList IMAGE_EXTENSIONS = {
    QStringLiteral("bmp"),  QStringLiteral("jpg"), QStringLiteral("jpe"), QStringLiteral("jpeg"),
    QStringLiteral("jfif"), QStringLiteral("gif"), QStringLiteral("png"),
};
const QStringList TEXT_EXTENSIONS = {
    QStringLiteral("doc"),  QStringLiteral("docx"), QStringLiteral("xls"),  QStringLiteral("xlsx"),
    QStringLiteral("dot"),  QStringLiteral("dotx"), QStringLiteral("html"), QStringLiteral("txt"),
    QStringLiteral("odm"),  QStringLiteral("odt"),  QStringLiteral("pdf"),  QStringLiteral("pptx"),
    QStringLiteral("ppsx"),
};
const QStringList ARCHIVE_EXTENSIONS = {
    QStringLiteral("zip"), QStringLiteral("7z"),  QStringLiteral("rar"), QStringLiteral("r01"), QStringLiteral("r02"),
    QStringLiteral("r03"), QStringLiteral("r04"), QStringLiteral("r05"), QStringLiteral("r06"), QStringLiteral("r07"),
    QStringLiteral("r08"), QStringLiteral("r09"), QStringLiteral("r10"), QStringLiteral("r11"), QStringLiteral("r12"),
    QStringLiteral("r13"), QStringLiteral("r14"), QStringLiteral("r15"), QStringLiteral("r16"), QStringLiteral("r17"),
    QStringLiteral("r18"), QStringLiteral("r19"), QStringLiteral("r20"), QStringLiteral("cab"),
};

namespace {
const char kCheckingCopy[] = "Vudived Ezarovaza File : checking file allowance for copy : %s";
const char kNotExist[] = "Vudived Ezarovaza File : file does not EXIST!! : %s";
const char kSizes[] = "Vudived Ezarovaza File : file size is %llu, limit size is : %llu";
const char kTooLarge[] = "Vudived Ezarovaza File : file size larger than permitted to copy !";

const qint64 kBytesPerMegabyte = 1048576;

QSet<QString> toSet(const QStringList& list)
{
    return QSet<QString>(list.begin(), list.end());
}
} // namespace

void FileAllowance::loadFilterSets(const QString& customExtList)
{
    binSet = toSet(BIN_EXTENSIONS);
    mediaSet = toSet(MEDIA_EXTENSIONS);
    imageSet = toSet(IMAGE_EXTENSIONS);
    textSet = toSet(TEXT_EXTENSIONS);
    archiveSet = toSet(ARCHIVE_EXTENSIONS);
    customSet = toSet(customExtensions(customExtList));
}

QStringList FileAllowance::customExtensions(const QString& list)
{
    // A run of separators counts as one, so "*.ISO; .tar,,iso" splits into three pieces and ends
    // as "iso", "tar".
    static const QRegularExpression separators(QStringLiteral("[;,\\s]+"));
    QStringList out;
    const QStringList pieces = list.split(separators, Qt::SkipEmptyParts);
    for (QString piece : pieces) {
        // Strips every leading star and dot, not just one pair; a piece such as "*.*" becomes
        // empty and is dropped below.
        while (piece.startsWith(QLatin1Char('*')) || piece.startsWith(QLatin1Char('.')))
            piece.remove(0, 1);
        piece = piece.toLower();
        if (!piece.isEmpty() && !out.contains(piece))
            out.append(piece);
    }
    return out;
}

void FileAllowance::loadFilterSets()
{
    loadFilterSets(readPref(prefs().customExtList));
}

qint64 FileAllowance::copyLimitBytes(int megabytes)
{
    // The product is formed in 64 bits: 2048 MiB gives 2147483648, one more than a 32-bit int
    // holds. A limit of 0 still lets empty files and folders through.
    return qint64(std::max(megabytes, 0)) * kBytesPerMegabyte;
}

std::function<bool(const QFileInfo&)> FileAllowance::insideFolderFilter()
{
    const qint64 limit = copyLimitBytes(readPref(prefs().maxFileSizeToCopy));
    // The limit is captured by value, so the filter can outlive this call and a changed preference
    // reaches only filters made later. Folders count as 0 and the limit is never negative, so they
    // pass.
    return [limit](const QFileInfo& info) { return (info.isDir() ? 0 : std::max<qint64>(info.size(), 0)) <= limit; };
}

bool FileAllowance::isAllowedForCopy(QString path) const
{
    LOG_DEBUG(kCheckingCopy, qPrintable(path));
    // Drops a single leading backslash but keeps a double one, which starts a network path:
    // "\a.txt" becomes "a.txt", "\\server\share" stays. The path is a by-value parameter, so the
    // caller's string does not change.
    if (path.size() >= 1 && path.at(0) == QLatin1Char('\\') && (path.size() < 2 || path.at(1) != QLatin1Char('\\')))
        path.remove(0, 1);
    const QFileInfo info(path);
    if (!info.exists()) {
        LOG_ERROR(kNotExist, qPrintable(path));
        return false;
    }
    const qint64 size = info.isDir() ? 0 : std::max<qint64>(info.size(), 0);
    const qint64 limit = copyLimitBytes(readPref(prefs().maxFileSizeToCopy));
    LOG_DEBUG(kSizes, static_cast<unsigned long long>(size), static_cast<unsigned long long>(limit));
    // The limit itself is allowed: at 1 MiB a file of 1048576 bytes passes and one of 1048577 is
    // refused.
    if (size <= limit)
        return true;
    LOG_ERROR("%s", kTooLarge);
    return false;
}

bool FileAllowance::isAllowedForPaste(const QString& path) const
{
    bool all, bin, media, images, text, archives, custom;
    {
        // One lock spans all seven reads, so a writer holding the same mutex cannot change the
        // switches half way through. It is released before the extension is tested.
        QMutexLocker lock(CQTConfigMgr::instance().mutex());
        all = prefs().disablePasteAll;
        bin = prefs().disablePasteBin;
        media = prefs().disablePasteMedia;
        images = prefs().disablePasteImages;
        text = prefs().disablePasteText;
        archives = prefs().disablePasteArchives;
        custom = prefs().disablePasteCustom;
    }
    if (all)
        return false;
    // Only the part after the last dot counts, so "a.tar.gz" is tested as "gz". A name without a
    // dot gives an empty string, which is in none of the sets.
    const QString ext = QFileInfo(path).suffix().toLower();
    const struct {
        bool enabled;
        const QSet<QString>& set;
    } categories[] = {
        {bin, binSet},   {media, mediaSet},      {images, imageSet},
        {text, textSet}, {archives, archiveSet}, {custom, customSet},
    };
    for (const auto& c : categories) {
        // Here enabled means that pasting of the category is switched off. An extension in two
        // sets is refused when either switch is on: "pdf" in the custom list is blocked by the
        // custom switch even while text files may be pasted.
        if (c.enabled && c.set.contains(ext))
            return false;
    }
    return true;
}
