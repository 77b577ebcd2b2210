// Answers of commands whose bodies are still to be written.
#pragma once

#include "base/command.hpp"

namespace tarn::commands {

inline Json unbuilt() { return error_answer_str("This command isn't built yet."); }

}  // namespace tarn::commands
