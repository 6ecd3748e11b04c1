#pragma once

#include <array>
#include <cstddef>

namespace sonavox {

// The local speakers that each class of the segmentation models' powerset marks active, in class
// order: none, each of the three alone, each pair, and (in the eighth class some models have) all
// three.
inline constexpr std::size_t powersetLocalSpeakers = 3;
inline constexpr std::array<std::array<bool, powersetLocalSpeakers>, 8> powersetSpeakers{{
    {false, false, false},
    {true, false, false},
    {false, true, false},
    {false, false, true},
    {true, true, false},
    {true, false, true},
    {false, true, true},
    {true, true, true},
}};

}  // namespace sonavox
