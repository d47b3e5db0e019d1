// Fuzz target: Merge's rewrites of an HTML companion's links and of the merge data's paths, over any paths and text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nonreleased/zqtsaddin/zqtsaddinstub/mergerequesthandlers.h"

// The input is the peer paths, one a line, then a byte 1 and the text. Each
// local copy holds its peer path, as the worker's copies often do, so that a
// rewrite that looked into what it inserted would find it again. Whatever
// the paths, each character of the text becomes at most one inserted path:
// nothing multiplies.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\x01');
  if (split == std::string::npos)
    return 0;
  const std::string tempFolder = "/tmp/zq-1/";
  std::vector<ZqVirtualChannel::ShippedFile> shipped;
  size_t longest = tempFolder.size();
  for (size_t at = 0; at <= split;) {
    const size_t end = std::min(input.find('\n', at), split);
    const std::string path = input.substr(at, end - at);
    shipped.emplace_back(path, tempFolder + path);
    longest = std::max(longest, tempFolder.size() + path.size() + 1);
    at = end + 1;
  }
  const std::string text = input.substr(split + 1);
  const std::string html =
      ZqVirtualChannel::PointHtmlLinksToLocalCopies(text, shipped.front().first, shipped, tempFolder);
  if (html.size() > text.size() * longest)
    __builtin_trap();
  // Paths without a folder part, beside a page without one, name a link only
  // after a quote, "=" or "(": a text without those stays as it is.
  std::vector<ZqVirtualChannel::ShippedFile> bare;
  for (const auto& file : shipped)
    if (file.first.find_first_of("\\/") == std::string::npos)
      bare.push_back(file);
  if (text.find_first_of("\"'=(") == std::string::npos &&
      ZqVirtualChannel::PointHtmlLinksToLocalCopies(text, "page.htm", bare, tempFolder) != text)
    __builtin_trap();
  const std::string mergeData = ZqVirtualChannel::PointMergeDataToLocalCopies(text, shipped);
  if (mergeData.size() > text.size() * longest)
    __builtin_trap();
  // A path that is not there replaces nothing.
  if (std::all_of(shipped.begin(), shipped.end(), [](const auto& file) { return file.first.empty(); }) &&
      mergeData != text)
    __builtin_trap();
  return 0;
}
