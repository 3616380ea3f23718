/*
 * Reads the client's JSON files into wire values and price tables, writes the local settings back
 * and works out what a merchant pays. Parsed documents pass through to_wire, so file templates and
 * those sent by the server share add_prices. The loaders and the saver catch their exceptions and
 * carry on, so a bad file costs its data but not the session. Audio flags live in the audio
 * manager when there is one and in the client otherwise, and loading, saving and toggling all
 * follow that split.
 */
#include "client/engine/data_files.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "client/engine/game_client.h"
#include "client/engine/log.h"
#include "protocol/records.h"
#include "protocol/utf8.h"

namespace tharvik::client {

using json = nlohmann::ordered_json;

namespace {

// The wire decoder's nesting bound: a deeper file is refused as unreadable rather than
// running the client out of stack.
constexpr int MAX_JSON_DEPTH = 64;

WireValue to_wire(const json& j, int depth = 0) {
  // The outermost container has depth 0, so 64 nested levels pass and the 65th throws. Plain
  // values are not counted.
  if (j.is_structured() && depth >= MAX_JSON_DEPTH) throw std::runtime_error("JSON nested too deeply");
  switch (j.type()) {
    case json::value_t::null: return WireValue();
    case json::value_t::boolean: return WireValue(j.get<bool>());
    case json::value_t::number_integer: return WireValue(j.get<std::int64_t>());
    // The parser stores whole numbers without a minus sign as unsigned, so ordinary prices arrive
    // here.
    case json::value_t::number_unsigned: return WireValue(j.get<std::uint64_t>());
    case json::value_t::number_float: return WireValue(j.get<double>());
    case json::value_t::string: return WireValue(j.get<std::string>());
    case json::value_t::array: {
      WireList l;
      l.reserve(j.size());
      for (const json& e : j) l.push_back(to_wire(e, depth + 1));
      return WireValue(std::move(l));
    }
    case json::value_t::object: {
      WireMap m;
      m.reserve(j.size());
      for (auto it = j.begin(); it != j.end(); ++it) m.set(it.key(), to_wire(it.value(), depth + 1));
      return WireValue(std::move(m));
    }
    default: return WireValue();
  }
}

std::optional<json> read_json(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened gives an empty result, while bad content throws, so a caller can
  // tell the two apart.
  if (!in) return std::nullopt;
  return json::parse(in);  // throws on bad JSON; callers report it
}

// Prices are whole gold; a fractional price in a file is cut toward zero.
std::optional<std::int64_t> price_of(const WireValue& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.as_double();
  // The bound lies just under the largest 64-bit integer, about 9.22e18, so the conversion below
  // cannot overflow. NaN and infinities are refused as well.
  if (!std::isfinite(d) || std::abs(d) > 9.0e18) return std::nullopt;
  return v.as_int();
}

// Prices are filed under the item's name, with the template's key as fallback, since
// calculate_sell_price looks them up by name. Of two templates with one name the later wins; a
// missing or unusable price leaves the table as it was.
void add_prices(GameClient& c, std::string_view key, const WireValue& tmpl) {
  const std::string name = get_str(tmpl, "name", key);
  if (const WireValue* p = tmpl.find("price")) {
    if (auto v = price_of(*p)) c.CLIENT_ITEM_PRICES[name] = *v;
  }
  if (const WireValue* p = tmpl.find("price_orbcoins")) {
    if (auto v = price_of(*p)) c.CLIENT_PREMIUM_PRICES[name] = *v;
  }
}

}  // namespace

void load_item_prices(GameClient& c, const std::filesystem::path& file) {
  try {
    std::optional<json> doc = read_json(file);
    if (!doc || !doc->is_object()) throw std::runtime_error("items.json is not an object");
    for (auto it = doc->begin(); it != doc->end(); ++it) {
      // Ends the whole load, but prices added from earlier templates stay in the tables.
      if (!it.value().is_object()) throw std::runtime_error("item template is not an object");
      add_prices(c, it.key(), to_wire(it.value()));
    }
  } catch (const std::exception&) {
    print_line("[CLIENT] Aviso: Não foi possível ler items.json para preços.");
  }
}

// Clears first, so an item known only from the local file loses its price. Entries that are not
// maps are skipped here, where the file loader gives up. `items_lib` itself must be a map.
void rebuild_item_prices(GameClient& c, const WireValue& items_lib) {
  c.CLIENT_ITEM_PRICES.clear();
  c.CLIENT_PREMIUM_PRICES.clear();
  for (const auto& entry : items_lib.as_map()) {
    if (entry.value.is_map()) add_prices(c, entry.key, entry.value);
  }
}

void load_spells_lib(GameClient& c, const std::filesystem::path& file) {
  // Set before reading, so that find_spell has a map to walk even when the file is missing or
  // broken.
  c.SPELLS_LIB = WireValue::map();
  try {
    std::optional<json> doc = read_json(file);
    if (doc && doc->is_object()) c.SPELLS_LIB = to_wire(*doc);
  } catch (const std::exception&) {
    // No spell data: the hotbar and the spell book simply find nothing.
  }
}

// The result points into SPELLS_LIB and must not be kept across a reload. When several names fold
// alike, the first in map order is returned.
const WireValue* find_spell(const GameClient& c, std::string_view name) {
  if (const WireValue* exact = c.SPELLS_LIB.find(name)) return exact;
  // Names are Portuguese: "cura ácida" must find "Cura Ácida", so fold beyond ASCII.
  const std::string wanted = utf8::fold_case(name);
  for (const auto& entry : c.SPELLS_LIB.as_map()) {
    if (utf8::fold_case(entry.key) == wanted) return &entry.value;
  }
  return nullptr;
}

void load_local_settings(GameClient& c, const std::filesystem::path& file) {
  std::error_code ec;
  // A missing file is no error: nothing is printed and the current values stand.
  if (!std::filesystem::exists(file, ec)) return;
  try {
    std::optional<json> doc = read_json(file);
    if (!doc) throw std::runtime_error("não foi possível abrir o arquivo");
    if (!doc->is_object()) throw std::runtime_error("o conteúdo não é um objeto");
    // A flag that is not a boolean (a hand-edited 0 or "sim") takes its default; the others
    // are still read.
    auto flag = [&](const char* key, bool fallback) {
      auto it = doc->find(key);
      if (it == doc->end()) return fallback;
      if (it->is_boolean()) return it->get<bool>();
      print_line(std::string("[CLIENT] Erro ao carregar settings.json: ") + key + " não é true nem false");
      return fallback;
    };
    c.show_chat_window = flag("show_chat_window", true);
    c.show_minimap = flag("show_minimap", true);
    c.show_curved_hp = flag("show_curved_hp", false);
    c.show_curved_mana = flag("show_curved_mana", false);
    c.show_curved_stamina = flag("show_curved_stamina", false);
    // Held in locals, because where they go depends on whether an audio manager exists.
    const bool music = flag("music_enabled", true);
    const bool sound = flag("sound_enabled", true);
    if (AudioControl* a = c.audio()) {
      a->set_music_enabled(music);
      a->set_sound_enabled(sound);
      a->set_music_volume(music ? a->normal_volume() : 0.0);
    } else {
      c.music_enabled = music;
      c.sound_enabled = sound;
    }
  } catch (const std::exception& e) {
    print_line(std::string("[CLIENT] Erro ao carregar settings.json: ") + e.what());
  }
}

void save_local_settings(const GameClient& c, const std::filesystem::path& file) {
  try {
    const AudioControl* a = c.audio();
    json doc;
    doc["show_chat_window"] = c.show_chat_window;
    doc["show_minimap"] = c.show_minimap;
    doc["show_curved_hp"] = c.show_curved_hp;
    doc["show_curved_mana"] = c.show_curved_mana;
    doc["show_curved_stamina"] = c.show_curved_stamina;
    // Read from wherever the toggles write, so the file holds the flags in force.
    doc["music_enabled"] = a ? a->music_enabled() : c.music_enabled;
    doc["sound_enabled"] = a ? a->sound_enabled() : c.sound_enabled;
    // Written beside the file and renamed over it, so a failure never leaves half a file.
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    {
      // The inner block closes the stream before the rename below.
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      if (!out) throw std::runtime_error("não foi possível criar " + tmp.string());
      out << doc.dump(4);
      // Pushes buffered text out, so that a full disk shows in the check below, before the old
      // file is replaced.
      out.flush();
      if (!out) throw std::runtime_error("falha ao escrever " + tmp.string());
    }
    std::filesystem::rename(tmp, file);
  } catch (const std::exception& e) {
    print_line(std::string("[CLIENT] Erro ao salvar settings.json: ") + e.what());
  }
}

void toggle_music_setting(GameClient& c, const std::filesystem::path& file) {
  if (AudioControl* a = c.audio()) {
    // Flag and volume change together; the volume alone would leave the old flag to be saved.
    const bool on = !a->music_enabled();
    a->set_music_enabled(on);
    a->set_music_volume(on ? a->normal_volume() : 0.0);
  } else {
    c.music_enabled = !c.music_enabled;
  }
  // Saved last, since saving reads the flipped flag back.
  save_local_settings(c, file);
}

void toggle_sound_setting(GameClient& c, const std::filesystem::path& file) {
  if (AudioControl* a = c.audio())
    a->set_sound_enabled(!a->sound_enabled());
  else
    c.sound_enabled = !c.sound_enabled;
  save_local_settings(c, file);
}

// Half the base price, reduced in proportion to wear. An item without a positive max_durability is
// never counted as worn.
std::int64_t calculate_sell_price(const GameClient& c, const WireValue& item) {
  const std::string name = get_str(item, "name");
  std::int64_t base = 0;
  if (auto it = c.CLIENT_ITEM_PRICES.find(name); it != c.CLIENT_ITEM_PRICES.end()) base = it->second;
  // A name missing from the table and a listed price of 0 both fall back on the item's own price
  // field.
  if (base == 0) base = get_int(item, "price", 0);
  if (base <= 0) return 0;
  std::int64_t sell = base / 2;  // rounded down
  const double max_dur = get_num(item, "max_durability", 0.0);
  const double dur = get_num(item, "durability", 0.0);
  if (max_dur > 0.0 && dur < max_dur) {
    // Worn: sell × durability ÷ max_durability, multiplied before dividing and in whole numbers
    // where the durabilities are whole (29 × 50 ÷ 50 is 29, where 29 × (50 ÷ 50) in floating
    // point may give 28.999...).
    if (dur <= 0.0) return 0;
    // Below about 9.007e15 a double holds whole numbers exactly, so the casts lose nothing.
    auto whole = [](double v) { return v == std::trunc(v) && std::abs(v) < 9.0e15; };
    if (whole(dur) && whole(max_dur)) {
      // The product can exceed 64 bits, hence the wider type. With a base of 100 and durability 30
      // of 40, 50 × 30 ÷ 40 gives 37.
      const __int128 part = static_cast<__int128>(sell) * static_cast<std::int64_t>(dur);
      sell = static_cast<std::int64_t>(part / static_cast<std::int64_t>(max_dur));
    } else {
      sell = static_cast<std::int64_t>(std::trunc(static_cast<double>(sell) * dur / max_dur));
    }
  }
  return std::max<std::int64_t>(0, sell);
}

}  // namespace tharvik::client
