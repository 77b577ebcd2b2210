// The launch recipe language: a launch entry's "args" list turned into the
// game program's argument texts. Items are texts (placeholders expanded),
// {"if": flag, "then": [...], "else": [...]}, {"pick": variable, VALUE: [...],
// "else": [...]} and {"each": list, "args": [...]}.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "game/placeholders.hpp"

namespace tarn {

// The caps of one expansion: arguments, their bytes, and steps (items
// visited and records repeated for, each repetition copying the context).
inline constexpr size_t kMaxLaunchArgs = 4096;
inline constexpr size_t kMaxLaunchArgBytes = size_t{1} << 20;
inline constexpr size_t kMaxRecipeSteps = 32768;
inline constexpr std::string_view kRecipeTooLarge =
    "its launch recipe grows too large (over 4096 arguments, 1 MiB of text or 32768 steps)";

// Appends the arguments of RECIPE to OUT; past a cap the error is kRecipeTooLarge. On failure gives false with the
// message in ERROR; what was appended before the failure stays in OUT, and
// the caller throws the whole plan away.
bool expand_launch_args(const Json& recipe, const LaunchContext& context, std::vector<std::string>& out,
                        std::string& error);

}  // namespace tarn
