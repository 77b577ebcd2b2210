/*
 * Keeps a battle's valid result reports as JSON entries and sends them to the server in one
 * request. game_result_lines checks a report's army with parse_signed_decimal and its outcome with
 * first_word_lowered, then appends to the caller's list; game_result_post wraps that list together
 * with the tick count. Nothing here locks the list, so calls that share one must not overlap.
 */
#include "lobby/game_result.hpp"

#include <charconv>
#include <string>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace tarn {
namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The first word of TEXT with its ASCII letters lowered.
std::string first_word_lowered(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && is_ascii_space(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && !is_ascii_space(text[end])) ++end;
  return ascii_lower(text.substr(start, end - start));
}

}  // namespace

std::optional<int64_t> parse_signed_decimal(std::string_view text) {
  text = trim_white_space(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The digit check also stops a second sign: "+-5" has lost its "+" here, and from_chars alone
  // would accept the remaining "-5".
  if (text.empty() || !ascii_digits(text, 1, text.size())) return std::nullopt;
  // Read the sign back in so the most negative value still fits.
  std::string digits = (negative ? "-" : "") + std::string(text);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars reports a value out of range through ec: 9223372036854775808 gives none, while the
  // same digits after a "-" still fit.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

void game_result_lines(GameResults& results, std::string_view army, std::string_view result, std::string_view name) {
  const std::optional<int64_t> number = parse_signed_decimal(army);
  if (!number || *number < 1) return;
  const std::string word = first_word_lowered(result);
  if (word != "victory" && word != "defeat" && word != "draw") return;
  for (const Json& entry : results) {
    const Json* reported = json_member(entry, "army");
    // Numbers are compared, not texts, so "2" and "+2" count as the same army.
    if (reported != nullptr && json_i64(*reported) == number) return;  // the first report of an army stands
  }
  // The size is read before the entry is added, so seq runs 1, 2, 3 and a rejected report leaves
  // no gap.
  results.push_back(Json{{"army", *number},
                         {"result", word},
                         {"seq", results.size() + 1},
                         {"name", std::string(name)}});
}

ApiAnswer game_result_post(const ApiAgent& agent, std::string_view token, std::string_view game_id,
                              const GameResults& results, uint32_t beats, const StopFlag& stop,
                              std::chrono::milliseconds stop_grace) {
  const Json body = {{"results", results}, {"beats", beats}};
  ApiRequest request = api_prepare(agent, "POST", "/api/v1/games/" + url_encode(game_id) + "/result", token);
  request.header("Content-Type", "application/json").stop_on(stop, stop_grace);
  return api_answer_of(request.send(dump_compact(body)));
}

}  // namespace tarn
