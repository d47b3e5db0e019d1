// Fuzz target for the RTF tokenizer: tokens of any input join to its normalised text and yield plain text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "libraries/zqwendmarksharedlib/richtexttokenizer.h"

namespace {

// The bytes of each input also turned into plain text.
constexpr size_t kPlainTextSample = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const RichTextTokenList list = TokenizeRtf(text);
  // The leaves of the tree, walked without recursion, give the source back.
  std::string joined;
  joined.reserve(list.Source().size());
  std::vector<const RichTextToken*> todo;
  std::vector<const RichTextToken*> children;
  for (const RichTextToken* t = list.First(); t; t = t->next)
    todo.push_back(t);
  std::reverse(todo.begin(), todo.end());
  size_t visited = 0;
  while (!todo.empty()) {
    const RichTextToken* t = todo.back();
    todo.pop_back();
    if (t->firstChild) {
      children.clear();
      for (const RichTextToken* c = t->firstChild; c; c = c->next)
        children.push_back(c);
      todo.insert(todo.end(), children.rbegin(), children.rend());
    } else {
      joined += t->rtf;
    }
    // The backward search is linear in the tokens before t: sampling the
    // leaves at powers of two keeps the whole walk linear in the input, near
    // the start and far into it alike.
    ++visited;
    if ((visited & (visited - 1)) == 0)
      (void)IsBulletParagraph(t);
  }
  if (joined != list.Source())
    std::abort();
  // The plain text tokenizes its input again; the whole input was tokenized
  // above, so its start is enough for the joining around it.
  (void)RtfToPlainText(text.substr(0, kPlainTextSample));
  return 0;
}
