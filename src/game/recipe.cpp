#include "game/recipe.hpp"

namespace tarn {
namespace {

// What is left of the caps of one expansion. Nested "each" items multiply
// their lists' lengths, so a small recipe could otherwise grow without end.
struct Budget {
  size_t args = kMaxLaunchArgs;
  size_t bytes = kMaxLaunchArgBytes;
  size_t steps = kMaxRecipeSteps;
};

bool expand(const Json& recipe, const LaunchContext& context, std::vector<std::string>& out, std::string& error,
            Budget& budget);

// Runs a chosen branch, member or "args" value, which must itself be a recipe.
bool run_member(const Json& object, std::string_view name, const LaunchContext& context,
                std::vector<std::string>& out, std::string& error, Budget& budget) {
  const Json* member = json_member(object, name);
  if (member == nullptr) return true;
  return expand(*member, context, out, error, budget);
}

bool string_member(const Json& object, std::string_view name, std::string& value) {
  std::optional<std::string> text = json_text(object, name);
  if (!text) return false;
  value = std::move(*text);
  return true;
}

bool run_object(const Json& item, const LaunchContext& context, std::vector<std::string>& out,
                std::string& error, bool& recognised, Budget& budget) {
  recognised = true;
  std::string name;
  if (string_member(item, "if", name)) {
    return run_member(item, context.has_flag(name) ? "then" : "else", context, out, error, budget);
  }
  if (string_member(item, "pick", name)) {
    const std::string* value = context.var(name);
    std::string chosen = value != nullptr ? *value : std::string();
    // A variable whose value is "pick" would otherwise choose the variable's own name.
    if (chosen != "pick" && json_member(item, chosen) != nullptr) return run_member(item, chosen, context, out, error, budget);
    return run_member(item, "else", context, out, error, budget);
  }
  if (string_member(item, "each", name)) {
    const Json* args = json_member(item, "args");
    if (args == nullptr) {
      error = "an \"each\" without \"args\"";
      return false;
    }
    const std::vector<LaunchRecord>* records = context.list(name);
    if (records == nullptr) return true;
    for (const LaunchRecord& record : *records) {
      if (budget.steps == 0) {
        error = std::string(kRecipeTooLarge);
        return false;
      }
      --budget.steps;
      // Each record works on its own copy, so its fields never leak past it.
      LaunchContext copy = context;
      for (const auto& [field, value] : record) copy.set_var(field, value);
      if (!expand(*args, copy, out, error, budget)) return false;
    }
    return true;
  }
  recognised = false;
  return false;
}

bool over_budget(std::string& error) {
  error = std::string(kRecipeTooLarge);
  return false;
}

bool expand(const Json& recipe, const LaunchContext& context, std::vector<std::string>& out, std::string& error,
            Budget& budget) {
  if (!recipe.is_array()) {
    error = "args must be a list";
    return false;
  }
  for (const Json& item : recipe) {
    if (budget.steps == 0) return over_budget(error);
    --budget.steps;
    if (item.is_string()) {
      std::optional<std::string> text = expand_placeholders(item.get_ref<const std::string&>(), context, error);
      if (!text) return false;
      if (budget.args == 0 || text->size() > budget.bytes) return over_budget(error);
      --budget.args;
      budget.bytes -= text->size();
      out.push_back(std::move(*text));
      continue;
    }
    if (item.is_object() && !item.empty()) {
      bool recognised = false;
      bool ok = run_object(item, context, out, error, recognised, budget);
      if (recognised) {
        if (!ok) return false;
        continue;
      }
    }
    error = "an item the launcher does not know: " + dump_compact(item);
    return false;
  }
  return true;
}

}  // namespace

bool expand_launch_args(const Json& recipe, const LaunchContext& context, std::vector<std::string>& out,
                        std::string& error) {
  Budget budget;
  return expand(recipe, context, out, error, budget);
}

}  // namespace tarn
