// Tests of the error texts of COM errors, class-library exceptions and Windows codes, and of raising COM errors.
#include <gtest/gtest.h>

#include "libraries/errors/zqexception.h"
#include "platform/com/com_testing.h"
#include "platform/mfc/cfileexception.h"
#include "platform/winerror/winerror.h"
#include "platform/winerror/winerror_testing.h"

namespace {

// Builds a description object whose only field set is the description text.
std::shared_ptr<IErrorInfo> Description(const char* text) {
  auto info = std::make_shared<IErrorInfo>();
  info->SetDescription(text);
  return info;
}

}  // namespace

TEST(ErrorTextTest, ComErrorText) {
  _com_error withInfo(E_FAIL, Description("Disk on fire"));
  // E_FAIL's standard message comes first and the description follows in parentheses.
  EXPECT_EQ(FormatComErrorText(withInfo, nullptr), "COM ERROR -2147467259: Unspecified error (Disk on fire)");
  EXPECT_EQ(FormatComErrorText(withInfo, "in %s #%d", "Save", 2),
            "COM ERROR -2147467259: Unspecified error (Disk on fire)\n\nin Save #2");
  // Without a description the parentheses are empty, and an unrecognised status gets a generic
  // message that names its hex value.
  EXPECT_EQ(FormatComErrorText(_com_error(MakeHResult(0x8004011Fu)), nullptr),
            "COM ERROR -2147221217: Unknown error 0x8004011F ()");
}

TEST(ErrorTextTest, CExceptionText) {
  CFileException file(CFileException::accessDenied, 5, "x.txt");
  // The file exception's own text is used unchanged.
  EXPECT_EQ(FormatCExceptionText(file, nullptr), "Access to x.txt was denied.");
  EXPECT_EQ(FormatCExceptionText(file, "ctx %d", 1), "Access to x.txt was denied.\n\nctx 1");
  // The base class has no text.
  EXPECT_EQ(FormatCExceptionText(CException(), nullptr), "Unknown CException");
  EXPECT_EQ(FormatCExceptionText(CException(), "%s", "c"), "Unknown CException\n\nc");
}

TEST(ErrorTextTest, WindowsErrorText) {
  struct Case {
    DWORD error;
    std::optional<std::string> response;
    const char* context;
    std::string text;
  };
  // Error 2's system text ends in "\r\n", so a context follows as "\r\n\n\n". For codes other than
  // 12003 any response is ignored. 99999 and 0x80004005 have no system text.
  const Case cases[] = {
      {2, std::nullopt, nullptr, "Error 2: The system cannot find the file specified.\r\n"},
      {2, "ignored", "ctx", "Error 2: The system cannot find the file specified.\r\n\n\nctx"},
      {99999, std::nullopt, nullptr, "Error 99999: <unknown error>"},
      {0x80004005u, std::nullopt, "ctx", "Error -2147467259: <unknown error>\n\nctx"},
      // The server's last response stands in for the missing system text.
      {12003, "550 No such file", nullptr, "Error 12003: 550 No such file"},
      {12003, std::nullopt, nullptr, "Error 12003: <unknown error>"},
      {12003, "", nullptr, "Error 12003: <unknown error>"},
      // A response that does not fit the 5000-character buffer cannot be read.
      {12003, std::string(4999, 'r'), nullptr, "Error 12003: " + std::string(4999, 'r')},
      {12003, std::string(5000, 'r'), nullptr, "Error 12003: <unknown error>"},
  };
  for (const Case& c : cases) {
    // Each case sets the response for its own iteration; std::nullopt makes the read fail.
    const ScopedInternetLastResponseText response(c.response);
    std::string text =
        c.context ? FormatWindowsErrorText(c.error, "%s", c.context) : FormatWindowsErrorText(c.error, nullptr);
    EXPECT_EQ(text, c.text) << c.error;
  }
}

// Overrides nest. An inner std::nullopt hides the outer response; when the inner ends the outer
// returns, and when the outer ends there is no response at all.
TEST(ErrorTextTest, ResponseTextLastsAsLongAsItsOverride) {
  std::string text;
  {
    const ScopedInternetLastResponseText outer("550 outer");
    {
      const ScopedInternetLastResponseText inner(std::nullopt);
      EXPECT_FALSE(GetInternetLastResponseText(text));
    }
    ASSERT_TRUE(GetInternetLastResponseText(text));
    EXPECT_EQ(text, "550 outer");
  }
  EXPECT_FALSE(GetInternetLastResponseText(text));
  // A failed read leaves the output empty rather than keeping the "550 outer" read before it.
  EXPECT_EQ(text, "");
}

TEST(ErrorTextTest, LastErrorText) {
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(FormatLastErrorText("opening %s", "z.zip"), "Error 5: Access is denied.\r\n\n\nopening z.zip");
  SetLastError(0);
  // Code 0 has a system text of its own, so it never falls back to "<unknown error>".
  EXPECT_EQ(FormatLastErrorText(nullptr), "Error 0: The operation completed successfully.\r\n");
}

TEST(RaiseComErrorTest, CarriesTheDescription) {
  try {
    // The source, description, help file and help context all arrive in the caught _com_error.
    RaiseComError(E_INVALIDARG, "src", "desc", "help.chm", 7);
    FAIL();
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_INVALIDARG);
    EXPECT_EQ(e.Source(), "src");
    EXPECT_EQ(e.Description(), "desc");
    EXPECT_EQ(e.HelpFile(), "help.chm");
    EXPECT_EQ(e.HelpContext(), 7u);
  }
  try {
    ThrowComError(DISP_E_TYPEMISMATCH, "Cannot convert %s to %d", "x", 3);
    FAIL();
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(e.Description(), "Cannot convert x to 3");
    EXPECT_EQ(e.Source(), "");
    EXPECT_EQ(e.HelpFile(), "");
    EXPECT_EQ(e.HelpContext(), 0u);
  }
}

TEST(RaiseComErrorTest, WithoutADescriptionWhenNoneCanBeCreated) {
  // Forces the creation of error descriptions to fail. The raised error keeps hr (E_FAIL), because
  // only std::bad_alloc is mapped to E_OUTOFMEMORY.
  SetCreateErrorInfoFailure(E_OUTOFMEMORY);
  try {
    ThrowComError(E_FAIL, "lost");
    FAIL();
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_FAIL);
    EXPECT_EQ(e.ErrorInfo(), nullptr);
    EXPECT_EQ(e.Description(), "");
  }
  // Restores normal creation so later tests get descriptions; EXPECT failures above do not skip
  // this line.
  SetCreateErrorInfoFailure(S_OK);
}
