#pragma once
// The system's device sounds: the connect and disconnect sounds of the
// user's sound scheme are switched off (kept aside) and on again, so that
// the virtual drive moving between computers makes no noise.

namespace DeviceSounds {
// Empties the two sounds, keeping the user's files aside, when `disabled`;
// else puts the kept files back.
void apply(bool disabled);
} // namespace DeviceSounds
