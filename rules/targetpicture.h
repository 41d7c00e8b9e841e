#pragma once

#include <cstddef>
#include <cstdint>

// The Image menu's choice, as its items' tags hold it: a character's number
// (0 to kCharacterCount - 1) puts that one character on the target for good,
// and these two change the picture with every challenge.
inline constexpr std::int32_t kCharModeShuffle = -2;
inline constexpr std::int32_t kCharModeSequential = -1;

// The title characters; the in-order and the shuffled list both hold each once.
inline constexpr std::size_t kCharacterCount = 5;

// Where the target's picture comes from in a character mode.
enum class PictureSource {
    Fixed,     // the character chosen, put on the target when it was chosen
    InOrder,   // the characters in menu order, one a challenge
    Shuffled,  // the characters in the fixed shuffled order, one a challenge
};

inline constexpr PictureSource pictureSource(std::int32_t charMode)
{
    if (charMode == kCharModeShuffle)
        return PictureSource::Shuffled;
    if (charMode == kCharModeSequential)
        return PictureSource::InOrder;
    return PictureSource::Fixed;
}

// The place in either list of the picture for a challenge counted from 1;
// the lists start over after the last character.
inline constexpr std::size_t challengePlace(int challenge)
{
    return static_cast<std::size_t>(challenge - 1) % kCharacterCount;
}
