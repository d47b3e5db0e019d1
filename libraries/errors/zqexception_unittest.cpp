// Tests of CZqException's message text and the code table.
#include "zqexception.h"

#include <gtest/gtest.h>

TEST(ZqExceptionTest, ThrownExceptionShowsItsMessageAlone) {
  try {
    ZQ_THROW("File '%s' is %d bytes", "a.txt", 12);
    FAIL();
  } catch (const CException& e) {
    std::string text;
    ASSERT_TRUE(GetExceptionText(e, text));
    EXPECT_EQ(text, "File 'a.txt' is 12 bytes");
    EXPECT_STREQ(e.GetRuntimeClassName(), "CZqException");
  }
}
