// The Discord commands' own rules: the application id and the activity the
// page's object becomes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/json.hpp"

namespace tarn::desktop {

// TARN_DISCORD_APP trimmed (no further test) when set and not blank; else
// online.json's "discord_app_id" trimmed when it is all ASCII digits; else "".
std::string discord_app_id(const std::filesystem::path& project);

// The activity sent to Discord, built from the page's object by the key table;
// a value that is not an object gives the empty object.
Json discord_activity_of(const Json& page_activity);

// How the presence thread is started: spawn_named, false when no thread can
// be made. Tests replace it to see that a failed start leaves the sender slot
// empty, so the next activity retries.
using PresenceThreadStarter = bool (*)(const std::string& name, std::function<void()> body);
void set_presence_thread_starter(PresenceThreadStarter starter);

}  // namespace tarn::desktop
