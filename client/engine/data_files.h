// The client's JSON files in its working directory: item prices, the spell library and the
// local settings, plus the merchants' sell-price rule.
#pragma once

#include <filesystem>

#include "protocol/wire_value.h"

namespace tharvik::client {

class GameClient;

void load_item_prices(GameClient& c, const std::filesystem::path& file = "items.json");
// Empties both price tables and fills them from an items library of the server.
void rebuild_item_prices(GameClient& c, const WireValue& items_lib);
void load_spells_lib(GameClient& c, const std::filesystem::path& file = "spells.json");
void load_local_settings(GameClient& c, const std::filesystem::path& file = "settings.json");
void save_local_settings(const GameClient& c, const std::filesystem::path& file = "settings.json");
// The settings window's audio switches: flip the flag, apply it at once (music off: volume 0,
// on: the normal volume; sounds off: the creature layer stops), then save the file.
void toggle_music_setting(GameClient& c, const std::filesystem::path& file = "settings.json");
void toggle_sound_setting(GameClient& c, const std::filesystem::path& file = "settings.json");
std::int64_t calculate_sell_price(const GameClient& c, const WireValue& item);

// A spell record by exact name, then ignoring letter case; null when absent.
const WireValue* find_spell(const GameClient& c, std::string_view name);

}  // namespace tharvik::client
