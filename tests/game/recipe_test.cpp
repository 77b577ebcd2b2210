#include "game/recipe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn {
namespace {

using Args = std::vector<std::string>;

const char* kSkirmishRecipe = R"([
  "/map",
  "{map_scenario}",
  {"if": "windowed", "then": ["/windowed", "{width}", "{height}"]},
  {"pick": "teams_layout", "ffa": ["/teams", "none"], "else": ["/teams", "{teams_layout}"]},
  {"each": "ai_slots", "args": ["/ai", "{index}:{ai}"]}
])";

LaunchContext skirmish_context() {
  LaunchContext context;
  context.set_var("map_scenario", "/maps/Arena/Arena_scenario.lua");
  context.set_var("width", "1280");
  context.set_var("height", "720");
  context.set_var("teams_layout", "odd-even");
  context.set_flag("windowed");
  context.lists["ai_slots"] = {{{"index", "2"}, {"ai", "kestrune"}}, {{"index", "3"}, {"ai", "easy"}}};
  return context;
}

Args run(const std::string& recipe, const LaunchContext& context) {
  Args out;
  std::string error;
  EXPECT_TRUE(expand_launch_args(Json::parse(recipe), context, out, error)) << recipe << ": " << error;
  return out;
}

TEST(Recipe, SkirmishExample) {
  EXPECT_EQ(run(kSkirmishRecipe, skirmish_context()),
            (Args{"/map", "/maps/Arena/Arena_scenario.lua", "/windowed", "1280", "720", "/teams", "odd-even", "/ai",
                  "2:kestrune", "/ai", "3:easy"}));

  LaunchContext fullscreen = skirmish_context();
  fullscreen.flags = {"fullscreen"};
  fullscreen.set_var("teams_layout", "ffa");
  EXPECT_EQ(run(kSkirmishRecipe, fullscreen),
            (Args{"/map", "/maps/Arena/Arena_scenario.lua", "/teams", "none", "/ai", "2:kestrune", "/ai", "3:easy"}));
}

TEST(Recipe, ItemsAndTheirChoices) {
  LaunchContext context;
  context.set_flag("on");
  context.set_var("mode", "fast");
  context.set_var("self", "pick");
  context.lists["empty"] = {};
  struct Case {
    std::string recipe;
    Args want;
  };
  const std::vector<Case> cases = {
      {"[]", {}},
      {R"(["", "a"])", {"", "a"}},
      {R"([{"if": "on"}])", {}},
      {R"([{"if": "off", "then": ["t"]}])", {}},
      {R"([{"if": "on", "then": ["t"], "else": ["e"]}, {"if": "On", "then": ["t"], "else": ["e"]}])", {"t", "e"}},
      {R"([{"if": "off", "then": "not a list", "else": ["e"]}])", {"e"}},
      {R"([{"pick": "mode", "fast": ["f"], "else": ["e"]}])", {"f"}},
      {R"([{"pick": "mode", "slow": ["s"], "else": ["e"]}])", {"e"}},
      {R"([{"pick": "mode", "slow": ["s"]}])", {}},
      {R"([{"pick": "unset", "": ["blank"], "else": ["e"]}])", {"blank"}},
      {R"([{"pick": "unset", "else": ["e"]}])", {"e"}},
      {R"([{"pick": "self", "else": ["e"]}])", {"e"}},
      {R"([{"if": 5, "pick": "mode", "fast": ["f"]}])", {"f"}},
      {R"([{"if": "on", "pick": "mode", "then": ["if wins"], "fast": ["f"]}])", {"if wins"}},
      {R"([{"pick": 1, "each": "empty", "args": "never read"}])", {}},
      {R"([{"each": "missing", "args": 7}])", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.recipe, context), c.want) << c.recipe;
}

TEST(Recipe, FailuresAndWhatWasAppendedBefore) {
  LaunchContext context;
  context.set_flag("on");
  context.lists["one"] = {{{"x", "1"}}};
  struct Case {
    std::string recipe;
    std::string error;
    Args appended;
  };
  const std::vector<Case> cases = {
      {R"({"args": []})", "args must be a list", {}},
      {R"("text")", "args must be a list", {}},
      {R"(["a", {"if": "on", "then": "b"}])", "args must be a list", {"a"}},
      {R"([{"each": "one", "args": {"if": "on"}}])", "args must be a list", {}},
      {R"([{"each": "missing"}])", "an \"each\" without \"args\"", {}},
      {R"(["a", 5, "b"])", "an item the launcher does not know: 5", {"a"}},
      {R"([null])", "an item the launcher does not know: null", {}},
      {R"([true])", "an item the launcher does not know: true", {}},
      {R"([["a"]])", "an item the launcher does not know: [\"a\"]", {}},
      {R"([{}])", "an item the launcher does not know: {}", {}},
      {R"([{"if": 5}])", "an item the launcher does not know: {\"if\":5}", {}},
      {R"([{"then": ["a"], "if": null}])", "an item the launcher does not know: {\"if\":null,\"then\":[\"a\"]}", {}},
      {R"(["ok", {"each": "one", "args": ["{x}", "{y}"]}, "never"])", "nothing for {y} in \"{y}\"", {"ok", "1"}},
  };
  for (const Case& c : cases) {
    Args out;
    std::string error;
    EXPECT_FALSE(expand_launch_args(Json::parse(c.recipe), context, out, error)) << c.recipe;
    EXPECT_EQ(error, c.error) << c.recipe;
    EXPECT_EQ(out, c.appended) << c.recipe;
  }
}

TEST(Recipe, RecordFieldsStayInsideTheirRepetition) {
  LaunchContext context;
  context.set_var("name", "outer");
  context.lists["mods"] = {{{"name", "Alpha"}, {"uid", "a-1"}}, {{"name", "Beta"}, {"uid", "b-2"}}};
  context.lists["teams"] = {{{"team", "1"}, {"name", "T1"}}};
  EXPECT_EQ(run(R"([{"each": "mods", "args": ["{name}={uid}"]}, "{name}"])", context),
            (Args{"Alpha=a-1", "Beta=b-2", "outer"}));

  // Nested repetitions see both records; the inner record wins on equal names.
  EXPECT_EQ(run(R"([{"each": "teams", "args": [{"each": "mods", "args": ["{team}:{name}"]}, "{name}"]}])", context),
            (Args{"1:Alpha", "1:Beta", "T1"}));

  // Without an outer value the field is gone again after the repetition.
  LaunchContext bare;
  bare.lists = context.lists;
  Args out;
  std::string error;
  EXPECT_FALSE(expand_launch_args(Json::parse(R"([{"each": "mods", "args": ["{uid}"]}, "{uid}"])"), bare, out, error));
  EXPECT_EQ(error, "nothing for {uid} in \"{uid}\"");
  EXPECT_EQ(out, (Args{"a-1", "b-2"}));
}

// Nested "each" items DEPTH deep over a two-record list, with INNER at the bottom.
Json nested_each(int depth, Json inner) {
  Json recipe = std::move(inner);
  for (int i = 0; i < depth; ++i) recipe = Json::array({Json{{"each", "two"}, {"args", std::move(recipe)}}});
  return recipe;
}

TEST(Recipe, ExpansionIsCapped) {
  LaunchContext context;
  context.lists["two"] = {{{"x", "a"}}, {{"x", "b"}}};
  LaunchContext wide;  // a large value makes every copy of the context slow: kept out of the repetitions
  wide.set_var("big", std::string(300 * 1024, 'x'));
  struct Case {
    const char* name;
    Json recipe;
    const LaunchContext& in;
    bool expands;
  } cases[] = {
      {"4096 arguments", nested_each(12, Json::array({"{x}"})), context, true},
      {"4097 arguments", Json::array({nested_each(12, Json::array({"{x}"}))[0], "one more"}), context, false},
      {"arguments doubled 18 times", nested_each(18, Json::array({"{x}"})), context, false},
      {"repetitions that add nothing", nested_each(18, Json::array()), context, false},
      {"three texts of 300 KiB", Json::array({"{big}", "{big}", "{big}"}), wide, true},
      {"four texts of 300 KiB", Json::array({"{big}", "{big}", "{big}", "{big}"}), wide, false},
  };
  for (const auto& c : cases) {
    Args out;
    std::string error;
    EXPECT_EQ(expand_launch_args(c.recipe, c.in, out, error), c.expands) << c.name;
    if (!c.expands) {
      EXPECT_EQ(error, kRecipeTooLarge) << c.name;
    }
    EXPECT_LE(out.size(), kMaxLaunchArgs) << c.name;
  }
}

}  // namespace
}  // namespace tarn
