// Tests of the RTF tokenizer: token shapes, the source kept by the tokens, the plain-text yield and hostile input.
#include "libraries/zqwendmarksharedlib/richtexttokenizer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct Flat {
  std::string rtf;
  int32_t kind;
  std::string text;
  bool operator==(const Flat&) const = default;
};

std::vector<Flat> TopLevel(const RichTextTokenList& list) {
  std::vector<Flat> result;
  for (const RichTextToken* t = list.First(); t; t = t->next)
    result.push_back({std::string(t->rtf), t->kind, std::string(t->text)});
  return result;
}

// Every token of the tree, groups left out (their children carry their text), in document order.
std::string JoinedLeaves(const RichTextTokenList& list) {
  std::string result;
  std::vector<const RichTextToken*> stack;
  for (const RichTextToken* t = list.First(); t; t = t->next)
    stack.insert(stack.begin(), t);
  // Walk without recursion: the stack holds the tokens still to visit, last on top.
  std::vector<const RichTextToken*> todo(stack.begin(), stack.end());
  while (!todo.empty()) {
    const RichTextToken* t = todo.back();
    todo.pop_back();
    if (t->firstChild) {
      std::vector<const RichTextToken*> children;
      for (const RichTextToken* c = t->firstChild; c; c = c->next)
        children.push_back(c);
      todo.insert(todo.end(), children.rbegin(), children.rend());
    } else {
      result += t->rtf;
    }
  }
  return result;
}

TEST(RichTextTokenizerTest, BoldGroupGivesThreeTokensThatJoinToTheSource) {
  const RichTextTokenList list = TokenizeRtf("{\\b a}");
  const std::vector<Flat> expected = {{"{\\b ", 0, ""}, {"a", 1, "a"}, {"}", 0, ""}};
  EXPECT_EQ(TopLevel(list), expected);
}

TEST(RichTextTokenizerTest, TokenShapes) {
  struct Case {
    std::string rtf;
    std::vector<Flat> tokens;
  };
  const Case cases[] = {
      // A paragraph mark gets its line break as part of the text before it.
      {"a\\par b", {{"a\r\n", 1, "a\r\n"}, {"\\par ", 0, ""}, {"b", 1, "b"}, {"", 0, ""}}},
      // A hex escape takes a following blank into its rtf and its text.
      {"\\'e9 x", {{"\\'e9 ", 2, "\xe9 "}, {"x", 1, "x"}, {"", 0, ""}}},
      {"\\'e9x", {{"\\'e9", 2, "\xe9"}, {"x", 1, "x"}, {"", 0, ""}}},
      // A pending "{" before a yielding word or a group is a token of its own.
      {"{\\tab}", {{"{", 0, ""}, {"\\tab", 2, "\t"}, {"}", 0, ""}}},
      {"{{\\b a}b}", {{"{", 0, ""}, {"{\\b a}", 0, "a"}, {"b", 1, "b"}, {"}", 0, ""}}},
      // The line break and a blank before a word after a group belong to the group.
      {"x{\\b a}\r\n \\i y", {{"x", 1, "x"}, {"{\\b a}\r\n ", 0, "a"}, {"\\i ", 0, ""}, {"y", 1, "y"}, {"", 0, ""}}},
      // A control word ends where its letters and digits end.
      {"\\fs24x", {{"\\fs24", 0, ""}, {"x", 1, "x"}, {"", 0, ""}}},
      {"\\loch\nx", {{"\\loch", 0, ""}, {"\nx", 1, "\nx"}, {"", 0, ""}}},
      // A trailing group still makes a token, so nothing is lost.
      {"x{\\b y}", {{"x", 1, "x"}, {"{\\b y}", 0, "y"}, {"", 0, ""}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TopLevel(TokenizeRtf(c.rtf)), c.tokens) << c.rtf;
  }
}

TEST(RichTextTokenizerTest, EmptyTextGivesNoToken) {
  EXPECT_EQ(TokenizeRtf("").First(), nullptr);
  EXPECT_EQ(RtfToPlainText(""), "");
}

TEST(RichTextTokenizerTest, PlainTextYield) {
  struct Case {
    std::string rtf;
    std::string text;
  };
  const Case cases[] = {
      {"a\\par b", "a\r\nb"},
      {"{\\rtf1 a\\par b\\par }", "a\r\nb"},
      {"caf\\'e9 ok", "caf\xe9 ok"},
      {"{\\rtf1{\\fonttbl{\\f0\\froman Times New Roman;}}Hello}", "Hello"},
      {"x\\tab y\\cell z", "x\ty\tz"},
      {"\\lquote a\\rquote \\ldblquote b\\rdblquote",
       "\x91"
       "a\x92\x93"
       "b\x94"},
      {"1\\endash 2\\emdash 3",
       "1\x96"
       "2\x97"
       "3"},
      {"a\\~b\\-c\\_d\\emspace e\\enspace f", "a b-c-d e f"},
      {"\\\\ \\{ \\}", "\\ { }"},
      {"a\\bullet b", "a b"},
      {"a\\line b", "a\r\nb"},
      {"\\u233\\'e9", "\xe9"},
      // Runs inside ordinary groups are text; destinations are not.
      {"Hello {\\b bold} world", "Hello bold world"},
      {"{\\rtf1{\\*\\generator Writer;}{\\info{\\title T}}{\\colortbl;\\red0;}Hi}", "Hi"},
      {"{\\rtf1{\\stylesheet{\\s0 Normal;}}{\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}}", "3"},
      // A bullet and its tab in a bullet paragraph yield nothing, the line break after the group does.
      {"\\pard{\\pntext\\f1\\'B7\\tab}\r\n{\\*\\pn\\pnlvlblt{\\pntxtb\\'B7}}item\\par x", "\r\nitem\r\nx"},
      {"\\pn x\\'B7y", "xy"},
      {"\\pard x\\'B7y", "x\xb7y"},
      // Unbalanced and stray braces never lose the text before them.
      {"a}b", "a"},
      {"{a", "a"},
      {"a{b", "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RtfToPlainText(c.rtf), c.text) << c.rtf;
  }
}

TEST(RichTextTokenizerTest, TokensGiveBackTheNormalisedSource) {
  const std::string inputs[] = {
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard a\\par {\\b b}\r\n \\i c\\par}",
      "{{{a}}}",
      "}}}{{{",
      "\\",
      "{",
      "a{",
      "{\\'",
      "a\\par\\par b",
      "{\\b a}}}x",
  };
  for (const std::string& input : inputs) {
    const RichTextTokenList list = TokenizeRtf(input);
    EXPECT_EQ(JoinedLeaves(list), list.Source()) << input;
    std::string top;
    for (const RichTextToken* t = list.First(); t; t = t->next)
      top += t->rtf;
    EXPECT_EQ(top, list.Source()) << input;
  }
}

TEST(RichTextTokenizerTest, ParagraphMarksGetLineBreaks) {
  EXPECT_EQ(NormaliseRtfParagraphMarks("a\\par b\\par\\par c"), "a\r\n\\par b\r\n\\par\r\n\\par c");
  EXPECT_EQ(NormaliseRtfParagraphMarks("\\par x\n\\par y\\\\par z\\pard"), "\\par x\n\\par y\\\\par z\\pard");
}

TEST(RichTextTokenizerTest, LengthHelpers) {
  EXPECT_EQ(ControlWordLength("\\\\x"), 2u);
  EXPECT_EQ(ControlWordLength("\\{x"), 2u);
  EXPECT_EQ(ControlWordLength("\\b0 x"), 3u);
  EXPECT_EQ(ControlWordLength("\\li-720\\x"), 7u);
  EXPECT_EQ(ControlWordLength("\\'e9abc"), 4u);
  EXPECT_EQ(ControlWordLength("\\'e"), 3u);
  EXPECT_EQ(ControlWordLength("\\*\\x"), 2u);
  EXPECT_EQ(ControlWordLength("\\"), 1u);
  EXPECT_EQ(GroupLength("{a{b}\\}c}d"), 9u);
  EXPECT_EQ(GroupLength("{a{b}"), 5u);
  EXPECT_EQ(TextRunLength("abc\\d"), 3u);
  EXPECT_EQ(TextRunLength("abc"), 3u);
}

TEST(RichTextTokenizerTest, BulletParagraphIsDecidedByTheNearestMarker) {
  const RichTextTokenList list = TokenizeRtf("\\pard a{\\pntext b}c\\pard d");
  std::vector<const RichTextToken*> top;
  for (const RichTextToken* t = list.First(); t; t = t->next)
    top.push_back(t);
  // "\pard ", "a", group, "c", "\pard ", "d", ""
  ASSERT_EQ(top.size(), 7u);
  EXPECT_FALSE(IsBulletParagraph(top[1]));
  EXPECT_TRUE(IsBulletParagraph(top[2]->firstChild->next));
  EXPECT_TRUE(IsBulletParagraph(top[3]));
  EXPECT_FALSE(IsBulletParagraph(top[5]));
  EXPECT_FALSE(IsBulletParagraph(list.First()));
}

TEST(RichTextTokenizerTest, HostileSizesNeitherOverflowTheStackNorLoseText) {
  const std::string deep = std::string(100000, '{') + "x" + std::string(100000, '}');
  EXPECT_NE(RtfToPlainText(deep).find('x'), std::string::npos);
  const std::string unclosed = std::string(100000, '{') + "x";
  EXPECT_NE(RtfToPlainText(unclosed).find('x'), std::string::npos);
  std::string many;
  for (int i = 0; i < 100000; ++i)
    many += "\\b a";
  EXPECT_TRUE(RtfToPlainText(many) == std::string(100000, 'a'));
  std::string bullets = "\\pn ";
  for (int i = 0; i < 10000; ++i)
    bullets += "{\\pntext\\f1\\'B7\\tab}";
  EXPECT_TRUE(RtfToPlainText(bullets).empty());
}

// Every group the stream gives is the group a plain GroupLength finds at its
// place in the source, however deep and however the braces are escaped, and
// a copy read ahead (as the HTML writer does) changes nothing the original
// gives after it.
TEST(RichTextTokenizerTest, StreamedGroupsAreTheGroupsGroupLengthFinds) {
  struct Step {
    RtfTokenEvent::Type type;
    std::string rtf;
    bool operator==(const Step&) const = default;
  };
  auto readAll = [](RtfTokenStream& stream, size_t limit) {
    std::vector<Step> steps;
    RtfTokenEvent event;
    while (steps.size() < limit && stream.Next(event))
      steps.push_back({event.type, std::string(event.rtf)});
    return steps;
  };
  std::vector<std::string> sources = {
      std::string(200, '{') + "a" + std::string(200, '}'),
      std::string(100, '{'),
      "{\\rtf1 {\\b a}{\\i {b}\\{c}} {\\\\{d}}\\}{e\\'7b}}",
      "{{a}\r\n {b} {c}{}}}{",
  };
  std::mt19937 random(11);
  const char alphabet[] = "{{{}}}\\a \r\n'7";
  for (int n = 0; n < 2000; ++n) {
    std::string text;
    const size_t length = random() % 300;
    for (size_t i = 0; i < length; ++i)
      text += alphabet[random() % (sizeof alphabet - 1)];
    sources.push_back(text);
  }
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    RtfTokenStream stream(source);
    RtfTokenEvent event;
    std::vector<Step> whole;
    while (stream.Next(event)) {
      whole.push_back({event.type, std::string(event.rtf)});
      if (event.type != RtfTokenEvent::kGroupBegin)
        continue;
      const size_t at = static_cast<size_t>(event.rtf.data() - source.data());
      ASSERT_EQ(GroupLength(event.rtf), GroupLength(std::string_view(source).substr(at)));
    }
    // The same with a copy read to the end first, a third of the way in.
    RtfTokenStream original(source);
    std::vector<Step> steps = readAll(original, whole.size() / 3);
    RtfTokenStream ahead = original;
    readAll(ahead, SIZE_MAX);
    const std::vector<Step> rest = readAll(original, SIZE_MAX);
    steps.insert(steps.end(), rest.begin(), rest.end());
    EXPECT_EQ(steps, whole);
  }
}

}  // namespace
