// What a shared object built as a deliverable exports, and that it shares the platform library's state.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "platform/process/processrunner_testing.h"
#include "platform/winerror/winerror.h"

namespace {

// The names the object's dynamic symbol table defines, demangled.
std::set<std::string> DefinedDynamicNames(const std::string& path) {
  std::set<std::string> names;
  const ZqTesting::ProcessEnd listed =
      ZqTesting::RunCommand({ZQ_NM, "-D", "-C", "--defined-only", "--format=posix", path});
  EXPECT_EQ(listed.Code(), 0) << listed.errors;
  std::istringstream lines(listed.output);
  for (std::string text; std::getline(lines, text);) {
    // "<name> <type> <value> <size>": the name may hold blanks, the last three fields do not.
    for (int field = 0; field < 3; ++field) {
      const size_t blank = text.find_last_of(' ', text.find_last_not_of(" \n"));
      if (blank == std::string::npos)
        break;
      text.resize(blank);
    }
    names.insert(text);
  }
  return names;
}

}  // namespace

TEST(DeliverableSharedObject, ExportsOnlyTheListedNames) {
  EXPECT_EQ(DefinedDynamicNames(ZQ_SAMPLE_DELIVERABLE),
            (std::set<std::string>{"ZqSampleExported", "ZqSample::Listed()"}));
}

TEST(DeliverableSharedObject, LoadsAndSharesThePlatformState) {
  void* handle = dlopen(ZQ_SAMPLE_DELIVERABLE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_EQ(dlsym(handle, "ZqSampleHidden"), nullptr);
  auto exported = reinterpret_cast<int (*)(DWORD)>(dlsym(handle, "ZqSampleExported"));
  ASSERT_NE(exported, nullptr);
  SetLastError(0);
  EXPECT_EQ(exported(1234), 1);
  // The last error the object set is the one this program reads: one platform instance per process.
  EXPECT_EQ(GetLastError(), 1234u);
  dlclose(handle);
}
