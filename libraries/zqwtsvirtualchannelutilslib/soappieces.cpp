// A SOAP packet body decoded and loaded a piece at a time, its file texts decoded straight into unnamed files.
#include "libraries/zqwtsvirtualchannelutilslib/soappieces.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "libraries/errors/zqexception.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "platform/file/cfile.h"

namespace ZqVirtualChannel {

namespace {

// The element depth of the method element's children: Envelope, Body, method.
constexpr int kParameterDepth = 4;

// An unnamed file in the private temporary folder.
ZqFile::SpoolFile MakeSpoolFile() {
  const std::string folder = FileUtils::GetTempFolderPath();
  try {
    return ZqFile::SpoolFile(folder);
  } catch (const ZqFile::SpoolFileError& error) {
    ZQ_THROW("Could not make a spool file in %s, error %d", folder.c_str(), error.Error());
  }
}

}  // namespace

SpooledFile::SpooledFile(Form form) : m_form(form), m_file(MakeSpoolFile()) {}

SpooledFile::~SpooledFile() = default;

bool SpooledFile::Flush() {
  if (!m_file.Write(m_buffer.data(), m_used))
    return false;
  m_size += m_used;
  m_used = 0;
  return true;
}

// The buffer grows, by doubling, to what the file's text needs and at most
// a piece and its decoded bytes, so a small file costs no piece-sized buffer.
void SpooledFile::MakeRoom(size_t bytes) {
  if (m_buffer.size() >= bytes)
    return;
  constexpr size_t kMostBytes = kSpoolPieceLength + CBase64PieceDecoder::MaxBytes(kSpoolPieceLength);
  m_buffer.resize(std::max(bytes, std::min(kMostBytes, 2 * m_buffer.size())));
}

bool SpooledFile::AppendBase64(std::string_view text) {
  if (m_form == Form::text) {
    for (size_t i = 0; m_blank && i < text.size(); ++i)
      m_blank = text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n';
    while (!text.empty()) {
      const std::string_view piece = text.substr(0, kSpoolPieceLength);
      text.remove_prefix(piece.size());
      MakeRoom(m_used + piece.size());
      std::memcpy(m_buffer.data() + m_used, piece.data(), piece.size());
      m_used += piece.size();
      if (m_used >= kSpoolPieceLength && !Flush())
        return false;
    }
    return true;
  }
  while (!text.empty()) {
    const std::string_view piece = text.substr(0, kSpoolPieceLength);
    text.remove_prefix(piece.size());
    MakeRoom(m_used + CBase64PieceDecoder::MaxBytes(piece.size()));
    m_used += m_decoder.Feed(piece, m_buffer.data() + m_used);
    if (m_used >= kSpoolPieceLength && !Flush())
      return false;
  }
  return true;
}

bool SpooledFile::FinishBase64() {
  if (m_form == Form::decoded) {
    MakeRoom(m_used + 3);
    m_used += m_decoder.Finish(m_buffer.data() + m_used);
  }
  return Flush();
}

size_t SpooledFile::ReadAt(uint64_t at, char* buffer, size_t capacity) const {
  const size_t length = static_cast<size_t>(std::min<uint64_t>(capacity, at < m_size ? m_size - at : 0));
  try {
    m_file.ReadAt(at, buffer, length);
  } catch (const ZqFile::SpoolFileError& error) {
    ZQ_THROW("Could not read back a spool file, error %d", error.Error());
  }
  return length;
}

void SpooledFile::CopyTo(CFile& file) const {
  const size_t pieceLength = static_cast<size_t>(std::min<uint64_t>(kSpoolPieceLength, m_size));
  std::vector<char> piece(pieceLength);
  if (m_form == Form::decoded) {
    for (uint64_t at = 0; at < m_size;) {
      const size_t read = ReadAt(at, piece.data(), piece.size());
      file.Write(piece.data(), static_cast<UINT>(read));
      at += read;
    }
    return;
  }
  CBase64PieceDecoder decoder;
  std::vector<BYTE> bytes(CBase64PieceDecoder::MaxBytes(pieceLength) + 3);
  for (uint64_t at = 0; at < m_size;) {
    const size_t read = ReadAt(at, piece.data(), piece.size());
    if (const size_t decoded = decoder.Feed(std::string_view(piece.data(), read), bytes.data()))
      file.Write(bytes.data(), static_cast<UINT>(decoded));
    at += read;
  }
  if (const size_t decoded = decoder.Finish(bytes.data()))
    file.Write(bytes.data(), static_cast<UINT>(decoded));
}

SpooledBody::SpooledBody() : m_file(MakeSpoolFile()) {}

SpooledBody::~SpooledBody() = default;

void SpooledBody::Append(std::string_view bytes) {
  if (m_start.size() < kHeldStartLength)
    m_start.append(bytes.substr(0, kHeldStartLength - m_start.size()));
  m_size += bytes.size();
  if (m_held) {
    m_memory.append(bytes);
    return;
  }
  const uint64_t before = m_file.Size();
  if (!m_lost && !m_file.Write(bytes.data(), bytes.size()))
    HoldInMemory(bytes.substr(static_cast<size_t>(m_file.Size() - before)));
}

// The answer limits already bound the body, and before spooling it was held
// in memory whole anyway.
void SpooledBody::HoldInMemory(std::string_view unwritten) {
  const int writeError = m_file.WriteError();
  try {
    m_memory.resize(static_cast<size_t>(m_file.Size()));
    m_file.ReadAt(0, m_memory.data(), m_memory.size());
    m_memory.append(unwritten);
    m_held = true;
    return;
  } catch (const ZqFile::SpoolFileError&) {
    // The write's failure is the one the user can act on.
  } catch (const std::bad_alloc&) {
  }
  std::string().swap(m_memory);
  m_lost = true;
  m_cause = ZqFile::SpoolFileError::Cause(writeError);
}

std::string_view SpooledBody::Read(size_t at, size_t length) {
  length = std::min({length, kPayloadPieceLength, at < m_size ? m_size - at : 0});
  if (m_lost || length == 0)
    return {};
  if (m_held)
    return std::string_view(m_memory).substr(at, length);
  if (m_piece.size() < length)
    m_piece.resize(length);
  try {
    m_file.ReadAt(at, m_piece.data(), length);
  } catch (const ZqFile::SpoolFileError&) {
    return {};
  }
  return std::string_view(m_piece.data(), length);
}

std::string SpooledBody::ReadAll() const {
  if (m_lost)
    ZQ_THROW("Could not write a spool file of %zu bytes: %s", m_size, m_cause.c_str());
  if (m_held)
    return m_memory;
  std::string body(m_size, '\0');
  try {
    m_file.ReadAt(0, body.data(), m_size);
  } catch (const ZqFile::SpoolFileError& error) {
    ZQ_THROW("Could not read back a spool file, error %d", error.Error());
  }
  return body;
}

namespace {

// A nested document's text handed, as the outer load meets it, to a load of
// its own on another thread: the outer parser pushes the text, the nested one
// pulls it, each with the rules of a whole load. At most kQueuedPieces pieces
// of about kHandOffLength characters wait between them.
class NestedLoad {
 public:
  NestedLoad(size_t maxTextLength, const XmlDomTextDiversion* diversion) {
    m_filling.reserve(kHandOffLength);
    m_thread = std::thread([this, maxTextLength, diversion] {
      XmlDomDocumentPtr document = XmlDomDocument::Create();
      bool loaded = false;
      try {
        loaded = document->loadXMLPieces([this](char* buffer, size_t capacity) { return Read(buffer, capacity); },
                                         maxTextLength, diversion);
      } catch (...) {
        // A load that throws has not loaded.
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      if (loaded)
        m_document = std::move(document);
      m_done = true;
      m_changed.notify_all();
    });
  }
  ~NestedLoad() { End(); }
  NestedLoad(const NestedLoad&) = delete;
  NestedLoad& operator=(const NestedLoad&) = delete;

  // Adds the next characters; false once the nested load has ended early.
  bool Append(std::string_view text) {
    m_filling.append(text);
    return m_filling.size() < kHandOffLength || Hand();
  }

  // Ends the text and waits for the load: its document, or null when it did
  // not load or ended before it had read the whole text.
  XmlDomDocumentPtr Finish() {
    if (!m_filling.empty() && !Hand())
      return nullptr;
    End();
    return m_sawEnd ? m_document : nullptr;
  }

 private:
  static constexpr size_t kHandOffLength = 64 * 1024;
  static constexpr size_t kQueuedPieces = 4;

  bool Hand() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queue.size() < kQueuedPieces || m_done; });
    if (m_done)
      return false;
    m_queue.push_back(std::move(m_filling));
    m_changed.notify_all();
    m_filling = std::string();
    m_filling.reserve(kHandOffLength);
    return true;
  }

  void End() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_closed = true;
      m_changed.notify_all();
    }
    if (m_thread.joinable())
      m_thread.join();
  }

  // On the loading thread.
  size_t Read(char* buffer, size_t capacity) {
    if (m_readAt == m_reading.size()) {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return !m_queue.empty() || m_closed; });
      if (m_queue.empty()) {
        m_sawEnd = true;
        return 0;
      }
      m_reading = std::move(m_queue.front());
      m_queue.pop_front();
      m_readAt = 0;
      m_changed.notify_all();
    }
    const size_t length = std::min(capacity, m_reading.size() - m_readAt);
    memcpy(buffer, m_reading.data() + m_readAt, length);
    m_readAt += length;
    return length;
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::string> m_queue;  // under m_mutex, as are m_closed, m_done and m_document
  bool m_closed = false;
  bool m_done = false;
  XmlDomDocumentPtr m_document;
  std::string m_filling;  // the outer thread's
  std::string m_reading;  // the loading thread's, as is what follows
  size_t m_readAt = 0;
  bool m_sawEnd = false;
  std::thread m_thread;
};

SoapLoadInPieces LoadInPieces(SoapTextPieces& text, const SoapDecodeOptions& options) {
  const SoapNestedDocuments& nested = options.nested;
  SoapLoadInPieces result;
  std::set<std::string> nestedNames;
  std::map<std::string, std::unique_ptr<NestedLoad>> nestedLoads;
  // The form of each element's spool, decided as the element begins.
  std::map<std::string, SpooledFile::Form> forms;
  auto spoolOf = [&result, &forms](const std::string& name) -> SpooledFile& {
    std::unique_ptr<SpooledFile>& file = result.files[name];
    if (file == nullptr)
      file = std::make_unique<SpooledFile>(forms[name]);
    return *file;
  };
  XmlDomTextDiversion diversion;
  diversion.depth = kParameterDepth;
  diversion.wants = [&](const std::string& method, const std::string& name) {
    if (nested.wants && nested.wants(method, name)) {
      nestedNames.insert(name);
      return true;
    }
    if (options.fileElements && options.fileElements(method, name)) {
      forms[name] = SpooledFile::Form::decoded;
      return true;
    }
    if (options.textElements && options.textElements(method, name)) {
      forms[name] = SpooledFile::Form::text;
      return true;
    }
    return false;
  };
  // A text kept as it came may hold any character, kept in Windows-1252.
  diversion.beyondAscii = [&forms](const std::string& name) {
    const auto form = forms.find(name);
    return form != forms.end() && form->second == SpooledFile::Form::text;
  };
  diversion.sink = [&](const std::string& name, std::string_view piece) {
    if (nestedNames.count(name) != 0) {
      std::unique_ptr<NestedLoad>& load = nestedLoads[name];
      if (load == nullptr)
        load = std::make_unique<NestedLoad>(nested.maxTextLength, nested.diversion);
      return load->Append(piece);
    }
    return spoolOf(name).AppendBase64(piece);
  };
  XmlDomDocumentPtr document = XmlDomDocument::Create();
  document->setProperty("SelectionNamespaces", "xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'");
  const bool loaded = document->loadXMLPieces(
      [&text](char* buffer, size_t capacity) { return text.Read(buffer, capacity); }, options.maxTextLength,
      options.fileElements || options.textElements || nested.wants ? &diversion : nullptr);
  // The text must also have been read to its end: the loader stops at the
  // document element's end, and what follows could still fail the decode.
  char rest[64];
  while (loaded && text.Read(rest, sizeof rest) > 0) {
  }
  if (!loaded || text.Failed())
    return SoapLoadInPieces();

  // A file element's text counts only where the method element holds it;
  // anything else is left to the whole load.
  for (const auto& [name, element] : document->divertedElements()) {
    XmlDomNodePtr body = document->selectSingleNode("//soap:Envelope/soap:Body");
    XmlDomNodePtr method = body ? body->firstChild() : nullptr;
    XmlDomNodePtr held;
    if (method != nullptr) {
      for (const XmlDomNodePtr& child : method->childNodes()) {
        if (child->nodeName() == name)
          held = child;
      }
    }
    if (held == nullptr || !held->isSameNode(*element))
      return SoapLoadInPieces();
    if (nestedNames.count(name) != 0) {
      // An element without text holds no document.
      const auto load = nestedLoads.find(name);
      XmlDomDocumentPtr loaded = load != nestedLoads.end() ? load->second->Finish() : nullptr;
      if (loaded == nullptr)
        return SoapLoadInPieces();
      result.nested[name] = std::move(loaded);
      continue;
    }
    // An element without text makes no file of its own.
    if (!spoolOf(name).FinishBase64())
      return SoapLoadInPieces();
  }
  text.LogDecoded();
  result.document = std::move(document);
  result.textLength = text.TextLength();
  result.textStart = text.TextStart();
  return result;
}

}  // namespace

SoapLoadInPieces LoadSoapCallInPieces(std::string_view body, const SoapDecodeOptions& options) {
  SoapTextPieces text(body, options.maxTextLength, options.startLength);
  return LoadInPieces(text, options);
}

SoapLoadInPieces LoadSoapCallInPieces(size_t bodyLength, const PacketBodyReader& reader,
                                      const SoapDecodeOptions& options) {
  SoapTextPieces text(bodyLength, reader, options.maxTextLength, options.startLength);
  return LoadInPieces(text, options);
}

}  // namespace ZqVirtualChannel
