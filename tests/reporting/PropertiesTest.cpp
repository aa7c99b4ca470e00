/*
 * Tests a property set through its JSON text, and the one-shot fillers that write into such a set.
 * The setters keep the type of their argument, and a later assignment to the same name replaces
 * both value and type. A filler is created by make_properties and ends its own life in invoke.
 */
#include "reporting/Properties.h"

#include <gtest/gtest.h>

#include <memory>

namespace zmbr {
namespace {

Json::Value Parsed(const PropertiesBase& properties) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(properties.ToStyledJson(), value, false));
  return value;
}

TEST(Properties, SettersStoreTypedValuesAndTheLastAssignmentWins) {
  DefaultProperties properties;
  // A set that was never written to is JSON null, not an empty object.
  EXPECT_EQ(properties.ToStyledJson(), "null\n");

  properties.SetDouble("d", 2.5);
  properties.SetInt64("big", 1LL << 40);
  properties.SetInt("i", -7);
  properties.SetString("c", "text");
  // The length is given because the plain literal would end at its zero byte and store just "a".
  properties.SetString("s", std::string("a\0b", 3));
  properties.SetBool("b", true);
  properties.SetIntArray("list", {3, 1, 2});
  properties.SetIntArray("none", {});
  properties.SetString("changes", "first");
  properties.SetInt("changes", 5);

  const Json::Value value = Parsed(properties);
  EXPECT_TRUE(value["d"].isDouble());
  EXPECT_EQ(value["d"].asDouble(), 2.5);
  EXPECT_EQ(value["big"].asInt64(), 1LL << 40);
  EXPECT_EQ(value["i"].asInt(), -7);
  EXPECT_EQ(value["c"].asString(), "text");
  EXPECT_EQ(value["s"].asString(), std::string("a\0b", 3));
  EXPECT_TRUE(value["b"].isBool());
  ASSERT_TRUE(value["list"].isArray());
  ASSERT_EQ(value["list"].size(), 3u);
  EXPECT_EQ(value["list"][0].asInt(), 3);
  EXPECT_EQ(value["list"][2].asInt(), 2);
  EXPECT_TRUE(value.isMember("none"));
  // An empty array leaves the name in the set, but with null as its value instead of [].
  EXPECT_TRUE(value["none"].isNull());
  EXPECT_TRUE(value["changes"].isInt());
  EXPECT_EQ(value["changes"].asInt(), 5);
}

// A filler runs once and is then gone, also when it holds no function.
TEST(Properties, FillerRunsOnceAndDestroysItself) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  DefaultProperties properties;
  properties_callback* filler = make_properties([alive](PropertiesBase* set) {
    ++*alive;
    set->SetString("x_source", "normal");
  });
  // Drops the test's own reference, so the filler's copy is the last owner and watch tells whether
  // the filler's function still exists.
  alive.reset();
  ASSERT_FALSE(watch.expired());
  // The filler is gone after this call, so the pointer must not be used or deleted again.
  filler->invoke(&properties);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(Parsed(properties)["x_source"].asString(), "normal");

  DefaultProperties untouched;
  // Calling an empty std::function throws std::bad_function_call, so invoke has to skip it and
  // leave the set unwritten.
  make_properties(std::function<void(PropertiesBase*)>())->invoke(&untouched);
  EXPECT_EQ(untouched.ToStyledJson(), "null\n");
}

}  // namespace
}  // namespace zmbr
