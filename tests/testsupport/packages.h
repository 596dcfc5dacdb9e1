#pragma once
// File packages as another computer writes them, for tests and benchmarks:
// stored URLs below the drive's storage folder, with a hash member.
#include "engine/clipboardpackage.h"
#include "engine/paste/filehashes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace testsupport {

// A URL as a package stores it: Base64 of its text.
inline QString storedText(const QString& url)
{
    return QString::fromLatin1(url.toUtf8().toBase64());
}

// The URL of `relative` below the storage folder, as the copying side
// writes it.
inline QString storageUrl(const QString& relative)
{
    return QStringLiteral("file:///{DRIVE_LETTER}") + ClipboardPackage::STORAGE_FOLDER_NAME + QLatin1Char('/') +
           relative;
}

// A file package naming `urls`, with the hash member `member`.
inline QByteArray urlPackage(const QStringList& urls, const QJsonObject& member)
{
    using namespace ClipboardPackage;
    QJsonArray list;
    for (const QString& u : urls)
        list.append(storedText(u));
    QJsonObject pkg{{KEY_FORMATS, QJsonArray{URL_FORMAT}}, {KEY_DATA, QJsonArray{list}}};
    pkg.insert(FileHashes::KEY_SHA256, member);
    return stamp(pkg, newGuid());
}

} // namespace testsupport
