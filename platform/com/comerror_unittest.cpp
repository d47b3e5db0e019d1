// Tests of the COM error exception's texts and the error description's records.
#include "platform/com/comerror.h"
#include "platform/com/com_testing.h"

#include <gtest/gtest.h>

// Each case runs through ErrorMessage's order of choices: the fixed text table first, then the
// Win32 text of a facility-7 code, then the Automation range as an offset from 0x80040200
// (0x80040200 itself gives #0), and otherwise the hex value with no zero padding, so 5 prints as
// 0x5.
TEST(ComErrorTest, ErrorMessageTexts) {
  struct Case {
    HRESULT hr;
    const char* text;
  };
  const Case cases[] = {
      {S_OK, "The operation completed successfully."},
      {E_FAIL, "Unspecified error"},
      {E_POINTER, "Invalid pointer"},
      {E_NOTIMPL, "Not implemented"},
      {E_UNEXPECTED, "Catastrophic failure"},
      {DISP_E_TYPEMISMATCH, "Type mismatch."},
      {DISP_E_EXCEPTION, "Exception occurred."},
      // Win32 codes wrapped as a status read the Win32 text, without its line end.
      {E_INVALIDARG, "The parameter is incorrect."},
      {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
      {E_ACCESSDENIED, "Access is denied."},
      // Automation exception codes.
      {DB_E_ERRORSOCCURRED, "IDispatch error #3105"},
      {MakeHResult(0x80040200u), "IDispatch error #0"},
      // Nothing known.
      {MakeHResult(0x8004011Fu), "Unknown error 0x8004011F"},
      {MakeHResult(0x80071234u), "Unknown error 0x80071234"},
      {MakeHResult(0x00000005u), "Unknown error 0x5"},
  };
  // std::hex makes a failure name the status in the same hex form as the case table.
  for (const Case& c : cases)
    EXPECT_EQ(_com_error(c.hr).ErrorMessage(), c.text) << std::hex << c.hr;
}

// With no description every text is empty and HelpContext is 0, because each accessor checks
// m_info before reading it.
TEST(ComErrorTest, DescriptionTextsComeFromTheErrorInfo) {
  EXPECT_EQ(_com_error(E_FAIL).Description(), "");
  EXPECT_EQ(_com_error(E_FAIL).Source(), "");
  EXPECT_EQ(_com_error(E_FAIL).ErrorInfo(), nullptr);

  std::shared_ptr<IErrorInfo> info;
  ASSERT_EQ(CreateErrorInfo(&info), S_OK);
  info->SetDescription("desc");
  info->SetSource("src");
  info->SetHelpFile("help.chm");
  info->SetHelpContext(42);
  try {
    // The caught exception holds the same shared description that was passed in, so its texts are
    // the ones set just above.
    _com_raise_error(E_POINTER, info);
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
    EXPECT_EQ(e.Description(), "desc");
    EXPECT_EQ(e.Source(), "src");
    EXPECT_EQ(e.HelpFile(), "help.chm");
    EXPECT_EQ(e.HelpContext(), 42u);
    // This compares pointers, so it checks that the object is the same one, not only that the
    // texts match.
    EXPECT_EQ(e.ErrorInfo(), info);
  }
}

// The scripted failure is process-wide, so the test has to store S_OK again or later tests would
// fail to create descriptions.
TEST(ComErrorTest, CreateErrorInfoFailsOnlyWhenScripted) {
  std::shared_ptr<IErrorInfo> info;
  SetCreateErrorInfoFailure(E_OUTOFMEMORY);
  EXPECT_EQ(CreateErrorInfo(&info), E_OUTOFMEMORY);
  // A failed creation still clears the output to null.
  EXPECT_EQ(info, nullptr);
  SetCreateErrorInfoFailure(S_OK);
  EXPECT_EQ(CreateErrorInfo(&info), S_OK);
  EXPECT_NE(info, nullptr);
  EXPECT_EQ(CreateErrorInfo(nullptr), E_POINTER);
}

// Record 0 has only its basic part and record 1 only its SQL Server part, so every getter meets
// both a present part and a missing one.
TEST(ComErrorTest, RecordPartsAreOptional) {
  IErrorInfo info;
  EXPECT_EQ(info.GetErrorRecords(), nullptr);
  IErrorRecords& records = info.AddErrorRecords();
  records.records.resize(2);
  records.records[0].basic = ERRORINFO{E_FAIL, 7};
  records.records[1].sqlServer = SSERRORINFO{"m", "s", "p", 1, 2, 3, 4};

  ERRORINFO basic;
  SSERRORINFO sql;
  EXPECT_EQ(records.GetBasicErrorInfo(0, &basic), S_OK);
  EXPECT_EQ(basic.dwMinor, 7u);
  // A missing basic part and an out-of-range index both give E_FAIL.
  EXPECT_TRUE(FAILED(records.GetBasicErrorInfo(1, &basic)));
  EXPECT_TRUE(FAILED(records.GetBasicErrorInfo(2, &basic)));
  EXPECT_TRUE(FAILED(records.GetCustomErrorObject(0, &sql)));
  EXPECT_EQ(records.GetCustomErrorObject(1, &sql), S_OK);
  EXPECT_EQ(sql.server, "s");
  // The locale is ignored, and an out-of-range index gives null.
  EXPECT_EQ(records.GetErrorInfo(5, LOCALE_US_ENGLISH), nullptr);
}
