// A SOAP packet body decoded and loaded a piece at a time, its file texts decoded straight into unnamed files.
#include "libraries/zqwtsvirtualchannelutilslib/soappieces.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "libraries/errors/zqexception.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "platform/file/cfile.h"

namespace ZqVirtualChannel {

namespace {

// The element depth of the method element's children: Envelope, Body, method.
constexpr int kParameterDepth = 4;

// An unnamed file in folder; a file system without unnamed files gets a
// private name that is removed at once.
int OpenUnnamedFile(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
    return fd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = FileUtils::GetTempFileName("zqspool", "tmp", folder);
    fd = open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      unlink(path.c_str());
      return fd;
    }
    if (errno != EEXIST)
      break;
  }
  return -1;
}

}  // namespace

SpooledFile::SpooledFile(Form form) : m_form(form) {
  const std::string folder = FileUtils::GetTempFolderPath();
  m_fd = OpenUnnamedFile(folder);
  if (m_fd < 0)
    ZQ_THROW("Could not make a spool file in %s, error %d", folder.c_str(), errno);
}

SpooledFile::~SpooledFile() {
  if (m_fd >= 0)
    close(m_fd);
}

bool SpooledFile::Flush() {
  const BYTE* at = m_buffer.data();
  size_t left = m_used;
  while (left > 0) {
    const ssize_t written = write(m_fd, at, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    at += written;
    left -= static_cast<size_t>(written);
  }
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
  size_t done = 0;
  while (done < length) {
    const ssize_t read = pread(m_fd, buffer + done, length - done, static_cast<off_t>(at + done));
    if (read < 0 && errno == EINTR)
      continue;
    if (read <= 0)
      ZQ_THROW("Could not read back a spool file, error %d", read < 0 ? errno : 0);
    done += static_cast<size_t>(read);
  }
  return done;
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

SpooledBody::SpooledBody() {
  const std::string folder = FileUtils::GetTempFolderPath();
  m_fd = OpenUnnamedFile(folder);
  if (m_fd < 0)
    ZQ_THROW("Could not make a spool file in %s, error %d", folder.c_str(), errno);
}

SpooledBody::~SpooledBody() {
  if (m_fd >= 0)
    close(m_fd);
}

void SpooledBody::Append(std::string_view bytes) {
  if (m_start.size() < kHeldStartLength)
    m_start.append(bytes.substr(0, kHeldStartLength - m_start.size()));
  m_size += bytes.size();
  while (!m_lost && !bytes.empty()) {
    const ssize_t written = write(m_fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      m_lost = true;
    else
      bytes.remove_prefix(static_cast<size_t>(written));
  }
}

std::string_view SpooledBody::Read(size_t at, size_t length) {
  length = std::min({length, kPayloadPieceLength, at < m_size ? m_size - at : 0});
  if (m_lost || length == 0)
    return {};
  if (m_piece.size() < length)
    m_piece.resize(length);
  size_t done = 0;
  while (done < length) {
    const ssize_t read = pread(m_fd, m_piece.data() + done, length - done, static_cast<off_t>(at + done));
    if (read < 0 && errno == EINTR)
      continue;
    if (read <= 0)
      return {};
    done += static_cast<size_t>(read);
  }
  return std::string_view(m_piece.data(), length);
}

std::string SpooledBody::ReadAll() const {
  if (m_lost)
    ZQ_THROW("Could not write a spool file of %zu bytes", m_size);
  std::string body(m_size, '\0');
  for (size_t done = 0; done < m_size;) {
    const ssize_t read = pread(m_fd, body.data() + done, m_size - done, static_cast<off_t>(done));
    if (read < 0 && errno == EINTR)
      continue;
    if (read <= 0)
      ZQ_THROW("Could not read back a spool file, error %d", read < 0 ? errno : 0);
    done += static_cast<size_t>(read);
  }
  return body;
}

namespace {

SoapLoadInPieces LoadInPieces(SoapTextPieces& text, size_t maxTextLength, const SoapFileElements& isFileElement,
                              const SoapFileElements& isTextElement) {
  SoapLoadInPieces result;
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
    if (isFileElement && isFileElement(method, name)) {
      forms[name] = SpooledFile::Form::decoded;
      return true;
    }
    if (isTextElement && isTextElement(method, name)) {
      forms[name] = SpooledFile::Form::text;
      return true;
    }
    return false;
  };
  // A text kept as it came may hold any character, kept in Windows-1252.
  diversion.beyondAscii = [&forms](const std::string& name) { return forms[name] == SpooledFile::Form::text; };
  diversion.sink = [&spoolOf](const std::string& name, std::string_view piece) {
    return spoolOf(name).AppendBase64(piece);
  };
  XmlDomDocumentPtr document = XmlDomDocument::Create();
  document->setProperty("SelectionNamespaces", "xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'");
  const bool loaded =
      document->loadXMLPieces([&text](char* buffer, size_t capacity) { return text.Read(buffer, capacity); },
                              maxTextLength, isFileElement || isTextElement ? &diversion : nullptr);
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

SoapLoadInPieces LoadSoapCallInPieces(std::string_view body, size_t maxTextLength,
                                      const SoapFileElements& isFileElement, size_t startLength,
                                      const SoapFileElements& isTextElement) {
  SoapTextPieces text(body, maxTextLength, startLength);
  return LoadInPieces(text, maxTextLength, isFileElement, isTextElement);
}

SoapLoadInPieces LoadSoapCallInPieces(size_t bodyLength, const PacketBodyReader& reader, size_t maxTextLength,
                                      const SoapFileElements& isFileElement, size_t startLength,
                                      const SoapFileElements& isTextElement) {
  SoapTextPieces text(bodyLength, reader, maxTextLength, startLength);
  return LoadInPieces(text, maxTextLength, isFileElement, isTextElement);
}

}  // namespace ZqVirtualChannel
