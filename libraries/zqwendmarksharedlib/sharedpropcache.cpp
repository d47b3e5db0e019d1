// The shared-property cache: Windows-1252 case folding of its keys and the four map levels.
#include "libraries/zqwendmarksharedlib/sharedpropcache.h"

namespace {

// The lower-case form of a Windows-1252 byte, as the system code page folds it.
unsigned char LowerWindows1252(unsigned char c) {
  // Upper-case ASCII letters and the bytes 0xC0 to 0xDE (except 0xD7, the multiplication sign)
  // fold by adding 0x20. For example, 'A' (0x41) becomes 'a' (0x61) and 0xC9 becomes 0xE9.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
    return static_cast<unsigned char>(c + 0x20);
  }
  // These three letters and Y diaeresis sit outside those ranges, so each is folded on its own:
  // 0x8A becomes 0x9A and 0x9F becomes 0xFF.
  switch (c) {
    case 0x8A:  // S caron
    case 0x8C:  // OE
    case 0x8E:  // Z caron
      return static_cast<unsigned char>(c + 0x10);
    case 0x9F:  // Y diaeresis
      return 0xFF;
    default:
      return c;
  }
}

// A null text folds like an empty one, so a null name and "" share a key; folding goes byte by
// byte and never changes the length.
std::string Lower(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out) {
    c = static_cast<char>(LowerWindows1252(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

std::string SharedPropCache::UserKey(const char* username) {
  return (username == nullptr || *username == '\0') ? std::string("<none>") : Lower(username);
}

std::string SharedPropCache::NameKey(const char* name) { return Lower(name); }

std::optional<CSharedPropManagerVariant> SharedPropCache::Find(const char* name, PropertyType type, LONG number,
                                                               const char* username) const {
  // The lock covers the whole four-level lookup and the copy of the entry it returns, so a
  // concurrent Set or Clear cannot invalidate the iterators in use.
  std::lock_guard<std::mutex> guard(lock_);
  const auto user = users_.find(UserKey(username));
  if (user == users_.end()) {
    return std::nullopt;
  }
  const auto named = user->second.find(NameKey(name));
  if (named == user->second.end()) {
    return std::nullopt;
  }
  const auto numbered = named->second.find(number);
  if (numbered == named->second.end()) {
    return std::nullopt;
  }
  const auto typed = numbered->second.find(type);
  if (typed == numbered->second.end()) {
    return std::nullopt;
  }
  return typed->second;
}

void SharedPropCache::Set(const char* name, PropertyType type, LONG number, const char* username,
                          CSharedPropManagerVariant value) {
  std::lock_guard<std::mutex> guard(lock_);
  // operator[] creates any level that is missing, and a second Set for the same four keys
  // overwrites the earlier value.
  users_[UserKey(username)][NameKey(name)][number][type] = std::move(value);
}

void SharedPropCache::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  users_.clear();
}

bool SharedPropCache::Empty() const {
  std::lock_guard<std::mutex> guard(lock_);
  return users_.empty();
}
