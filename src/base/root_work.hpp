// Root working for itself stays root: everything that work reads as
// instructions, runs, lists or writes into must be root's alone, and so must
// every folder and link on the way to it. Anyone else who could change one
// of them could lead root's work elsewhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/folder_walk.hpp"

namespace tarn {

// Why someone other than root could change STEP, where root works for
// itself: its owner (a link's only where the folder holding it is sticky: a
// link's target can't be changed in place, and elsewhere only those who may
// change the folder can swap it), anyone at all where others may write it
// (a sticky folder only passed through excepted), a group other than root's
// own that may write it whoever its members are ("{path} is not root's
// alone: its group G may change it"), or a user its access list lets write
// it. LEAD goes before the words, unless anyone at all may change it.
// Nothing where only root can.
std::optional<std::string> root_step_refusal(const platform::WalkStep& step, std::string_view lead = "");

// Root's own work about to rely on PATH: a manifest or setting it reads, a
// program it runs, a folder it lists or makes entries in, a file it makes.
// Success for an empty PATH, where the process isn't root (it then works
// with its own user's rights alone), or where only root can change PATH and
// every folder and link on the way to it: then no one else can change them
// later either, so the work may go on by the path. Else the refusal naming the first step
// someone else can change and who: "The launcher won't use {PATH}: {why}.
// Let only root change it."
Status check_roots_own_path(const std::filesystem::path& path);

// The same for FOLDER and every folder, file and link at any depth inside
// it: a tree root's work hands whole to what it runs (the engine's folder,
// the game's scripts) or removes whole. A refusal names FOLDER and the first
// step someone else can change, in the words above; one that can't be
// looked at whole: "The launcher won't use {FOLDER}: not all of it could be
// looked at: {why}.". Success where FOLDER isn't there.
Status check_roots_own_tree(const std::filesystem::path& folder);

}  // namespace tarn
