// Writes the game's replay files (".VLDMReplay") in memory for tests: the
// header's texts, Lua sections from a value tree, sources, cheats, armies with
// padding before their end mark, the seed and the body's records. Every part
// can be made wrong on purpose so a test can show one fault exactly: a text
// without its NUL (a cut inside it, or LuaValue::unended), another game text, a bad Lua tag, nesting of any depth,
// duplicate or nil/number/boolean/table keys, a section length that lies, a
// record passing the end, and a cut at any byte (bytes().substr(0, n)).
//
//   ReplayWriter replay;
//   replay.armies.push_back({LuaValue::table({{"PlayerName", "Ann"}, {"Team", 2.0f}})});
//   replay.body = {ReplayRecord::tick(600), ReplayRecord::other(5, "xy")};
//   std::string bytes = replay.bytes();
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::testing {

struct LuaPair;

// One Lua value as the game writes it: a tag byte and its payload. Tables keep
// their pairs in the order given, so any key of any kind, repeated or not,
// can be written.
struct LuaValue {
  enum class Kind { Number, String, Nil, Boolean, Table, Raw, UnendedString };
  Kind kind = Kind::Nil;
  float number = 0;
  std::string text;
  bool flag = false;
  std::string raw_bytes;  // Raw: written as they are, where a value should stand
  bool table_end = true;  // Table: false leaves out its end mark
  std::vector<LuaPair> pairs;

  // Whatever makes a value is defined after LuaPair: the pairs' vector needs
  // the pair's type complete (clang instantiates its members where they are used).
  LuaValue();
  LuaValue(float n);        // NOLINT
  LuaValue(const char* s);  // NOLINT
  LuaValue(std::string s);  // NOLINT
  LuaValue(bool b);         // NOLINT

  static LuaValue nil();
  static LuaValue table(std::initializer_list<LuaPair> pairs);
  static LuaValue raw(std::string bytes);
  static LuaValue raw_tag(uint8_t tag);
  // A string whose NUL is missing: it runs to the end of its section.
  static LuaValue unended(std::string s);
  // DEPTH tables inside one another (the outermost at the section's top);
  // the innermost holds INNER_ENTRY when given (its default is given below).
  static LuaValue nested(int depth, std::optional<std::pair<LuaValue, LuaValue>> inner_entry);

  void append_to(std::string& out) const;
  std::string bytes() const {
    std::string out;
    append_to(out);
    return out;
  }
};

struct LuaPair {
  LuaValue key;
  LuaValue value;
};

inline LuaValue::LuaValue() = default;
inline LuaValue::LuaValue(float n) : kind(Kind::Number), number(n) {}
inline LuaValue::LuaValue(const char* s) : kind(Kind::String), text(s) {}
inline LuaValue::LuaValue(std::string s) : kind(Kind::String), text(std::move(s)) {}
inline LuaValue::LuaValue(bool b) : kind(Kind::Boolean), flag(b) {}

inline LuaValue LuaValue::nil() { return LuaValue(); }

inline LuaValue LuaValue::raw(std::string bytes) {
  LuaValue v;
  v.kind = Kind::Raw;
  v.raw_bytes = std::move(bytes);
  return v;
}

inline LuaValue LuaValue::raw_tag(uint8_t tag) { return raw(std::string(1, static_cast<char>(tag))); }

inline LuaValue LuaValue::unended(std::string s) {
  LuaValue v;
  v.kind = Kind::UnendedString;
  v.text = std::move(s);
  return v;
}

inline LuaValue LuaValue::table(std::initializer_list<LuaPair> list) {
  LuaValue v;
  v.kind = Kind::Table;
  v.pairs.assign(list.begin(), list.end());
  return v;
}

inline LuaValue LuaValue::nested(int depth, std::optional<std::pair<LuaValue, LuaValue>> inner_entry = std::nullopt) {
  LuaValue inner = LuaValue::table({});
  if (inner_entry) inner.pairs.push_back({inner_entry->first, inner_entry->second});
  for (int i = 1; i < depth; ++i) {
    LuaValue outer = LuaValue::table({});
    outer.pairs.push_back({"t", std::move(inner)});
    inner = std::move(outer);
  }
  return inner;
}

inline void put_u16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

inline void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void put_text(std::string& out, std::string_view text) {
  out += text;
  out += '\0';
}

inline void LuaValue::append_to(std::string& out) const {
  switch (kind) {
    case Kind::Number: {
      out += '\0';
      uint32_t bits;
      std::memcpy(&bits, &number, sizeof bits);
      put_u32(out, bits);
      break;
    }
    case Kind::String:
      out += '\1';
      put_text(out, text);
      break;
    case Kind::UnendedString:
      out += '\1';
      out += text;
      break;
    case Kind::Nil:
      out += '\2';
      break;
    case Kind::Boolean:
      out += '\3';
      out += static_cast<char>(flag ? 1 : 0);
      break;
    case Kind::Table:
      out += '\4';
      for (const LuaPair& pair : pairs) {
        pair.key.append_to(out);
        pair.value.append_to(out);
      }
      if (table_end) out += '\5';
      break;
    case Kind::Raw:
      out += raw_bytes;
      break;
  }
}

// One Lua section: its value, and a length that may lie.
struct LuaSection {
  LuaValue value = LuaValue::table({});
  std::optional<uint32_t> declared_length;  // written in place of the true length
  std::string trailing;                     // bytes after the value inside the section

  void append_to(std::string& out) const {
    std::string bytes = value.bytes() + trailing;
    put_u32(out, declared_length.value_or(static_cast<uint32_t>(bytes.size())));
    out += bytes;
  }
};

struct ReplaySource {
  std::string name;
  uint32_t value = 0;
};

struct ReplayArmy {
  ReplayArmy(LuaValue value, std::string padding_bytes = {}, bool with_end_mark = true)
      : padding(std::move(padding_bytes)), end_mark(with_end_mark) {
    table.value = std::move(value);
  }

  LuaSection table;
  std::string padding;  // bytes before the end mark (0xFF must not be among them)
  bool end_mark = true;
};

// One body record: type, 16-bit length and content.
struct ReplayRecord {
  uint8_t type = 0;
  std::string content;                  // the bytes after the 3 head bytes
  std::optional<uint16_t> length;       // written in place of 3 + content's size

  // A type-0 record of length 7 carrying TICKS.
  static ReplayRecord tick(uint32_t ticks) {
    ReplayRecord r;
    put_u32(r.content, ticks);
    return r;
  }
  static ReplayRecord other(uint8_t type, std::string content) { return {type, std::move(content), std::nullopt}; }

  void append_to(std::string& out) const {
    out += static_cast<char>(type);
    put_u16(out, length.value_or(static_cast<uint16_t>(3 + content.size())));
    out += content;
  }
};

class ReplayWriter {
 public:
  std::string game_text = "Velmora: Durnmarch";
  std::string second_text = "recorder";
  std::string version = "1.5.3599";
  std::string map_path = "/maps/SCMP_009/SCMP_009_scenario.lua";
  std::optional<std::string> version_line;  // written in place of version CR LF map path
  std::string fourth_text = "";
  LuaSection mods;
  LuaSection scenario;
  std::vector<ReplaySource> sources;
  bool cheats = false;
  std::vector<ReplayArmy> armies;
  uint32_t seed = 12345;
  std::vector<ReplayRecord> body;

  // One field of the header as written: where it starts and ends, and
  // whether it is a NUL-ended text (a cut inside one leaves it without its NUL).
  struct Field {
    size_t start = 0;
    size_t end = 0;
    bool text = false;
  };

  // The header's bytes; FIELDS, when given, receives its fields in order.
  std::string header_bytes(std::vector<Field>* fields = nullptr) const {
    std::string out;
    auto field = [&](bool text, auto&& write) {
      size_t start = out.size();
      write();
      if (fields != nullptr) fields->push_back({start, out.size(), text});
    };
    field(true, [&] { put_text(out, game_text); });
    field(true, [&] { put_text(out, second_text); });
    field(true, [&] { put_text(out, version_line.value_or(version + "\r\n" + map_path)); });
    field(true, [&] { put_text(out, fourth_text); });
    field(false, [&] { mods.append_to(out); });
    field(false, [&] { scenario.append_to(out); });
    field(false, [&] { out += static_cast<char>(sources.size()); });
    for (const ReplaySource& source : sources) {
      field(true, [&] { put_text(out, source.name); });
      field(false, [&] { put_u32(out, source.value); });
    }
    field(false, [&] { out += static_cast<char>(cheats ? 1 : 0); });
    field(false, [&] { out += static_cast<char>(armies.size()); });
    for (const ReplayArmy& army : armies) {
      field(false, [&] { army.table.append_to(out); });
      field(false, [&] {
        out += army.padding;
        if (army.end_mark) out += '\xFF';
      });
    }
    field(false, [&] { put_u32(out, seed); });
    return out;
  }

  std::string bytes() const {
    std::string out = header_bytes();
    for (const ReplayRecord& record : body) record.append_to(out);
    return out;
  }
};

// An army's option table as the game writes it.
inline LuaValue army_table(std::string name, float faction, float team, float spot, float color, bool human,
                           std::string ai = "") {
  LuaValue table = LuaValue::table({{"PlayerName", std::move(name)},
                                    {"Faction", faction},
                                    {"Team", team},
                                    {"StartSpot", spot},
                                    {"PlayerColor", color},
                                    {"ArmyColor", color},
                                    {"Human", human}});
  if (!ai.empty()) table.pairs.push_back({"AIPersonality", std::move(ai)});
  return table;
}

}  // namespace tarn::testing
