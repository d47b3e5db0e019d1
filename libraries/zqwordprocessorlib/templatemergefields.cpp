// Merge-field discovery in Word 97-2003 templates (piece table, else raw bytes) and Office 2007 packages (libzip).
#include "libraries/zqwordprocessorlib/templatemergefields.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqexception.h"
#include "libraries/zqwordprocessorlib/mswordparser.h"
#include "platform/file/cfile.h"
#include "platform/sessionend/sessionend.h"
#include "platform/wintypes/asciitext.h"
#include "platform/word/documentfile.h"

namespace {

// Prefix of every message that ThrowDecompressionFailure throws, so that callers and tests can
// match on how a message begins.
constexpr char kDecompressionFailed[] = "ZqUncompressWordTemplateFieldsToMap: File decompression failed - ";

// Tests a plain char against space and the controls from tab through carriage return, so a byte
// above 0x7F, negative where char is signed, is simply not white space.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The whole file through the file layer, or false when it is over limit; a
// file that cannot be opened throws CFileException.
bool ReadTemplateBytes(const std::string& path, uint64_t limit, std::string& bytes) {
  // Construction opens the file or throws CFileException; callers either catch it or let it pass
  // on.
  CFile file(path, CFile::modeRead | CFile::shareDenyNone);
  const uint64_t length = file.GetLength();
  // The length is checked before anything is allocated, so an oversized file costs no memory.
  if (length > limit)
    return false;
  bytes.assign(static_cast<size_t>(length), '\0');
  size_t done = 0;
  // Reads in chunks of at most 16 MiB (1 << 24) so each count fits a UINT; a read of 0 stops
  // early, and the resize below keeps only what arrived.
  while (done < bytes.size()) {
    const UINT read =
        file.Read(bytes.data() + done, static_cast<UINT>(std::min<size_t>(bytes.size() - done, 1u << 24)));
    if (read == 0)
      break;
    done += read;
  }
  bytes.resize(done);
  return true;
}

// Tells why the package at path could not be read, by what the file holds.
[[noreturn]] void ThrowDecompressionFailure(const std::string& path, const std::string& description) {
  // The file is opened again here because the reason for failing may be that it cannot be opened
  // at all, and that case needs its own message built from the system's last error.
  CFile file;
  CFileException error(CFileException::none, 0, path);
  if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone, &error))
    ThrowZqException(CZqException(1543, __FILE__), "%sCould not open template : %s", kDecompressionFailed,
                     FormatLastErrorText(nullptr).c_str());
  char first[2] = {0, 0};
  UINT read = 0;
  try {
    // One retry for the second byte after a one-byte read; a read that throws counts as nothing
    // read and so ends up as "invalid size".
    read = file.Read(first, 2);
    if (read == 1)
      read += file.Read(first + 1, 1);
  } catch (const CFileException&) {
    read = 0;
  }
  // Covers an empty file too, which libzip alone would accept as an empty package.
  if (read < 2)
    ThrowZqException(CZqException(1528, __FILE__), "%sTemplate has an invalid size!", kDecompressionFailed);
  // Only the first two bytes decide the message; a zip gets the reader's own description, for
  // example "Not a zip archive" or the text about a part over the cap.
  switch (Word::SniffFileKind(std::string(first, 2))) {
    case Word::FileKind::ZipPackage:
      ThrowZqException(CZqException(1546, __FILE__), "%s%s", kDecompressionFailed, description.c_str());
    case Word::FileKind::CompoundFile:
      ThrowZqException(CZqException(1536, __FILE__),
                       "%sThe template appears to be a legacy Word template (.dot) with an incorrect extension of "
                       "(.dotx). Please correct this and try again.",
                       kDecompressionFailed);
    // Any kind that is neither a zip nor a compound file.
    default:
      ThrowZqException(CZqException(1538, __FILE__), "%sThe template is not a valid Office 2007 OpenXML template!",
                       kDecompressionFailed);
  }
}

// A single deleter serves both libzip handle types held in unique_ptr; zip_discard closes the
// archive without writing anything back.
struct ZipDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// A byte buffer that grows without clearing what it adds.
struct PartBuffer {
  // data holds capacity bytes, and only the first size of them are filled.
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
  size_t size = 0;

  // Makes room for at least wanted bytes, at most limit (wanted <= limit):
  // doubling, so a part read in pieces is copied a bounded number of times.
  void Reserve(uint64_t wanted, uint64_t limit) {
    if (wanted <= capacity)
      return;
    // Example: capacity 0 and wanted 10 give max(10, 0, 65536) = 65536; capacity 65536 and wanted
    // 65537 give 131072. Each result is then clipped to limit, which is never below wanted.
    const uint64_t larger = std::min<uint64_t>(limit, std::max<uint64_t>({wanted, 2 * uint64_t{capacity}, 1u << 16}));
    // Plain new char[] leaves the new bytes uninitialised; only the filled prefix is copied over.
    std::unique_ptr<char[]> grown(new char[static_cast<size_t>(larger)]);
    if (size != 0)
      std::memcpy(grown.get(), data.get(), size);
    data = std::move(grown);
    capacity = static_cast<size_t>(larger);
  }
  // The view stays valid only until the next Reserve or ReadPart on this buffer.
  std::string_view View() const { return std::string_view(data.get(), size); }
};

// Reads a member's raw bytes (deflated, or stored) into part, at most limit
// bytes of it: every byte inflated counts, whatever the buffer already holds
// from an earlier part. False with description set for a read or inflate
// error, or with description empty when the part is over limit.
bool ReadPart(zip_file_t* file, bool deflated, uint64_t limit, uint64_t expected, PartBuffer& part,
              std::string& description) {
  // Only size is reset; the allocation from the previous part is kept and reused.
  part.size = 0;
  // A stated size above the limit is not reserved for, so memory grows only as bytes actually
  // arrive; an unknown size (0) reserves nothing.
  if (expected <= limit)
    part.Reserve(expected, limit);
  z_stream stream{};
  // Raw inflate with negative window bits, because the member is opened with ZIP_FL_COMPRESSED and
  // its data has no zlib header.
  if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    description = "The inflater could not be started.";
    return false;
  }
  // Guard that calls inflateEnd on every return path, but only when inflateInit2 actually ran.
  struct End {
    z_stream* stream;
    bool active;
    ~End() {
      if (active)
        inflateEnd(stream);
    }
  } end{&stream, deflated};
  char input[65536];
  int status = Z_OK;
  for (;;) {
    const zip_int64_t read = zip_fread(file, input, sizeof input);
    if (read < 0) {
      description = zip_error_strerror(zip_file_get_error(file));
      return false;
    }
    if (read == 0)
      break;
    if (!deflated) {
      // The check is written as limit - part.size so it cannot overflow, since size never exceeds
      // limit; returning false with description left empty signals "over limit".
      if (static_cast<uint64_t>(read) > limit - part.size)
        return false;
      part.Reserve(part.size + static_cast<uint64_t>(read), limit);
      std::memcpy(part.data.get() + part.size, input, static_cast<size_t>(read));
      part.size += static_cast<size_t>(read);
      continue;
    }
    stream.next_in = reinterpret_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(read);
    // Feeds this chunk until it is fully consumed or the stream ends.
    while (stream.avail_in > 0 && status != Z_STREAM_END) {
      if (part.size == part.capacity && part.size < limit)
        part.Reserve(part.size + 1, limit);
      // At the limit, one byte of room tells whether the part holds more.
      const bool atLimit = part.size >= limit;
      char probe = 0;
      // Below the limit, output goes straight into the buffer, room capped at 1 GiB to fit a uInt.
      // At the limit it goes to a one-byte probe, so a 32 MiB limit with 32 MiB already filled
      // fails on the first extra byte.
      stream.next_out = reinterpret_cast<Bytef*>(atLimit ? &probe : part.data.get() + part.size);
      stream.avail_out =
          atLimit
              ? 1u
              : static_cast<uInt>(std::min<uint64_t>(std::min<uint64_t>(part.capacity, limit) - part.size, 1u << 30));
      const uInt before = stream.avail_out;
      status = inflate(&stream, Z_NO_FLUSH);
      const uInt produced = before - stream.avail_out;
      // Any byte produced into the probe proves the part is larger than limit.
      if (atLimit && produced != 0)
        return false;
      part.size += produced;
      // Z_BUF_ERROR only means no progress was possible with these buffers, so it is not treated
      // as damage.
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        description = std::string("The part's compressed data is damaged: ") +
                      (stream.msg != nullptr ? stream.msg : "inflate failed") + ".";
        return false;
      }
    }
    // Bytes after the end of the deflate stream are not read.
    if (status == Z_STREAM_END)
      break;
  }
  if (deflated) {
    // Compressed input that ran out before Z_STREAM_END is a truncated stream.
    if (status != Z_STREAM_END) {
      description = "The part's compressed data ends early.";
      return false;
    }
  }
  return true;
}

}  // namespace

void MergeFieldCounts::Add(const std::string& name) {
  // m_index maps each name to its position in m_entries, so a repeat is one hash lookup and one
  // increment, while m_entries keeps first-met order.
  const auto it = m_index.find(name);
  if (it != m_index.end()) {
    ++m_entries[it->second].second;
    return;
  }
  // The index is recorded before emplace_back, so it equals the new entry's position.
  m_index.emplace(name, m_entries.size());
  m_entries.emplace_back(name, 1);
}

int32_t MergeFieldCounts::Count(const std::string& name) const {
  const auto it = m_index.find(name);
  return it == m_index.end() ? 0 : m_entries[it->second].second;
}

bool IsSearchedOfficePart(const std::string& memberName) {
  std::string name = memberName;
  // Backslashes become slashes, so "word\document.xml" matches as well.
  std::replace(name.begin(), name.end(), '\\', '/');
  static constexpr std::string_view kFolder = "word/";
  static constexpr std::string_view kExtension = ".xml";
  // The length check keeps both substrings in range; "word/" is compared without regard to case,
  // so "WORD/Footer2.XML" passes.
  if (name.size() < kFolder.size() + kExtension.size() ||
      !ZqAscii::EqualsNoCase(std::string_view(name).substr(0, 5), kFolder))
    return false;
  const std::string_view part = std::string_view(name).substr(kFolder.size());
  // A further '/' rejects word/glossary/ and word/_rels/; the case-insensitive ".xml" test rejects
  // "document.xml.bak".
  if (part.find('/') != std::string_view::npos || !ZqAscii::EqualsNoCase(part.substr(part.size() - 4), kExtension))
    return false;
  // Excluded names are also compared without regard to case, so "SETTINGS.xml" is skipped.
  for (const std::string_view excluded : {"webSettings.xml", "styles.xml", "fontTable.xml", "settings.xml"})
    if (ZqAscii::EqualsNoCase(part, excluded))
      return false;
  return true;
}

void ScanOfficePart(std::string_view part, MergeFieldCounts& names) {
  static constexpr std::string_view kKey = "MERGEFIELD ";
  // A part shorter than the skipped bytes yields nothing; a match that begins exactly at byte 57
  // still counts.
  size_t at = kOfficePartSkippedBytes;
  while (at < part.size()) {
    // One look at the session end per iteration: one per name found, plus the final search that
    // finds none.
    ZqSessionEnd::ThrowIfEnded();
    // The search is case-sensitive and needs the trailing blank, so "MERGEFIELD\tz" and
    // "mergefield" are not matched.
    const size_t found = part.find(kKey, at);
    if (found == std::string_view::npos)
      break;
    const size_t start = found + kKey.size();
    size_t end = start;
    while (end < part.size() && end - start < kOfficeNameMaxBytes && part[end] != '>' && part[end] != '<' &&
           part[end] != '\\')
      ++end;
    // Searching resumes after the name, so the name's own bytes are never searched again.
    at = end;
    std::string name(part.substr(start, end - start));
    name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
    // Erasing shifts the following text into q, so the next search starts at q itself; "&quot;Last
    // Name&quot;" becomes "Last Name".
    for (size_t q = name.find("&quot;"); q != std::string::npos; q = name.find("&quot;", q))
      name.erase(q, 6);
    const size_t first = std::find_if_not(name.begin(), name.end(), IsSpace) - name.begin();
    name.erase(0, first);
    while (!name.empty() && IsSpace(name.back()))
      name.pop_back();
    // A name that is all quotes or blanks, such as "\"\"", is not added.
    if (!name.empty())
      names.Add(name);
  }
}

bool ReadOfficeTemplateFields(std::string_view zipBytes, MergeFieldCounts& names, std::string& description) {
  zip_error_t error;
  zip_error_init(&error);
  // freep is 0, so libzip never frees zipBytes, and zipBytes must outlive the archive; once the
  // open succeeds the archive owns source, which is why source is freed only on failure.
  zip_source_t* source = zip_source_buffer_create(zipBytes.data(), zipBytes.size(), 0, &error);
  std::unique_ptr<zip_t, ZipDeleter> archive;
  if (source != nullptr) {
    archive.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive)
      zip_source_free(source);
  }
  if (!archive) {
    description = zip_error_strerror(&error);
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);

  // The sum of bytes actually inflated over every member read, a repeated member included.
  uint64_t total = 0;
  PartBuffer part;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    ZqSessionEnd::ThrowIfEnded();
    // ZIP_FL_ENC_RAW returns the name bytes exactly as stored in the directory.
    const char* memberName = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (memberName == nullptr || !IsSearchedOfficePart(memberName))
      continue;
    const std::string name = memberName;
    zip_stat_t stat;
    zip_stat_init(&stat);
    // When the size is unknown, 0 is passed as expected below, so nothing is reserved in advance.
    const bool sized =
        zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE);
    // The size the package states is only believed up to the cap; what is
    // actually inflated is counted as it comes.
    if (sized && stat.size > kMaxTemplatePartSize) {
      description = "The part " + name + " is larger than " + std::to_string(kMaxTemplatePartSize) + " bytes.";
      return false;
    }
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
      description = "The part " + name + " is encrypted.";
      return false;
    }
    // A method libzip does not report is assumed to be deflate.
    const uint16_t method = (stat.valid & ZIP_STAT_COMP_METHOD) ? stat.comp_method : ZIP_CM_DEFLATE;
    if (method != ZIP_CM_STORE && method != ZIP_CM_DEFLATE) {
      description = "The part " + name + " is compressed by a method other than deflate.";
      return false;
    }
    // The member's compressed bytes, inflated here straight into the part:
    // the scan needs neither libzip's copy nor its checksum.
    std::unique_ptr<zip_file_t, ZipDeleter> file(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED));
    if (!file) {
      description = zip_error_strerror(zip_get_error(archive.get()));
      return false;
    }
    // Each read may fill only the room left, so total never passes the cap
    // and this difference cannot wrap.
    const uint64_t room = kMaxTemplatePartsTotal - total;
    // The limit is the smaller of the part cap and what is left of the total. Example: after four
    // parts of 32 MiB - 1, room is 4 bytes, so the fifth part fails.
    if (!ReadPart(file.get(), method == ZIP_CM_DEFLATE, std::min(kMaxTemplatePartSize, room), sized ? stat.size : 0,
                  part, description)) {
      // The message names whichever bound was the smaller one.
      if (description.empty())
        description =
            room < kMaxTemplatePartSize
                ? "The template's parts are larger than " + std::to_string(kMaxTemplatePartsTotal) + " bytes together."
                : "The part " + name + " is larger than " + std::to_string(kMaxTemplatePartSize) + " bytes.";
      return false;
    }
    total += part.size;
    // The scan runs only after the whole part is in memory; names from earlier parts stay in names
    // until the caller clears them on failure.
    ScanOfficePart(part.View(), names);
  }
  return true;
}

void ZqUncompressWordTemplateFieldsToMap(const std::string& templatePath, MergeFieldCounts& names) {
  std::string bytes;
  std::string description;
  bool read = false;
  try {
    // libzip takes an empty file for an empty package; under two bytes is
    // no template, told as such below.
    if (ReadTemplateBytes(templatePath, kMaxTemplateFileSize, bytes))
      read = bytes.size() >= 2 && ReadOfficeTemplateFields(bytes, names, description);
    else
      description = "The template is larger than " + std::to_string(kMaxTemplateFileSize) + " bytes.";
  } catch (const CFileException&) {
    // ThrowDecompressionFailure opens the file again and reports a failure to open with its own
    // message.
    description = "The template cannot be read.";
  }
  if (read)
    return;
  // Drops names that earlier parts added before the failure.
  names.Clear();
  ThrowDecompressionFailure(templatePath, description);
}

void GetWordTemplateMergeFields(const std::string& templatePath, CStringSortedArrayNoCase& fields,
                                const std::string& extension) {
  // Emptied first, so entries from an earlier call do not survive, whichever way the template is
  // read.
  fields = CStringSortedArrayNoCase();
  if (ZqAscii::EqualsNoCase(extension, "dotx") || ZqAscii::EqualsNoCase(extension, "dotm")) {
    MergeFieldCounts names;
    ZqUncompressWordTemplateFieldsToMap(templatePath, names);
    std::vector<std::string> collected;
    collected.reserve(names.Entries().size());
    // The counts are dropped; only each name's first spelling is passed on.
    for (const auto& [name, count] : names.Entries())
      collected.push_back(name);
    fields.AddAll(std::move(collected));
    return;
  }
  std::string text;
  bool haveText = false;
  try {
    MSWordParser parser;
    text = parser.ReadDocumentText(templatePath);
    haveText = true;
  } catch (const ZqSessionEnd::SessionEndedError&) {
    throw;  // no failure of the parser, so no report and no second scan
  } catch (...) {
    ZqCatch::HandleCurrentException("Error parsing word merge fields! Trying alternative method...", 1343, __FILE__, 6);
  }
  if (haveText) {
    ScanMergeFields(text, fields);
    return;
  }
  std::string bytes;
  // A CFileException from opening the file passes out of here to the caller.
  if (!ReadTemplateBytes(templatePath, kMaxTemplateFileSize, bytes))
    ThrowZqException(CZqException(__LINE__, __FILE__), "The template %s is larger than %llu bytes.",
                     templatePath.c_str(), static_cast<unsigned long long>(kMaxTemplateFileSize));
  ScanMergeFields(bytes, fields);
}
