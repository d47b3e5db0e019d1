// Error reports: the error infos, their texts, the report handlers and the classifier.
#include "libraries/errors/zqcatch.h"

#include <cstring>
#include <exception>
#include <thread>

#include "libraries/errors/logmask.h"
#include "platform/debugoutput/debugoutput.h"
#include "platform/mfc/coledispatchexception.h"
#include "platform/notifier/application.h"
#include "platform/notifier/notifier.h"
#include "platform/threading/threadinfo.h"

namespace ZqCatch {
namespace {

// Message boxes get an owner only on the thread that ran static initialisation,
// so that a worker thread never touches another thread's windows.
const std::thread::id g_startupThread = std::this_thread::get_id();

// Every box that ReportError shows uses this style: error icon, task-modal, brought to the
// foreground and kept topmost.
constexpr UINT kReportStyle = MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST;

// Deeper record chains are cut off: a provider may hand back ever new descriptions.
constexpr int kMaxRecordDepth = 10;

// Keeps the part after the last backslash or slash, so "C:\src\zq\save.cpp" becomes "save.cpp". A
// path with no separator comes back whole, and a path ending in a separator, such as "src\", gives
// an empty string.
std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Trims in place. On an all-blank string find_last_not_of returns npos, the erase starts at 0, and
// the string ends up empty.
void TrimRight(std::string& text) {
  size_t end = text.find_last_not_of(" \t\r\n\v\f");
  text.erase(end == std::string::npos ? 0 : end + 1);
}

// "Error: %s" of the exception's message text.
std::string ExceptionText(const CException* e) {
  // Fetching a text can fail, and the exception can be null; in both cases the result is still an
  // "Error: " line with a fixed fallback.
  if (!e)
    return FormatString("Error: %s", "Unknown error!");
  std::string text;
  if (!GetExceptionText(*e, text))
    return FormatString("Error: %s", "Unable to determine error!");
  return FormatString("Error: %s", text.c_str());
}

}  // namespace

ErrorInfo::ErrorInfo(const char* context, int32_t line, const char* sourceFile, DWORD flags, HWND owner)
    : flags(flags),
      owner(owner),
      line(line),
      sourceFile(sourceFile ? sourceFile : ""),
      context(context ? context : "") {}

std::string ErrorInfo::GetLocationText() const {
  std::string file = FileNameOf(sourceFile);
  if (!file.empty()) {
    if (line == -1)
      return FormatString(" in file %s", file.c_str());
    return FormatString(" in file %s, line %d", file.c_str(), line);
  }
  if (line == -1)
    return std::string();
  return FormatString(" in file %s, line %d", "unknown", line);
}

// Built on the first call and kept in m_header, so changes made to context, line or sourceFile
// after that call do not show. The type name and description come from the subclass overrides. The
// returned reference lives as long as this object.
const std::string& ErrorInfo::GetHeader() {
  if (!m_headerDone) {
    std::string location = GetLocationText();
    std::string description = GetDescription();
    if (!context.empty())
      m_header = FormatString("%s\r\n(%s caught%s)\r\n%s", context.c_str(), GetTypeName(), location.c_str(),
                              description.c_str());
    else
      m_header = FormatString("(%s caught%s)\r\n%s", GetTypeName(), location.c_str(), description.c_str());
    m_headerDone = true;
  }
  return m_header;
}

// Caches GetDetails the same way, so the COM record walk runs at most once per object.
const std::string& ErrorInfo::GetCachedDetails() {
  if (!m_detailsDone) {
    m_details = GetDetails();
    m_detailsDone = true;
  }
  return m_details;
}

// The header alone when there are no details. Details from ComErrorInfo end with "\r\n", so in
// that case the full text ends with a line break.
std::string ErrorInfo::GetFullText() {
  const std::string& header = GetHeader();
  const std::string& details = GetCachedDetails();
  if (details.empty())
    return header;
  return FormatString("%s\r\n%s", header.c_str(), details.c_str());
}

// A null exception comes from the catch (...) branches. A class whose runtime name is null or
// empty still gets the name "Unknown CException".
const char* CExceptionErrorInfo::GetTypeName() const {
  if (!exception)
    return "Low-Level Error";
  const char* name = exception->GetRuntimeClassName();
  return name && *name ? name : "Unknown CException";
}

// A null exception gives no description, so the text ends right after the "(Low-Level Error
// caught...)\r\n" line. A word-processor exception that carries an inner exception gets the inner
// one's "Error: " line appended under "Inner Exception:".
std::string CExceptionErrorInfo::GetDescription() const {
  if (!exception)
    return std::string();
  std::string text = ExceptionText(exception);
  if (auto wp = dynamic_cast<const CZqWordProcessorException*>(exception); wp && wp->inner) {
    std::string innerText = ExceptionText(wp->inner.get());
    if (!innerText.empty())
      text = FormatString("%s\r\nInner Exception:\r\n%s", text.c_str(), innerText.c_str());
  }
  return text;
}

// The error code appears as signed decimal and as hex. For example, E_FAIL prints as "-2147467259
// = 0x80004005". Only DB_E_ERRORSOCCURRED gets the added hint about field size.
std::string ComErrorInfo::GetDescription() const {
  std::string description = error.Description();
  if (error.Error() == DB_E_ERRORSOCCURRED)
    description +=
        " One possible cause is that the field is too small to accept the amount of data you attempted "
        "to add. Try inserting or pasting less data.";
  return FormatString("Error: %s (%d = 0x%08x)\r\nDescription: %s\r\nSource: %s", error.ErrorMessage().c_str(),
                      error.Error(), static_cast<uint32_t>(error.Error()), description.c_str(), error.Source().c_str());
}

// Adds a "Details:" block only when the record text is not blank, and a "DotNetError:" block only
// when that text exists and is not blank. Each block ends with "\r\n". With neither, the result is
// empty and GetFullText returns the header alone.
std::string ComErrorInfo::GetDetails() const {
  std::string details;
  std::shared_ptr<IErrorInfo> info = error.ErrorInfo();
  std::string records;
  ErrorRecordsToText(info.get(), records, 0);
  TrimRight(records);
  if (!records.empty())
    details += FormatString("Details:\r\n%s\r\n", records.c_str());
  if (info && info->GetDotNetExceptionText()) {
    std::string dotNet = *info->GetDotNetExceptionText();
    TrimRight(dotNet);
    if (!dotNet.empty())
      details += FormatString("DotNetError:\r\n%s\r\n", dotNet.c_str());
  }
  return details;
}

// Only appends to text and never clears it. The label is depth stars followed by the depth number:
// depth 0 gives "0", depth 2 gives "**2". The description line is written only for a non-empty
// description, with the source in parentheses when there is one. Each record can then add an
// ERRORINFO line and a SQL Server line, each only if its getter succeeds, and then its own
// description one level deeper.
void ErrorRecordsToText(const IErrorInfo* errorInfo, std::string& text, int depth) {
  std::string label = std::string(depth > 0 ? static_cast<size_t>(depth) : 0, '*') + FormatString("%d", depth);
  if (!errorInfo)
    return;
  const std::string& description = errorInfo->GetDescription();
  const std::string& source = errorInfo->GetSource();
  if (!description.empty()) {
    if (source.empty())
      text += FormatString("%s: %s\r\n", label.c_str(), description.c_str());
    else
      text += FormatString("%s: %s (%s)\r\n", label.c_str(), description.c_str(), source.c_str());
  }
  const IErrorRecords* records = errorInfo->GetErrorRecords();
  if (!records)
    return;
  ULONG count = records->GetRecordCount();
  for (ULONG i = 0; i < count; ++i) {
    ERRORINFO basic;
    if (SUCCEEDED(records->GetBasicErrorInfo(i, &basic)))
      text += FormatString("%s: - Record %u / %u - ERRORINFO hr(0x%08x), dwMinor(%u)\r\n", label.c_str(), i + 1, count,
                           static_cast<uint32_t>(basic.hrError), basic.dwMinor);
    SSERRORINFO sql;
    if (SUCCEEDED(records->GetCustomErrorObject(i, &sql)))
      text += FormatString(
          "%s: - Record %u / %u - ISQLServerErrorInfo native(%d), class(%d), state(%d), line number(%d), "
          "server(%s), procedure(%s); message: %s\r\n",
          label.c_str(), i + 1, count, sql.lNative, static_cast<int32_t>(sql.bClass), static_cast<int32_t>(sql.bState),
          static_cast<int32_t>(sql.wLineNumber), sql.server.c_str(), sql.procedure.c_str(), sql.message.c_str());
    // This only compares against the immediate parent, so two descriptions that point at each
    // other alternate. Recursion happens only while depth < 10, so the deepest line printed has
    // label "**********10".
    std::shared_ptr<IErrorInfo> nested = records->GetErrorInfo(i, LOCALE_US_ENGLISH);
    // A record often hands back the very description it belongs to.
    if (nested && nested.get() != errorInfo && depth < kMaxRecordDepth)
      ErrorRecordsToText(nested.get(), text, depth + 1);
  }
}

// A registered application name wins. Otherwise the file name loses its last extension, so
// "tool.exe" becomes "tool". The process id follows.
std::string GetCaption() {
  std::string name;
  if (std::optional<std::string> appName = GetApplicationName()) {
    name = *appName;
  } else {
    name = FileNameOf(GetProgramFilePath());
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos)
      name.erase(dot);
  }
  return FormatString("%s (pid %u)", name.c_str(), GetCurrentProcessId());
}

// Only kDebugger and kMessageBox produce output, so kKeepException or kOwnerless alone produce
// nothing. Both outputs get the text after ReportForLog, not the text GetFullText returns.
int32_t ReportError(ErrorInfo& info) {
  if (!(info.flags & (kDebugger | kMessageBox)))
    return 0;
  // The debugger and the box (which the notifier logs) get the logged copy:
  // social security numbers masked, the text cut.
  std::string text = ReportForLog(info.GetFullText());
  if (info.flags & kDebugger)
    OutputDebugStringA((text + "\r\n").c_str());
  if (info.flags & kMessageBox) {
    // There are three paths. With an owner on the start-up thread, the box is owned. Without an
    // owner on that thread, it is the application's box, which takes no caption here. With
    // kOwnerless or on any other thread, a plain MessageBoxA is shown with no owner.
    if (!(info.flags & kOwnerless) && std::this_thread::get_id() == g_startupThread) {
      if (info.owner)
        ShowOwnedMessageBox(info.owner, text.c_str(), GetCaption().c_str(), kReportStyle);
      else
        ShowAppMessageBox(text.c_str(), kReportStyle);
    } else {
      MessageBoxA(nullptr, text.c_str(), GetCaption().c_str(), kReportStyle);
    }
  }
  return 0;
}

// The info lives on the stack only for this call and is handed on through
// g_handlerHooks.reportError, so the table decides which reporter runs.
int32_t HandleCException(const CException* e, const char* context, int32_t line, const char* sourceFile, DWORD flags,
                         HWND owner) {
  CExceptionErrorInfo info(e, context, line, sourceFile, flags, owner);
  g_handlerHooks.reportError(info);
  return 0;
}

int32_t HandleComError(const _com_error& e, const char* context, int32_t line, const char* sourceFile, DWORD flags,
                       HWND owner) {
  ComErrorInfo info(e, context, line, sourceFile, flags, owner);
  g_handlerHooks.reportError(info);
  return 0;
}

// flags are not checked for kindShowMessage, so that box appears even when the flags hold no
// kMessageBox. kindReportInner reports the inner exception as a CException with kKeepException
// added. ReportError ignores kKeepException, so flags 1 still report nothing. Any other kind is
// dropped.
int32_t HandleWordProcessorException(const CZqWordProcessorException& e, const char* context, int32_t line,
                                     const char* sourceFile, DWORD flags, HWND owner) {
  switch (e.kind) {
    case CZqWordProcessorException::kindShowMessage:
      // The same rule as for reports: only the start-up thread's boxes have an owner.
      MessageBoxA(std::this_thread::get_id() == g_startupThread ? owner : nullptr, ReportForLog(e.message).c_str(),
                  "Word Processor", MB_ICONINFORMATION);
      break;
    case CZqWordProcessorException::kindReportInner:
      g_handlerHooks.handleCException(e.inner.get(), context, line, sourceFile, flags | kKeepException, owner);
      break;
    default:
      break;
  }
  return 0;
}

// The classifier and the handlers reach one another only through this table. The entries follow
// the field order of HandlerHooks.
const HandlerHooks g_handlerHooks = {
    &HandleWordProcessorException,
    &HandleCException,
    &HandleComError,
    &ReportError,
};

// std::current_exception is null outside a catch block. Returning there comes before the bare
// throw, which would otherwise terminate the program. The CException branch comes first, and a
// word-processor exception is picked out of it with dynamic_cast. Every branch returns 0 for flags
// 0 before reporting anything.
int32_t HandleCurrentException(const char* context, int32_t line, const char* sourceFile, DWORD flags, HWND owner) {
  if (!std::current_exception())
    return 0;
  try {
    throw;
  } catch (const CException& e) {
    if (flags == 0)
      return 0;
    if (auto wp = dynamic_cast<const CZqWordProcessorException*>(&e))
      return g_handlerHooks.handleWordProcessorException(*wp, context, line, sourceFile, flags, owner);
    return g_handlerHooks.handleCException(&e, context, line, sourceFile, flags, owner);
  } catch (const _com_error& e) {
    if (flags == 0)
      return 0;
    return g_handlerHooks.handleComError(e, context, line, sourceFile, flags, owner);
  } catch (const std::exception& e) {
    if (flags == 0)
      return 0;
    // Wraps the std::exception in a CZqException that records the catch site, so the report names
    // CZqException and reads "Error: std::exception - " followed by what().
    CZqException wrapped(line, sourceFile);
    wrapped.Format("std::exception - %s", e.what());
    return g_handlerHooks.handleCException(&wrapped, context, line, sourceFile, flags, owner);
  } catch (...) {
    if (flags == 0)
      return 0;
    return g_handlerHooks.handleCException(nullptr, context, line, sourceFile, flags, owner);
  }
}

// Sorts the exception the same way but builds the text directly, with no hooks, no ReportForLog
// and no check on flags. A word-processor exception takes the plain CException branch, so its text
// is the type name and description, never the show-message path.
std::string GetCurrentExceptionText(const char* context, int32_t line, const char* sourceFile, DWORD flags) {
  if (!std::current_exception())
    return std::string();
  try {
    throw;
  } catch (const CException& e) {
    return CExceptionErrorInfo(&e, context, line, sourceFile, flags, nullptr).GetFullText();
  } catch (const _com_error& e) {
    return ComErrorInfo(e, context, line, sourceFile, flags, nullptr).GetFullText();
  } catch (const std::exception& e) {
    CZqException wrapped(line, sourceFile);
    wrapped.Format("std::exception - %s", e.what());
    return CExceptionErrorInfo(&wrapped, context, line, sourceFile, flags | kKeepException, nullptr).GetFullText();
  } catch (...) {
    return CExceptionErrorInfo(nullptr, context, line, sourceFile, flags, nullptr).GetFullText();
  }
}

// Line -1 and an empty file give no location, so the header reads "(X caught)".
std::string GetCurrentExceptionText(const char* context, DWORD flags) {
  return GetCurrentExceptionText(context, -1, "", flags);
}

}  // namespace ZqCatch

// With an empty context the description starts with " (COM Error: ". The file name is cut to its
// last part in the same way as FileNameOf. Anything over 1023 characters is cut before the throw.
void ThrowComErrorAsDispatchException(const _com_error& e, const std::string& context, const std::string& sourceFile,
                                      int32_t line) {
  std::string comText = FormatString("COM Error: %s (%s)", e.Description().c_str(), e.ErrorMessage().c_str());
  size_t slash = sourceFile.find_last_of("\\/");
  std::string fileName = slash == std::string::npos ? sourceFile : sourceFile.substr(slash + 1);
  std::string message = FormatString("%s (%s - error(0x%08x) caught at line %d, file: %s)", context.c_str(),
                                     comText.c_str(), static_cast<uint32_t>(e.Error()), line, fileName.c_str());
  // The message was written into a buffer of 1024 characters.
  if (message.size() > 1023)
    message.resize(1023);
  AfxThrowOleDispatchException(0xDEAD, message);
}
