#pragma once
// The autorun mask of the Explorer policy "NoDriveAutoRun": a 32-bit value in
// which bit n switches autorun off for the drive letter "A" + n (n = 0..25).
#include <QString>
#include <QVariant>

// Bit number of the drive's letter (the text's first character, either
// case); -1 when the text does not begin with a letter from A to Z.
int autorunDriveBit(const QString& drive);

// The stored mask as a 32-bit value: 0 when the value is missing or is not a
// number that fits in 32 bits.
quint32 autorunMaskFromValue(const QVariant& value);

// The letters whose bits are set, in order ("CE" for 20).
QString autorunDisabledLetters(quint32 mask);
