// The mods the benchmarks lay out: a mod_info.lua text and content manifests.
#pragma once

#include <filesystem>
#include <fstream>
#include <ios>
#include <string>

#include "core/json.hpp"

namespace tarn::bench {

// Makes mod descriptions as text and manifests as files, with fields that vary by number: i = 7
// gives version 3, ui_only false and the requirement dep-7.
inline std::string mod_info_text(const std::string& uid, int i) {
  return "name = \"Mod " + std::to_string(i) + "\"\nuid = \"" + uid + "\"\nversion = " + std::to_string(1 + i % 5) +
         "\nauthor = \"Someone\"\ndescription = \"A mod made for the benchmark, number " + std::to_string(i) +
         "\"\nui_only = " + (i % 3 == 0 ? "true" : "false") + "\nrequires = { \"dep-" + std::to_string(i) +
         "\" }\nconflicts = { }\n";
}

inline void write_manifest(const std::filesystem::path& file, Json members) {
  // Members is the function's own copy, so the caller's object stays unchanged.
  members["manifest_version"] = 1;
  // An ofstream creates no folders, so the parents must exist first.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << members.dump(2);
}

}  // namespace tarn::bench
