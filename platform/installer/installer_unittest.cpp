// Tests of the installer's product lookup over a machine-wide registry file of the test's own.
#include "platform/installer/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "platform/file/scratchfolder_testing.h"
#include "platform/registry/registry_testing.h"
#include "platform/winerror/winerror.h"

namespace {

// The upgrade code and three product codes; kSecond is stored in lower case, and kNoVersion's
// product key records no VersionString.
constexpr char kUpgrade[] = "{ABCDEF01-2222-3333-4444-555555555555}";
constexpr char kFirst[] = "{AAAAAAAA-0000-0000-0000-000000000001}";
constexpr char kSecond[] = "{aaaaaaaa-0000-0000-0000-000000000002}";
constexpr char kNoVersion[] = "{AAAAAAAA-0000-0000-0000-000000000003}";

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Value 1 is not a product code and is skipped, value 4 is missing so value 5 is never
    // reached, and kSecond's 11-character version sits exactly at the 12-character buffer
    // boundary.
    const std::string path = folder_.Write("HKEY_LOCAL_MACHINE.reg", "[SOFTWARE\\ZqTSAddin\\Installer\\UpgradeCodes\\" +
                                                                         std::string(kUpgrade) +
                                                                         "]\n"
                                                                         "0=" +
                                                                         kFirst +
                                                                         "\n"
                                                                         "1=not a product\n"
                                                                         "2=" +
                                                                         kSecond +
                                                                         "\n"
                                                                         "3=" +
                                                                         kNoVersion +
                                                                         "\n"
                                                                         "5={AAAAAAAA-0000-0000-0000-000000000009}\n"
                                                                         "[SOFTWARE\\ZqTSAddin\\Installer\\Products\\" +
                                                                         kFirst +
                                                                         "]\n"
                                                                         "VersionString=18.0.1\n"
                                                                         "[SOFTWARE\\ZqTSAddin\\Installer\\Products\\" +
                                                                         kSecond +
                                                                         "]\n"
                                                                         "VersionString=12345678901\n"
                                                                         "[SOFTWARE\\ZqTSAddin\\Installer\\Products\\" +
                                                                         kNoVersion +
                                                                         "]\n"
                                                                         "Publisher=someone\n");
    chmod(path.c_str(), 0600);
  }

  // The scratch folder is declared first, so it exists before registry_ is built from its path and
  // outlives it on destruction.
  ScratchFolder folder_;
  ScopedRegistryFolder registry_{folder_.Path()};
};

TEST_F(InstallerTest, EnumeratesTheUpgradeCodesProductsInOrderSkippingNonCodesAndStoppingAtAGap) {
  std::vector<std::string> products;
  std::string product;
  DWORD index = 0;
  UINT result;
  // Indices rise from 0 until the first non-success, which must be ERROR_NO_MORE_ITEMS rather than
  // an error.
  while ((result = MsiEnumRelatedProducts(kUpgrade, index, product)) == ERROR_SUCCESS) {
    products.push_back(product);
    ++index;
  }
  EXPECT_EQ(result, ERROR_NO_MORE_ITEMS);
  // Only the three GUID values before the gap appear, in their numbered order, with kSecond's case
  // kept as stored.
  EXPECT_EQ(products, (std::vector<std::string>{kFirst, kSecond, kNoVersion}));
  // The upgrade code compares without regard to case.
  EXPECT_EQ(MsiEnumRelatedProducts("{abcdef01-2222-3333-4444-555555555555}", 0, product), ERROR_SUCCESS);
}

TEST_F(InstallerTest, UpgradeCodesWithoutProductsOrMalformed) {
  std::string product = "unchanged";
  // A well-formed code with no key answers ERROR_NO_MORE_ITEMS; the loop then covers empty text,
  // missing braces, a non-hex digit, an underscore for a dash and a 39-character code.
  EXPECT_EQ(MsiEnumRelatedProducts("{99999999-2222-3333-4444-555555555555}", 0, product), ERROR_NO_MORE_ITEMS);
  for (const char* bad : {"", "11111111-2222-3333-4444-555555555555", "{11111111-2222-3333-4444-55555555555Z}",
                          "{11111111-2222-3333-4444_555555555555}", "{11111111-2222-3333-4444-5555555555555}"})
    EXPECT_EQ(MsiEnumRelatedProducts(bad, 0, product), ERROR_INVALID_PARAMETER) << bad;
  // No failing call writes productCode.
  EXPECT_EQ(product, "unchanged");
}

TEST_F(InstallerTest, VersionStringAndTheBufferRule) {
  struct Case {
    const char* product;
    const char* property;
    DWORD size;
    UINT result;
    DWORD sizeAfter;
    const char* text;  // the buffer after a success
  };
  // Each row gives the size passed in, the expected result, the size after and the buffer text on
  // success; on every failure other than ERROR_MORE_DATA the size comes back unchanged.
  const Case cases[] = {
      {kFirst, "VersionString", 12, ERROR_SUCCESS, 6, "18.0.1"},
      {kFirst, "VersionString", 7, ERROR_SUCCESS, 6, "18.0.1"},
      {kFirst, "VersionString", 6, ERROR_MORE_DATA, 6, nullptr},
      // 11 characters fill a 12-character buffer with its zero; 12 do not.
      {kSecond, "VersionString", 12, ERROR_SUCCESS, 11, "12345678901"},
      {kSecond, "VersionString", 11, ERROR_MORE_DATA, 11, nullptr},
      {kNoVersion, "VersionString", 12, ERROR_UNKNOWN_PROPERTY, 12, nullptr},
      {kFirst, "Publisher", 12, ERROR_UNKNOWN_PROPERTY, 12, nullptr},
      {"{AAAAAAAA-0000-0000-0000-000000000009}", "VersionString", 12, ERROR_UNKNOWN_PRODUCT, 12, nullptr},
      {"not a product", "VersionString", 12, ERROR_UNKNOWN_PRODUCT, 12, nullptr},
  };
  for (const Case& c : cases) {
    // The buffer starts as "untouched" so a failing call can be shown to have written nothing into
    // it.
    char buffer[16] = "untouched";
    DWORD size = c.size;
    EXPECT_EQ(MsiGetProductInfo(c.product, c.property, buffer, &size), c.result) << c.product << " " << c.size;
    EXPECT_EQ(size, c.sizeAfter) << c.product << " " << c.size;
    EXPECT_STREQ(buffer, c.text ? c.text : "untouched") << c.product << " " << c.size;
  }
  // A null buffer with a non-zero size, and a null size, are both rejected before any registry
  // lookup.
  DWORD size = 12;
  EXPECT_EQ(MsiGetProductInfo(kFirst, "VersionString", nullptr, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiGetProductInfo(kFirst, "VersionString", nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

// No registry file is written into the fresh folder, so the upgrade code enumerates nothing and
// the product reads as not installed.
TEST(InstallerWithoutRecordsTest, NothingInstalled) {
  ScratchFolder folder;
  ScopedRegistryFolder registry(folder.Path());
  std::string product;
  EXPECT_EQ(MsiEnumRelatedProducts(kUpgrade, 0, product), ERROR_NO_MORE_ITEMS);
  char buffer[12];
  DWORD size = sizeof buffer;
  EXPECT_EQ(MsiGetProductInfo(kFirst, "VersionString", buffer, &size), ERROR_UNKNOWN_PRODUCT);
}

}  // namespace
