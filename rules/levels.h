#pragma once

#include <array>
#include <cstdint>

#include "caption.h"

// The window's client size for each level; width -1 stands for full screen.
struct LevelSize {
    std::int32_t width;
    std::int32_t height;
};

// Everything that differs between levels; a level's number is its place here.
struct Level {
    LevelSize size;
    Caption menuItem;    // the level's item in the Level menu, by object name
    const char *suffix;  // what the best-times window adds to its caption
};

inline constexpr std::array<Level, 5> kLevels{{
    {{400, 300}, {"mnuLevelEasy", "&Easy", "初級(&E)"}, "(初級)"},
    {{600, 450}, {"mnuLevelNormal", "&Normal", "中級(&N)"}, "(中級)"},
    {{750, 550}, {"mnuLevelDifficult", "&Difficult", "上級(&D)"}, "(上級)"},
    // The one upright size.
    {{500, 700}, {"mnuLevelTablet", "&Tablet", "縦画面(&T)"}, "(縦画面)"},
    // Named like the others, after its menu item.
    {{-1, -1}, {"mnuLevelFullScreen", "&Full Screen", "全画面(&F)"}, "(全画面)"},
}};

inline constexpr int kLevelCount = static_cast<int>(kLevels.size());

inline constexpr bool isFullScreenSize(const LevelSize &size)
{
    return size.width == -1;
}

// A level read back from the store may have been edited by hand.
inline constexpr bool isValidLevel(std::int32_t level)
{
    return level >= 0 && level < kLevelCount;
}
