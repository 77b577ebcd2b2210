#include "base/config.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include "base/command.hpp"
#include "base/files.hpp"
#include "base/root_work.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/env.hpp"

namespace tarn {
namespace fs = std::filesystem;

namespace {

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

Json member_or_null(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  return value == nullptr ? Json(nullptr) : *value;
}

}  // namespace

Result<fs::path> project_folder(const App& app) {
  if (!app.project) return Result<fs::path>::failure(std::string(kNoProjectLong));
  return *app.project;
}

fs::path project_folder_or_reject(const App& app) {
  auto project = project_folder(app);
  if (!project) throw CallRejected(project.error());
  return *project;
}

fs::path launcher_folder(const fs::path& project) { return project / "launcher"; }
fs::path online_config_path(const fs::path& project) { return launcher_folder(project) / "online.json"; }
fs::path account_path(const fs::path& project) { return launcher_folder(project) / "account.json"; }
fs::path settings_path(const fs::path& project) { return launcher_folder(project) / "settings.json"; }

namespace {

// A configuration file's document: none when the file is missing, empty or
// blank (an empty or blank file, a fresh one an editor left or a cut-off
// save, holds nothing that a write over it could lose); the reason when it
// holds bytes that are no document.
Result<std::optional<Json>> load_config_file(const fs::path& file) {
  using Loaded = Result<std::optional<Json>>;
  // Settings are instructions: root working for itself takes them only from root.
  if (Status checked = check_roots_own_path(file); !checked) return Loaded::failure(checked.error());
  auto text = read_file_present(file, read_cap::kConfig);
  if (!text) return Loaded::failure(text.error());
  if (!text->has_value()) return std::optional<Json>();
  if (!is_valid_utf8(**text)) return Loaded::failure("it is not valid UTF-8");
  if ((*text)->find_first_not_of(" \t\r\n") == std::string::npos) return std::optional<Json>();
  // A byte-order mark is not JSON: such a file holds no document.
  std::string reason;
  auto document = parse_json(**text, reason, JsonParseOptions{.refuse_bom = true});
  // The library's own words name its exception, not anything a player can mend.
  if (!document) return Loaded::failure(reason.starts_with("[json.") ? "it is not valid JSON" : reason);
  return std::optional<Json>(std::move(*document));
}

// What a document that is not an object holds, in a player's words.
std::string held_instead_of_settings(const Json& document) {
  std::string held = document.is_array()     ? "a list"
                     : document.is_string()  ? "a text"
                     : document.is_number()  ? "a number"
                     : document.is_boolean() ? document.dump()
                                             : "null";
  return "it holds " + held + ", not an object of settings";
}

}  // namespace

Result<Json> load_config_document(const fs::path& file) {
  auto loaded = load_config_file(file);
  if (!loaded) return Result<Json>::failure(loaded.error());
  std::optional<Json> document = std::move(loaded).value();
  return document ? std::move(*document) : Json(nullptr);
}

Json read_config_document(const fs::path& file) {
  auto document = load_config_document(file);
  return document ? std::move(document).value() : Json(nullptr);
}

Json read_online_document(const fs::path& project) { return read_config_document(online_config_path(project)); }

std::string config_value(const Json& document, std::string_view key, const std::string& variable) {
  auto value = platform::env_raw(variable);
  if (value && !value->empty() && is_valid_utf8(*value)) return *value;
  const Json* member = json_member(document, key);
  if (member != nullptr && member->is_string()) {
    return std::string(trim_white_space(member->get_ref<const std::string&>()));
  }
  return {};
}

OnlineConfig read_online_config(const fs::path& project) {
  Json document = read_online_document(project);
  OnlineConfig config;
  config.server = config_value(document, "server", "TARN_SERVER");
  config.pin = config_value(document, "pin", "TARN_SERVER_PIN");
  config.update_key = config_value(document, "update_key", "TARN_UPDATE_KEY");
  return config;
}

Result<OnlineConfig> configured_server(const fs::path& project) {
  OnlineConfig config = read_online_config(project);
  if (config.server.empty()) return Result<OnlineConfig>::failure(std::string(kNoServer));
  return config;
}

std::optional<Account> read_account(const fs::path& project) {
  Json document = read_config_document(account_path(project));
  auto name = json_text(document, "name");
  auto token = json_text(document, "token");
  if (!name || !token || token->empty() || !is_sendable_token(*token)) return std::nullopt;
  return Account{std::move(*name), std::move(*token)};
}

bool is_sendable_token(std::string_view token) {
  return std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < '\x7f'; });
}

Status save_account(const fs::path& project, const Json& answer) {
  Json user = member_or_null(answer, "user");
  Json stored = Json::object();
  stored["id"] = member_or_null(user, "id");
  stored["name"] = member_or_null(user, "name");
  stored["token"] = member_or_null(answer, "token");
  fs::path file = account_path(project);
  auto lock = lock_file(file);
  // The file holds the sign-in token: readable by its owner only.
  Status written = write_file_whole(file, dump_pretty(stored), kOwnerOnly);
  if (!written.ok()) return Status::failure(std::string(kAccountNotKept) + written.error());
  return Status::success();
}

Status delete_account(const fs::path& project) {
  fs::path file = account_path(project);
  auto lock = lock_file(file);
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) {
    // Removing the file changes its folder: a refusal names the folder.
    return Status::failure("The sign-in could not be forgotten: " +
                           rights_refusal_text(ec, {file.parent_path()}).value_or(prefixed_error_text(file, ec)));
  }
  return Status::success();
}

std::string settings_unreadable(const fs::path& file, std::string_view reason) {
  return path_text(file) + " can't be read (" + std::string(reason) +
         "), so it was left as it is and nothing was saved. Mend it, or move it out of the way to start "
         "with no settings, then try again.";
}

Json read_settings(const fs::path& project) {
  Json document = read_config_document(settings_path(project));
  return document.is_object() ? std::move(document) : Json::object();
}

namespace {

// The settings writers' one road: read the object, change KEY, write it all
// back. Held from the read to the rename: a second writer waits and then
// reads this writer's result, so neither loses the other's change.
Status edit_setting(const fs::path& project, std::string_view key,
                    const std::function<std::optional<std::optional<Json>>(const Json* current)>& change) {
  fs::path file = settings_path(project);
  auto lock = lock_file(file);
  if (Status checked = check_roots_own_path(file); !checked) return checked;  // said as itself, not as unreadable
  // Reading treats an unreadable file as no settings; writing over it would
  // lose every setting it holds, so the write is refused instead. A file of
  // JSON that is no object (a list, a text, null) is the player's too.
  // (A folder in its place holds no settings, and the rename over it fails.)
  auto document = load_config_file(file);
  std::error_code ec;
  if (!document && !fs::is_directory(file, ec)) {
    return Status::failure(settings_unreadable(file, document.error()));
  }
  if (document && document->has_value() && !(*document)->is_object()) {
    return Status::failure(settings_unreadable(file, held_instead_of_settings(**document)));
  }
  std::optional<Json> held = document ? std::move(document).value() : std::nullopt;
  Json settings = held ? std::move(*held) : Json::object();
  std::optional<std::optional<Json>> edit = change(json_member(settings, key));
  if (!edit) return Status::success();
  if (*edit) {
    settings[std::string(key)] = std::move(**edit);
  } else {
    settings.erase(std::string(key));
  }
  Status written = write_file_whole(file, dump_pretty(settings));
  if (!written.ok()) return Status::failure(std::string(kSettingNotSaved) + written.error());
  return Status::success();
}

}  // namespace

Status write_setting(const fs::path& project, std::string_view key, std::optional<Json> value) {
  return edit_setting(project, key, [&](const Json*) { return std::optional<std::optional<Json>>(std::in_place, std::move(value)); });
}

Status update_setting(const fs::path& project, std::string_view key,
                      const std::function<std::optional<Json>(const Json* current)>& change) {
  return edit_setting(project, key, [&](const Json* current) -> std::optional<std::optional<Json>> {
    std::optional<Json> value = change(current);
    if (!value) return std::nullopt;
    return std::optional<std::optional<Json>>(std::in_place, std::move(value));
  });
}

Json online_launch_options(const Json& config) {
  Json options = Json::object();
  options["engine"] = json_text_or_empty(config, "engine");
  options["fullscreen"] = json_bool(config, "fullscreen").value_or(false);
  options["size"] = json_text_or_empty(config, "size");
  return options;
}

}  // namespace tarn
