// Tests of CZqException, its code table, the word-processor exception and low-level fault texts.
#include "libraries/errors/zqexception.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/mfc/cfileexception.h"

// Every code from 0 to 6 must find a row with its name, the same code and an empty description;
// codes beyond the table give null.
TEST(ZqExceptionTest, CodeTable) {
  struct Row {
    int32_t code;
    const char* name;
  };
  const Row rows[] = {
      {0, "zqenUnknown"},
      {1, "zqen_NetUtils_PacketError"},
      {2, "zqen_NetUtils_PacketTimeout"},
      {3, "zqen_NetUtils_PacketCanceled"},
      {4, "zqen_NetUtils_NotConnected"},
      {5, "zqen_LowLevelException"},
      {6, "zqen_InvalidParameter"},
  };
  for (const Row& row : rows) {
    const ExceptionCodeInfo* info = FindExceptionCodeInfo(row.code);
    ASSERT_NE(info, nullptr) << row.code;
    EXPECT_EQ(info->name, row.name);
    EXPECT_EQ(info->description, "");
    EXPECT_EQ(info->code, row.code);
  }
  EXPECT_EQ(FindExceptionCodeInfo(7), nullptr);
  EXPECT_EQ(FindExceptionCodeInfo(-1), nullptr);
}

TEST(ZqExceptionTest, ThrownExceptionShowsItsMessageAlone) {
  try {
    // ZQ_THROW fills the line and __FILE__ in at this call, so sourceFile below equals this file's
    // __FILE__.
    ZQ_THROW("File '%s' is %d bytes", "a.txt", 12);
    FAIL();
  } catch (const CException& e) {
    std::string text;
    ASSERT_TRUE(GetExceptionText(e, text));
    EXPECT_EQ(text, "File 'a.txt' is 12 bytes");
    EXPECT_STREQ(e.GetRuntimeClassName(), "CZqException");
    const auto& zq = dynamic_cast<const CZqException&>(e);
    // Format set the zqenUnknown row with code 0, which is why the text above is the message
    // alone.
    EXPECT_EQ(zq.codeInfo, FindExceptionCodeInfo(zqenUnknown));
    EXPECT_EQ(zq.code, 0);
    EXPECT_STREQ(zq.sourceFile, __FILE__);
  }
}

TEST(ZqExceptionTest, ErrorMessageCodePrefix) {
  const ExceptionCodeInfo described{"zqen_Custom", "What it means", 9};
  const ExceptionCodeInfo zeroRow{"zqen_Zero", "ignored", 0};
  struct Case {
    const ExceptionCodeInfo* row;
    int32_t code;
    const char* text;
  };
  // Cases: a null row and a zero-coded row both give the message alone. The PacketTimeout row
  // prints the exception's code -5, not the row's 2. A row with a description puts it between the
  // prefix and the message.
  const Case cases[] = {
      {nullptr, 17, "msg"},
      {&zeroRow, 17, "msg"},
      {FindExceptionCodeInfo(zqen_NetUtils_PacketTimeout), -5,
       "(ZqException = zqen_NetUtils_PacketTimeout; Code = -5) \r\n\r\nmsg"},
      {&described, 3, "(ZqException = zqen_Custom; Code = 3) \r\n\r\nWhat it means\r\n\r\nmsg"},
  };
  for (const Case& c : cases) {
    CZqException e(1, "f.cpp");
    e.message = "msg";
    e.codeInfo = c.row;
    e.code = c.code;
    char buffer[256];
    // help starts at 99 so the check below proves that GetErrorMessage writes 0 into it.
    UINT help = 99;
    EXPECT_EQ(e.GetErrorMessage(buffer, sizeof buffer, &help), TRUE);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(help, 0u);
  }
  CZqException fresh(1, nullptr);
  // A fresh exception has no row and keeps its default message.
  EXPECT_EQ(fresh.GetErrorText(), "Unspecified ZqException");
}

TEST(ZqExceptionTest, ErrorMessageTruncatesToTheBuffer) {
  CZqException e(1, nullptr);
  e.Format("%s", "0123456789abcdef");
  char buffer[16];
  // Filling the buffer with 'X' shows which bytes the copy writes.
  std::memset(buffer, 'X', sizeof buffer);
  EXPECT_EQ(e.GetErrorMessage(buffer, 10, nullptr), TRUE);
  // With size 10 the 16-character text is cut to 9 characters plus a terminator, and byte 10 stays
  // 'X'.
  EXPECT_STREQ(buffer, "012345678");
  EXPECT_EQ(buffer[10], 'X');
  EXPECT_EQ(e.GetErrorMessage(buffer, 1, nullptr), TRUE);
  // Size 1 has room only for the terminator.
  EXPECT_STREQ(buffer, "");
  // A null buffer with size 0 is accepted and still reports TRUE.
  EXPECT_EQ(e.GetErrorMessage(nullptr, 0, nullptr), TRUE);
}

TEST(ZqWordProcessorExceptionTest, KeepsACopyOfTheInnerExceptionAcrossThrows) {
  std::shared_ptr<CException> kept;
  {
    // inner is a stack object destroyed at the end of this block; its text must still be readable
    // through the clone afterwards.
    CFileException inner(CFileException::fileNotFound, 2, "a.doc");
    try {
      throw CZqWordProcessorException(&inner, CZqWordProcessorException::kindReportInner, "shown", __FILE__, __LINE__);
    } catch (const CZqException& e) {
      const auto& wp = dynamic_cast<const CZqWordProcessorException&>(e);
      EXPECT_STREQ(e.GetRuntimeClassName(), "CZqWordProcessorException");
      EXPECT_EQ(wp.kind, 2);
      EXPECT_EQ(wp.message, "shown");
      // The base class's message is what the exception's own text shows.
      EXPECT_EQ(e.message, "Unspecified ZqException");
      EXPECT_EQ(e.GetErrorText(), "Unspecified ZqException");
      // Clone copies the whole derived object, including the shared pointer to the copied inner
      // exception.
      kept = e.Clone();
    }
  }
  const auto& copy = dynamic_cast<const CZqWordProcessorException&>(*kept);
  ASSERT_NE(copy.inner, nullptr);
  std::string text;
  EXPECT_TRUE(GetExceptionText(*copy.inner, text));
  EXPECT_EQ(text, "a.doc was not found.");
  // A null inner pointer gives a null inner, with no copy attempted.
  EXPECT_EQ(CZqWordProcessorException(nullptr, 0, "", nullptr, 1).inner, nullptr);
}

TEST(LowLevelExceptionTest, FaultTexts) {
  struct Case {
    DWORD code;
    uint32_t address;
    DWORD count;
    uint32_t p0, p1, p2;
    const char* message;
  };
  // Cases: for an access violation, parameter 0 of 0, 1 or 8 adds a read, write or DEP detail with
  // parameter 1 as the address, and another value such as 2 adds none. Fewer than two parameters
  // add no detail. An in-page error adds parameter 2 as an NTSTATUS only when a third parameter
  // exists. A divide by zero never reads parameters.
  const Case cases[] = {
      {0xC0000005u, 0x00401000u, 2, 0, 0, 0,
       "Low level exception 0xC0000005 (EXCEPTION_ACCESS_VIOLATION) thrown at address 0x00401000: attempted read "
       "from invalid address 0x00000000."},
      {0xC0000005u, 0x10u, 2, 1, 0xdeadbeefu, 0,
       "Low level exception 0xC0000005 (EXCEPTION_ACCESS_VIOLATION) thrown at address 0x00000010: attempted write "
       "to invalid address 0xdeadbeef."},
      {0xC0000005u, 0x10u, 2, 8, 0x1234u, 0,
       "Low level exception 0xC0000005 (EXCEPTION_ACCESS_VIOLATION) thrown at address 0x00000010: triggered a data "
       "execution prevention (DEP) violation with address 0x00001234."},
      {0xC0000005u, 0x10u, 2, 2, 0x1234u, 0,
       "Low level exception 0xC0000005 (EXCEPTION_ACCESS_VIOLATION) thrown at address 0x00000010"},
      {0xC0000005u, 0x10u, 1, 0, 0x1234u, 0,
       "Low level exception 0xC0000005 (EXCEPTION_ACCESS_VIOLATION) thrown at address 0x00000010"},
      {0xC0000006u, 0x20u, 3, 0, 0x5000u, 0xC000009Cu,
       "Low level exception 0xC0000006 (EXCEPTION_IN_PAGE_ERROR) thrown at address 0x00000020: attempted read from "
       "invalid address 0x00005000. (NTSTATUS 0xc000009c)."},
      {0xC0000006u, 0x20u, 2, 0, 0x5000u, 0xC000009Cu,
       "Low level exception 0xC0000006 (EXCEPTION_IN_PAGE_ERROR) thrown at address 0x00000020: attempted read from "
       "invalid address 0x00005000."},
      // Parameters of other faults are not read.
      {0xC0000094u, 0x30u, 2, 0, 0x5000u, 0,
       "Low level exception 0xC0000094 (EXCEPTION_INT_DIVIDE_BY_ZERO) thrown at address 0x00000030"},
      // A record that claims more parameters than it holds is read within what it holds.
      {0xC0000006u, 0x20u, 0xFFFFFFFFu, 1, 0x5000u, 0x1u,
       "Low level exception 0xC0000006 (EXCEPTION_IN_PAGE_ERROR) thrown at address 0x00000020: attempted write to "
       "invalid address 0x00005000. (NTSTATUS 0x00000001)."},
  };
  for (const Case& c : cases) {
    // The record starts zeroed, so the parameters after index 2 are 0.
    LowLevelExceptionRecord record;
    record.code = c.code;
    record.address = c.address;
    record.numberParameters = c.count;
    record.parameters[0] = c.p0;
    record.parameters[1] = c.p1;
    record.parameters[2] = c.p2;
    CZqException e = MakeLowLevelException(c.code, &record);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.line, -1);
    EXPECT_EQ(e.sourceFile, nullptr);
    // The fault code is stored as a signed 32-bit value, so 0xC0000005 becomes -1073741819.
    EXPECT_EQ(e.code, static_cast<int32_t>(c.code));
    EXPECT_EQ(e.codeInfo, FindExceptionCodeInfo(zqen_LowLevelException));
  }
}

TEST(LowLevelExceptionTest, TranslatedFaultShowsTheCodePrefix) {
  // record.code is left at 0. The code argument, not the record, names the fault in the message.
  LowLevelExceptionRecord record;
  record.address = 0x00401000u;
  record.numberParameters = 2;
  try {
    TranslateStructuredException(0xC0000005u, &record);
  } catch (const CZqException& e) {
    // The zqen_LowLevelException row's code is 5, not 0, so the prefix appears, carrying the
    // exception's code field -1073741819.
    EXPECT_EQ(e.GetErrorText(),
              "(ZqException = zqen_LowLevelException; Code = -1073741819) \r\n\r\n"
              "Low level exception 0xC0000005 (EXCEPTION_ACCESS_VIOLATION) thrown at address 0x00401000: attempted "
              "read from invalid address 0x00000000.");
  }
  // A null record gives address 0 and no parameter detail.
  EXPECT_EQ(MakeLowLevelException(0x80000003u, nullptr).message,
            "Low level exception 0x80000003 (EXCEPTION_BREAKPOINT) thrown at address 0x00000000");
  // Called only to show that it returns without effect.
  InstallStructuredExceptionTranslator();  // does nothing on this platform
}

TEST(LowLevelExceptionTest, CodeNames) {
  struct Case {
    DWORD code;
    const char* name;
  };
  // Unknown codes print in signed decimal, so 0xC0000007 appears as -1073741817.
  const Case cases[] = {
      {0x80000001u, "EXCEPTION_GUARD_PAGE"},
      {0x80000002u, "EXCEPTION_DATATYPE_MISALIGNMENT"},
      {0x80000003u, "EXCEPTION_BREAKPOINT"},
      {0x80000004u, "EXCEPTION_SINGLE_STEP"},
      {0xC0000005u, "EXCEPTION_ACCESS_VIOLATION"},
      {0xC0000006u, "EXCEPTION_IN_PAGE_ERROR"},
      {0xC0000008u, "EXCEPTION_INVALID_HANDLE"},
      {0xC000001Du, "EXCEPTION_ILLEGAL_INSTRUCTION"},
      {0xC0000025u, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
      {0xC0000026u, "EXCEPTION_INVALID_DISPOSITION"},
      {0xC000008Cu, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
      {0xC000008Du, "EXCEPTION_FLT_DENORMAL_OPERAND"},
      {0xC000008Eu, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
      {0xC000008Fu, "EXCEPTION_FLT_INEXACT_RESULT"},
      {0xC0000090u, "EXCEPTION_FLT_INVALID_OPERATION"},
      {0xC0000091u, "EXCEPTION_FLT_OVERFLOW"},
      {0xC0000092u, "EXCEPTION_FLT_STACK_CHECK"},
      {0xC0000093u, "EXCEPTION_FLT_UNDERFLOW"},
      {0xC0000094u, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
      {0xC0000095u, "EXCEPTION_INT_OVERFLOW"},
      {0xC0000096u, "EXCEPTION_PRIV_INSTRUCTION"},
      {0xC00000FDu, "EXCEPTION_STACK_OVERFLOW"},
      {5, "< UNKNOWN 5 >"},
      {0xC0000007u, "< UNKNOWN -1073741817 >"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetExceptionCodeName(c.code), c.name) << std::hex << c.code;
}
