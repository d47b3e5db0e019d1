// Tests of the imaging link's manager, the process-wide performance logger and HasNonEmptyText.
#include "libraries/zqcanfieldlinklib/genericcanfieldmanager.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwtsvirtualchannelutilslib/installedchannel_testing.h"
#include "platform/com/comerror.h"
#include "platform/com/hresult.h"

namespace {

TEST(CGenericCanfieldManager, RejectsUnknownLinkTypes) {
  for (LONG type : {2, -1, 0x7FFFFFFF}) {
    CGenericCanfieldManager manager(type, nullptr);
    try {
      manager.GetCanfieldAppInstance();
      ADD_FAILURE() << type;
    } catch (const CZqException& e) {
      EXPECT_EQ(e.message, "CGenericCanfieldManager::GetCanfieldAppInstance - Invalid Canfield link type");
    }
  }
}

// cltTsAddin reaches the installed channel's connection test; until the
// forwarding application is part of the build it gives no application.
TEST(CGenericCanfieldManager, TsAddinRunsTheInstalledChannelsTestAndGivesNoApplicationYet) {
  for (bool connected : {true, false}) {
    SCOPED_TRACE(connected);
    auto channel = std::make_shared<ScriptedChannel>();
    channel->connected = connected;
    ScopedInstalledChannel installed(channel);
    EXPECT_FALSE(CGenericCanfieldManager(cltTsAddin, nullptr).GetCanfieldAppInstance());
    EXPECT_EQ(channel->events, (std::vector<std::string>{"test"}));
  }
  ScopedInstalledChannel none(nullptr);
  EXPECT_FALSE(CGenericCanfieldManager(cltTsAddin, nullptr).GetCanfieldAppInstance());
}

TEST(CanfieldPerformanceLogger, StartsEmptyAndIsReplacedWithoutTouchingAManagersCopy) {
  EXPECT_FALSE(GetCanfieldPerformanceLogger());
  auto first = boost::make_shared<CLogger>(nullptr, 0);
  boost::weak_ptr<CLogger> firstWatch = first;
  SetCanfieldPerformanceLogger(first);
  EXPECT_EQ(GetCanfieldPerformanceLogger(), first);
  auto manager = std::make_unique<CGenericCanfieldManager>(cltDirect, GetCanfieldPerformanceLogger());
  first.reset();

  auto second = boost::make_shared<CLogger>(nullptr, 0);
  SetCanfieldPerformanceLogger(second);
  EXPECT_EQ(GetCanfieldPerformanceLogger(), second);
  EXPECT_FALSE(firstWatch.expired());  // the manager still holds its copy
  manager.reset();
  EXPECT_TRUE(firstWatch.expired());  // and the process-wide reference was released

  boost::weak_ptr<CLogger> secondWatch = second;
  second.reset();
  SetCanfieldPerformanceLogger(nullptr);
  EXPECT_TRUE(secondWatch.expired());
  EXPECT_FALSE(GetCanfieldPerformanceLogger());
}

TEST(HasNonEmptyText, ReadsOnlyTextAndTreatsEmptyAndNullAsNone) {
  VARIANT empty;
  VARIANT null = MakeVariantNull();
  VARIANT number = MakeVariantLong(5);
  struct {
    const char* what;
    VARIANT value;
    bool expected;
    bool throws;
  } cases[] = {
      {"EMPTY", empty, false, false},
      {"NULL", null, false, false},
      {"BSTR \"\"", MakeVariantText(""), false, false},
      {"BSTR \"x\"", MakeVariantText("x"), true, false},
      {"I4", number, false, true},
  };
  for (const auto& c : cases) {
    if (c.throws) {
      try {
        HasNonEmptyText(c.value);
        ADD_FAILURE() << c.what;
      } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), DISP_E_BADVARTYPE) << c.what;
      }
    } else {
      EXPECT_EQ(HasNonEmptyText(c.value), c.expected) << c.what;
    }
  }
}

TEST(CanfieldLinkStubNamespace, IsTheStubPathOnTheNamespaceHost) {
  EXPECT_EQ(std::string(CanfieldLinkStubNamespace),
            std::string("https://") + SoapNamespaceHost + "/unmanaged.zqcanfieldlinkstub");
}

}  // namespace
