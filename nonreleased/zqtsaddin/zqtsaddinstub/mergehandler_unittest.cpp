// Tests of the Merge handler's pieces that need no Word: the links of a shipped HTML file.
#include <gtest/gtest.h>

#include "nonreleased/zqtsaddin/zqtsaddinstub/mergerequesthandlers.h"

namespace {

using ZqVirtualChannel::PointHtmlLinksToLocalCopies;
using ZqVirtualChannel::ShippedFile;

TEST(MergeHtmlLinks, PointToTheLocalCopiesOfTheShippedFiles) {
  const std::string html = "C:\\Letters\\page.htm";
  const std::vector<ShippedFile> shipped = {
      {"C:\\Letters\\page.htm", "/tmp/zq-1/page.htm"},
      {"C:\\Letters\\logo.png", "/tmp/zq-1/logo1.png"},  // renamed: the name was taken
      {"C:\\Letters\\logo.png.bak", "/tmp/zq-1/logo.png.bak"},
      {"D:\\Other\\chart.gif", "/tmp/zq-1/chart.gif"},
  };
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      // A shipped file's link names its local copy, also when it was renamed
      // and when another shipped path begins with it.
      {"<img src=\"C:\\Letters\\logo.png\">", "<img src=\"/tmp/zq-1/logo1.png\">"},
      {"<a href='C:\\Letters\\logo.png.bak'>", "<a href='/tmp/zq-1/logo.png.bak'>"},
      // A shipped file from another folder too.
      {"<img src=\"D:\\Other\\chart.gif\">", "<img src=\"/tmp/zq-1/chart.gif\">"},
      // Anything else in the HTML file's folder moves to the temporary folder,
      // with "/" between the parts of the rest of its link.
      {"<img src=\"C:\\Letters\\img\\x.png\" alt=\"a\\b\">", "<img src=\"/tmp/zq-1/img/x.png\" alt=\"a\\b\">"},
      {"C:\\Letters\\a.png C:\\Letters\\b.png", "/tmp/zq-1/a.png /tmp/zq-1/b.png"},
      // Text that names no folder of the request stays.
      {"<p>C:\\Elsewhere\\x.png</p>", "<p>C:\\Elsewhere\\x.png</p>"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PointHtmlLinksToLocalCopies(c.text, html, shipped, "/tmp/zq-1/"), c.expected) << c.text;
}

TEST(MergeHtmlLinks, ATemporaryFolderThatHoldsThePeerFolderEndsTheReplacement) {
  // The inserted folder holds the text searched for: the search goes on after it.
  EXPECT_EQ(PointHtmlLinksToLocalCopies("/a/x.png /a/y.png", "/a/p.htm", {}, "/a/a/"), "/a/a/x.png /a/a/y.png");
  // An HTML file named without a folder has no folder to replace.
  EXPECT_EQ(PointHtmlLinksToLocalCopies("x\\y.png", "page.htm", {}, "/tmp/zq-1/"), "x\\y.png");
}

}  // namespace
