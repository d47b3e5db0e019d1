// Tests of the case-insensitive sorted string set.
#include "libraries/zqwendmarksharedlib/stringsortedarraynocase.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Elements(const CStringSortedArrayNoCase& set) {
  std::vector<std::string> elements;
  for (int i = 0; i < set.GetSize(); ++i) {
    elements.push_back(set[i]);
  }
  return elements;
}

TEST(CStringSortedArrayNoCaseTest, AddKeepsOrderAndTheFirstSpelling) {
  CStringSortedArrayNoCase set;
  struct Step {
    const char* text;
    int index;
  };
  const Step steps[] = {{"Beta", 0}, {"alpha", 0}, {"ALPHA", 0}, {"Gamma", 2}, {"beta", 1}, {"", 0}, {nullptr, 0}};
  for (const Step& step : steps) {
    EXPECT_EQ(set.Add(step.text), step.index) << (step.text ? step.text : "(null)");
  }
  EXPECT_EQ(Elements(set), (std::vector<std::string>{"", "alpha", "Beta", "Gamma"}));
}

TEST(CStringSortedArrayNoCaseTest, FindGivesThePositionOrTheInsertionPoint) {
  CStringSortedArrayNoCase set;
  for (const char* text : {"b", "D", "f", "_x"}) {
    set.Add(text);
  }
  // Letters compare as lower case, so "_" (0x5F) sorts before them.
  ASSERT_EQ(Elements(set), (std::vector<std::string>{"_x", "b", "D", "f"}));
  struct Case {
    const char* text;
    bool found;
    int index;
  };
  const Case cases[] = {{"B", true, 1},  {"d", true, 2},  {"_X", true, 0}, {"a", false, 1},
                        {"c", false, 2}, {"z", false, 4}, {"", false, 0},  {"bb", false, 2}};
  for (const Case& c : cases) {
    int index = -1;
    EXPECT_EQ(set.Find(c.text, index), c.found) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
  }
  int index = -1;
  EXPECT_FALSE(CStringSortedArrayNoCase().Find("a", index));
  EXPECT_EQ(index, 0);
  EXPECT_THROW(set.GetAt(4), std::out_of_range);
  EXPECT_THROW(set.GetAt(-1), std::out_of_range);
}

// Adding all at once must leave exactly what adding one by one leaves: the
// same elements, the same spellings (the first met), the same order.
TEST(CStringSortedArrayNoCaseTest, AddAllLeavesWhatAddingInTurnLeaves) {
  std::mt19937 random(34);
  // A small alphabet with both cases, '_' between the cases and a 0 byte
  // (which ends the text Add sees), so that case variants, prefixes and
  // duplicates are frequent.
  const std::string alphabet = std::string("aAbBzZ_0\x80", 9) + std::string(1, '\0');
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    auto text = [&] {
      std::string t(random() % 5, ' ');
      for (char& c : t)
        c = alphabet[random() % alphabet.size()];
      return t;
    };
    CStringSortedArrayNoCase inTurn, atOnce;
    // Some rounds start from elements already present.
    for (int i = static_cast<int>(random() % 4); i > 0; --i) {
      const std::string t = text();
      inTurn.Add(t.c_str());
      atOnce.Add(t.c_str());
    }
    std::vector<std::string> texts(random() % 60);
    for (std::string& t : texts) {
      t = text();
      inTurn.Add(t.c_str());
    }
    atOnce.AddAll(texts);
    EXPECT_EQ(Elements(atOnce), Elements(inTurn));
  }
}

}  // namespace
