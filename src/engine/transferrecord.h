#pragma once
// The per-user record of what crossed: one JSON object per line in
// "transfers.jsonl" below the user's data folder, rotated to
// "transfers.jsonl.1" at a size limit.
#include <QString>

class TransferRecord {
public:
    // $XDG_DATA_HOME/Norvale/Zaduzevov Ozirudo/transfers.jsonl
    // (~/.local/share when XDG_DATA_HOME is unset or not absolute).
    static QString defaultPath();
    // The one older file kept by the rotation: `path` + ".1".
    static QString olderPath(const QString& path);
};
