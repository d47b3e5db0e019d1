// Tests of the imaging link's manager, the process-wide performance logger and HasNonEmptyText.
#include "libraries/zqcanfieldlinklib/genericcanfieldmanager.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "libraries/errors/zqexception.h"
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkapp_tsaddin.h"
#include "libraries/zqwtsvirtualchannelutilslib/installedchannel_testing.h"
#include "platform/com/comerror.h"
#include "platform/com/hresult.h"

namespace {

// 2, -1 and the largest LONG all fall to the default branch. Returning without a throw is a
// failure, and the message must be both pieces joined.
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

// cltTsAddin runs the installed channel's connection test: the forwarding
// application when it passes (which registers the answer decoder), none when
// it fails or no channel is installed.
TEST(CGenericCanfieldManager, TsAddinGivesTheForwardingApplicationOnlyWhenTheChannelTestPasses) {
  // Each case gives whether the channel test passes, whether an application should be made, and
  // the channel events expected, in order.
  struct Case {
    bool connected;
    bool made;
    std::vector<std::string> events;
  };
  // A passing test logs "test" then "listener" as the forwarding application registers its
  // decoder; a failing one logs only "test", since nothing is built.
  const Case cases[] = {
      {true, true, {"test", "listener"}},
      {false, false, {"test"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connected);
    auto channel = std::make_shared<ScriptedChannel>();
    channel->connected = c.connected;
    // Installs the scripted channel for this iteration only, so the cases do not share state.
    ScopedInstalledChannel installed(channel);
    const boost::shared_ptr<IZqCanfieldLinkApp> app =
        CGenericCanfieldManager(cltTsAddin, nullptr).GetCanfieldAppInstance();
    // Checks both the concrete type and that the pointer is not empty.
    EXPECT_EQ(dynamic_cast<CZqCanfieldLinkApp_TsAddin*>(app.get()) != nullptr, c.made);
    EXPECT_EQ(static_cast<bool>(app), c.made);
    EXPECT_EQ(channel->events, c.events);
    // Making the application sends no request over the channel.
    EXPECT_TRUE(channel->calls.empty());
  }
  // With no channel installed, cltTsAddin gives an empty pointer instead of throwing.
  ScopedInstalledChannel none(nullptr);
  EXPECT_FALSE(CGenericCanfieldManager(cltTsAddin, nullptr).GetCanfieldAppInstance());
}

TEST(CanfieldPerformanceLogger, StartsEmptyAndIsReplacedWithoutTouchingAManagersCopy) {
  // This needs the process-wide logger still empty, so no earlier test in the process may set it.
  EXPECT_FALSE(GetCanfieldPerformanceLogger());
  auto first = boost::make_shared<CLogger>(nullptr, 0);
  boost::weak_ptr<CLogger> firstWatch = first;
  SetCanfieldPerformanceLogger(first);
  EXPECT_EQ(GetCanfieldPerformanceLogger(), first);
  // The manager takes its own reference from the process-wide slot.
  auto manager = std::make_unique<CGenericCanfieldManager>(cltDirect, GetCanfieldPerformanceLogger());
  // After this, only the slot and the manager keep first alive.
  first.reset();

  auto second = boost::make_shared<CLogger>(nullptr, 0);
  // Replacing the slot releases the process's reference to first.
  SetCanfieldPerformanceLogger(second);
  EXPECT_EQ(GetCanfieldPerformanceLogger(), second);
  EXPECT_FALSE(firstWatch.expired());  // the manager still holds its copy
  manager.reset();
  EXPECT_TRUE(firstWatch.expired());  // and the process-wide reference was released

  boost::weak_ptr<CLogger> secondWatch = second;
  second.reset();
  // With the test's own reference gone, clearing the slot destroys second.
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
  // The I4 case holds 5, which is not text, so it must raise DISP_E_BADVARTYPE rather than be read
  // as "5".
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
  // The stub namespace is derived from SoapNamespaceHost, so changing the host changes it too.
  EXPECT_EQ(std::string(CanfieldLinkStubNamespace),
            std::string("https://") + SoapNamespaceHost + "/unmanaged.zqcanfieldlinkstub");
}

}  // namespace
