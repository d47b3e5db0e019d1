// The Word stand-in's journal, its failure script and the helpers its objects share.
#include <algorithm>
#include <cstdio>

#include "platform/file/cfile.h"
#include "platform/wintypes/asciitext.h"
#include "platform/word/word_internal.h"

namespace Word {

Instance::~Instance() = default;

// A parameter counts as omitted when it is VT_EMPTY, or VT_ERROR carrying DISP_E_PARAMNOTFOUND as
// COM passes a missing optional argument.
bool IsOmitted(const VARIANT& v) { return v.vt == VT_EMPTY || (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND); }

std::string TextOf(const VARIANT& v) { return v.vt == VT_BSTR ? v.bstrVal : std::string(); }

LONG LongOf(const VARIANT& v, LONG fallback) {
  switch (v.vt) {
    case VT_I2:
      return v.iVal;
    case VT_I4:
      return v.lVal;
    case VT_BOOL:
      // True maps to -1, the VARIANT_BOOL value for true.
      return v.boolVal ? -1 : 0;
    default:
      return fallback;
  }
}

std::string ExtensionOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t separator = path.find_last_of("\\/");
  // A dot before the last separator belongs to a folder name. For example, "C:\a.b\file" has no
  // extension, while "x.DOC" gives "doc".
  if (dot == std::string::npos || (separator != std::string::npos && separator > dot))
    return std::string();
  return ZqAscii::ToLower(path.substr(dot + 1));
}

std::string NameOf(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

[[noreturn]] void Fail(HRESULT code, const std::string& description) {
  // It always throws, which callers rely on when they continue past a check.
  throw DispatchFailure{FailureForm::Natural, code, description};
}

// Reads a whole file through the file layer; false when it cannot be read or
// is larger than any document the stand-in takes.
bool ReadFile(const std::string& path, std::string* bytes) {
  CFile file;
  // shareDenyNone lets the file be read while others have it open.
  if (path.empty() || !file.Open(path, CFile::modeRead | CFile::shareDenyNone))
    return false;
  const uint64_t length = file.GetLength();
  // The size limit is checked before any memory is allocated for the contents.
  if (length > kMaxDocumentFileSize)
    return false;
  bytes->assign(static_cast<size_t>(length), '\0');
  try {
    // An empty file skips Read. Read may return fewer bytes than asked for, so the string is cut
    // to the count actually read.
    const UINT read = bytes->empty() ? 0 : file.Read(bytes->data(), static_cast<UINT>(length));
    bytes->resize(read);
  } catch (const CException&) {
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  CFile file;
  // modeCreate truncates an existing file.
  if (path.empty() || !file.Open(path, CFile::modeCreate | CFile::modeWrite))
    return false;
  try {
    // Close is inside the try, so an error raised on close also counts as a failed write.
    file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
    file.Close();
  } catch (const CException&) {
    return false;
  }
  return true;
}

std::string ToString(const JournalEntry& entry) {
  // The array is indexed by the CallKind value, so its order must follow that enumeration. A line
  // reads like "1 MailMerge.Execute call VT_BOOL:false".
  static const char* const kKinds[] = {"get", "put", "call"};
  std::string text = std::to_string(entry.instance) + " " + entry.object + "." + entry.member + " " +
                     kKinds[static_cast<int>(entry.kind)];
  for (size_t i = 0; i < entry.args.size(); ++i)
    text += (i == 0 ? " " : ", ") + JournalText(entry.args[i]);
  return text;
}

void Instance::Enter(const char* object, const char* member, CallKind kind, std::vector<VARIANT> args) {
  const std::string name = std::string(object) + "." + member;
  std::optional<DispatchFailure> failure;
  bool closing = false;
  {
    std::lock_guard<std::mutex> lock(server->m_mutex);
    // Every call is journaled, including calls on an instance already gone, and the line is also
    // appended to the journal file when a path is set.
    server->m_journal.push_back(JournalEntry{number, object, member, kind, std::move(args)});
    if (!server->m_journalPath.empty())
      AppendJournalLine(server->m_journalPath, ToString(server->m_journal.back()));
    const Scenario& scenario = server->m_scenario;
    if (!gone && scenario.userClose) {
      const UserClose& close = *scenario.userClose;
      if ((close.instance == 0 || close.instance == number) && (close.member.empty() || close.member == name) &&
          ++server->m_closeCount == close.nth) {
        closing = true;
        goneCode = close.goneCode;
      }
    }
    // The closing call and the calls of a gone instance advance no failure counter. Every matching
    // rule advances on each call, and the first rule to reach its nth supplies the failure.
    if (!gone && !closing) {
      for (size_t i = 0; i < scenario.failures.size(); ++i) {
        const InjectedFailure& rule = scenario.failures[i];
        if ((rule.instance == 0 || rule.instance == number) && (rule.member.empty() || rule.member == name) &&
            ++server->m_failureCounts[i] == rule.nth && !failure)
          failure = DispatchFailure{rule.form, rule.code, rule.description};
      }
    }
  }
  if (closing)
    Leave();
  if (gone)
    throw DispatchFailure{FailureForm::Natural, goneCode, std::string()};
  if (failure)
    throw *failure;
}

}  // namespace Word
