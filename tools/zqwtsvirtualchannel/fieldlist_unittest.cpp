// The merge-field list of an answer: names kept in the order sent, as the worker sends them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libraries/zqwendmarksharedlib/stringsortedarraynocase.h"
#include "tools/zqwtsvirtualchannel/vtsclistener.h"

namespace {

std::vector<std::string> Names(const CStringSortedArrayNoCase& fields) {
  std::vector<std::string> names;
  for (int i = 0; i < fields.GetSize(); ++i)
    names.push_back(fields.GetAt(i));
  return names;
}

TEST(FieldList, NamesStayInTheOrderSent) {
  const struct {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"<Fields><F>Zed</F><F>alpha</F><F>Zed</F></Fields>", {"Zed", "alpha", "Zed"}},
      {"<Fields><F>b</F><F>B</F><F>a</F></Fields>", {"b", "B", "a"}},
      {"<Fields><F></F><F>x</F></Fields>", {"", "x"}},
      {"<Fields/>", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Names(ReadFieldList(c.text)), c.names) << c.text;
}

// What the worker sends is sorted without duplicates, so look-ups hold.
TEST(FieldList, TheWorkersSortedListFindsEveryName) {
  const CStringSortedArrayNoCase fields = ReadFieldList("<Fields><F>Age</F><F>city</F><F>Name</F></Fields>");
  int index = -1;
  EXPECT_TRUE(fields.Find("NAME", index));
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(fields.Find("age", index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(fields.Find("Birth", index));
  EXPECT_EQ(index, 1);
}

}  // namespace
