// One document of the local Microsoft Word: saving by extension, closing, printing, text, merge data, page numbers.
#include "libraries/zqwordprocessorlib/msworddocument.h"

#include "libraries/errors/zqexception.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwordprocessorlib/wordcalls.h"
#include "platform/file/filesystem.h"
#include "platform/mfc/coledispatchexception.h"
#include "platform/mfcole/oledispatchdriver.h"

namespace MsWord {

namespace {

constexpr HRESULT kPrinterSetupError = MakeHResult(0x800A1416u);

template <class T>
const std::shared_ptr<T>& Require(const std::shared_ptr<T>& object) {
  if (!object)
    _com_raise_error(E_POINTER);
  return object;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

CMSWordDocument::~CMSWordDocument() {
  for (const std::string& file : m_tempFiles)
    ZqFile::DeleteFile(file);
}

LONG CMSWordDocument::FormatForExtension(const std::string& extension, LONG fallback) {
  static const struct {
    const char* extension;
    LONG format;
  } kFormats[] = {{"doc", 0}, {"docx", 12}, {"docm", 13}, {"dot", 1}, {"dotx", 14}, {"dotm", 15}};
  const std::string lower = Lower(extension);
  for (const auto& entry : kFormats)
    if (lower == entry.extension)
      return entry.format;
  return fallback;
}

void CMSWordDocument::SaveWithFormat(const std::string& path, LONG format) {
  Require(m_document);
  std::vector<VARIANT> args = {MakeVariantText(path),
                               MakeVariantLong(format),
                               ArgFalse(),
                               ArgOmitted(),
                               ArgFalse(),
                               ArgOmitted(),
                               ArgFalse(),
                               ArgOmitted(),
                               ArgOmitted(),
                               ArgOmitted(),
                               ArgOmitted()};
  TypedCall([&] { m_document->SaveAs(args); });
}

void CMSWordDocument::SaveAs(const std::string& path) {
  SaveWithFormat(path, FormatForExtension(FileUtils::GetFileExtension(path), 0));
}

void CMSWordDocument::SaveAs(const std::string& path, const std::string& formatName) {
  const std::string& source = formatName.empty() ? path : formatName;
  SaveWithFormat(path, FormatForExtension(FileUtils::GetFileExtension(source), 1));
}

void CMSWordDocument::SetSaved(bool saved) {
  Require(m_document);
  TypedCall([&] { m_document->PutSaved(saved); });
}

void CMSWordDocument::Close() {
  RunGuarded(__FILE__, 295, [&] {
    Require(m_document);
    TypedCall([&] { m_document->Close(MakeVariantLong(0), ArgFalse(), ArgFalse()); });
  });
}

void CMSWordDocument::Print() {
  RunGuarded(__FILE__, 284, [&] {
    try {
      Require(m_document);
      std::vector<VARIANT> args = {ArgFalse()};
      args.resize(18, ArgOmitted());
      TypedCall([&] { m_document->PrintOut(args); });
    } catch (const COleDispatchException& e) {
      if (e.m_scError != kPrinterSetupError)
        throw;
      throw CZqWordProcessorException(
          &e, CZqWordProcessorException::kindShowMessage,
          "Windows cannot print due to a problem with the current printer setup. You should try one or more of the "
          "following: \r\n- Check that your default printer is correct. \r\n- Check the printer by printing a test "
          "page from Windows. \r\n- Make sure the printer is turned on and is online. \r\n- Reinstall the printer "
          "driver. \r\n- Try changing your default printer. \r\n\r\nIf the problem persists, please contact your IT "
          "administrator to resolve the printer setup issue.",
          __FILE__, 278);
    }
  });
}

std::string CMSWordDocument::GetText() {
  Require(m_document);
  auto content = TypedCall([&] { return m_document->GetContent(); });
  if (!content)
    return std::string();
  return TypedCall([&] { return content->GetText(); });
}

void CMSWordDocument::OpenDataSource(const std::string& dataFile, bool save) {
  Require(m_document);
  auto mailMerge = Require(TypedCall([&] { return m_document->GetMailMerge(); }));
  auto dataSource = Require(TypedCall([&] { return mailMerge->GetDataSource(); }));
  const std::string attached = TypedCall([&] { return dataSource->GetName(); });
  if (Lower(attached) == Lower(dataFile))
    return;
  const std::vector<VARIANT> args = {MakeVariantText(dataFile),
                                     MakeVariantText("wdOpenFormatAuto"),
                                     ArgFalse(),
                                     ArgFalse(),
                                     ArgTrue(),
                                     ArgFalse(),
                                     ArgEmptyText(),
                                     ArgEmptyText(),
                                     ArgFalse(),
                                     ArgEmptyText(),
                                     ArgEmptyText(),
                                     ArgEmptyText(),
                                     ArgEmptyText(),
                                     ArgEmptyText()};
  TypedCall([&] { mailMerge->OpenDataSource(args); });
  if (save)
    TypedCall([&] { m_document->Save(); });
}

void CMSWordDocument::ProcessFieldTags(bool /*includeHeadersAndFooters*/) {
  ZQ_THROW("MsWord::CMSWordDocument::ProcessFieldTags - the field-code engine is not available in this build");
}

void CMSWordDocument::ContinuePageNumbering() {
  Require(m_document);
  for (LONG i = 1;; ++i) {
    auto sections = Require(TypedCall([&] { return m_document->GetSections(); }));
    if (i > TypedCall([&] { return sections->GetCount(); }))
      break;
    auto section = Require(TypedCall([&] { return sections->Item(i); }));
    auto headers = Require(TypedCall([&] { return section->GetHeaders(); }));
    auto footers = Require(TypedCall([&] { return section->GetFooters(); }));
    for (const auto& kinds : {headers, footers}) {
      for (LONG item = 1; item <= 3; ++item) {
        auto headerFooter = Require(TypedCall([&] { return kinds->Item(item); }));
        if (TypedCall([&] { return headerFooter->GetExists(); })) {
          auto pageNumbers = Require(TypedCall([&] { return headerFooter->GetPageNumbers(); }));
          TypedCall([&] { pageNumbers->PutRestartNumberingAtSection(false); });
        }
      }
    }
  }
}

}  // namespace MsWord
