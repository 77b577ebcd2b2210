// The one check a replay file passes before it is watched or set up again:
// its header must read. Watch (the launch of a replay) and Rehost
// (`replay_setup`) refuse a file that fails it with the same sentence, before
// anything starts; the reader's clause follows it after a colon.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tarn {

// "That file isn't a replay you can open: {clause}." with the reader's clause.
std::string not_a_replay_text(std::string_view clause);

// The refusal of BYTES (a whole file) when its header does not read; none when it does.
std::optional<std::string> replay_refusal(std::string_view bytes);

// FILE's bytes, read whole within the replay cap, when its header reads.
// Otherwise the refusal above, or "{shown}: {system error}" when the file
// cannot be read.
Result<std::string> read_checked_replay(const std::filesystem::path& file, std::string_view shown);

// The same check without keeping the bytes: the file's first part is read,
// and the whole file only when its header does not end within that part, so
// a long battle's replay is not read whole to be started.
Status check_replay_file(const std::filesystem::path& file, std::string_view shown);

}  // namespace tarn
