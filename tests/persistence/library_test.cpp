/*
 * Covers two parts that need no database server: the experience required for a level, and the
 * items library read from a JSON file. The library tests share a fixture that gives each of them a
 * temporary folder without an items.json, so a test decides itself whether the file is missing,
 * broken or too deeply nested.
 */
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "persistence/database.h"

namespace tharvik::database {
namespace {

TEST(ExperienceTable, RequirementsByTheRuleIncludingBeyondSixtyFourBits) {
  // The rows fit two formulas: 200 * (level + 1) up to level 4, and 50n^3 - 300n^2 + 850n - 600
  // from level 5. Level 5 gives 6250 - 7500 + 4250 - 600 = 2400. The results are compared as
  // decimal text because the largest exceed 64 bits.
  struct Case {
    std::int64_t level;
    const char* exp;
  } cases[] = {
      {0, "200"}, {1, "400"}, {4, "1000"}, {5, "2400"}, {10, "27900"}, {1000, "49700849400"},
      // The last level that fits a signed 64-bit integer and the first that does not.
      {569256, "9223341251502267000"}, {569257, "9223389859105132800"},
      {1000000, "49999700000849999400"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_decimal(level_exp_requirement(c.level)), c.exp) << c.level;
}

class ItemsLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test binaries running at the same time out of each other's folder.
    dir = std::filesystem::path(::testing::TempDir()) / ("items-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    path = dir / "items.json";
    std::filesystem::remove(path);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir, path;
};

TEST_F(ItemsLibrary, AMissingFileIsCreatedWithTheGoldTemplate) {
  WireValue lib = get_all_items_library(path);
  EXPECT_EQ(lib, WireValue::map({{"Gold", WireValue::map({{"name", "Gold"}, {"type", "currency"},
                                                          {"image_path", "gold.png"}})}}));
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_THAT(ss.str(), ::testing::HasSubstr("{\n    \"Gold\": {\n        \"name\": \"Gold\","));
  EXPECT_EQ(get_all_items_library(path), lib);  // read back, not rewritten
}

TEST_F(ItemsLibrary, ABrokenFileIsAnErrorAndIsKept) {
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // library reads it.
  std::ofstream(path) << "{\"Espada\": {";
  EXPECT_THROW(get_all_items_library(path), std::runtime_error);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\"Espada\": {");
}

TEST_F(ItemsLibrary, TextNestedTooDeeplyIsRefusedLikeBrokenText) {
  // The brackets balance, so depth is the only reason to refuse this text; the eight levels below
  // still parse.
  const std::string deep = "{\"Espada\": " + std::string(30000, '[') + std::string(30000, ']') + "}";
  EXPECT_EQ(parse_json_text(deep), std::nullopt);
  EXPECT_EQ(parse_json_text(R"({"a": [[[[[[[[1]]]]]]]]})"),
            WireValue::map({{"a", WireValue::list({WireValue::list({WireValue::list({WireValue::list(
                                      {WireValue::list({WireValue::list({WireValue::list({WireValue::list({1})})})})})})})})}}));
  std::ofstream(path) << deep;
  EXPECT_THROW(get_all_items_library(path), std::runtime_error);
}

}  // namespace
}  // namespace tharvik::database
