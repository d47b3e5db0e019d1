// Tests of the command cache: bypasses, recording, preparing after enough uses, reuse and trimming.
#include "libraries/zqadolib/commandcache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/ado/backend/adodef.h"
#include "platform/clock/clock_testing.h"

namespace {

CZqParamSqlArray Params(LONG size, const std::string& value = "v") {
  CZqParamSqlArray params;
  AddParam(params, adVarWChar, size, MakeVariantText(value), TRUE);
  return params;
}

class CommandCacheTest : public ::testing::Test {
 protected:
  ZqClock::ScopedManualClock clock_;
  CommandCache cache_;
  AdoConnectionPtr connection_ = std::make_shared<AdoConnection>();

  void Enable(LONG prepareAfterUses, LONG slack = 100, LONG target = 100, LONG trackedLimit = 100) {
    cache_.SetEnabled(true);
    cache_.RegisterConnection(connection_.get(), CommandCache::Limits{prepareAfterUses, slack, target, trackedLimit});
  }

  // One lookup; answers the command and whether it was reused.
  std::pair<AdoCommandPtr, bool> Get(const std::string& sql, const CZqParamSqlArray& params = {},
                                     LONG mode = kCommandCacheNormal) {
    AdoCommandPtr command;
    bool reused = true;
    cache_.GetCommand(command, connection_, sql, params, &reused, mode);
    return {command, reused};
  }
};

TEST_F(CommandCacheTest, OffUnregisteredBypassedAndTemporaryTableStatementsGetFreshCommands) {
  connection_->PutCommandTimeout(77);
  struct Case {
    const char* what;
    bool enable;
    std::string sql;
    LONG mode;
  };
  const Case cases[] = {
      {"switched off", false, "SELECT 1", kCommandCachePrepareNow},
      {"bypass mode", true, "SELECT 1", kCommandCacheBypass},
      {"temporary table", true, "SELECT * FROM #work", kCommandCachePrepareNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.enable)
      Enable(1);
    auto [first, firstReused] = Get(c.sql, {}, c.mode);
    auto [second, secondReused] = Get(c.sql, {}, c.mode);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_FALSE(firstReused || secondReused);
    EXPECT_FALSE(second->GetPrepared());
    EXPECT_EQ(c.sql, second->GetCommandText());
    EXPECT_EQ(77, second->GetCommandTimeout());
    EXPECT_EQ(adCmdText, second->GetCommandType());
    EXPECT_EQ(connection_, second->GetActiveConnection());
    EXPECT_EQ(0u, cache_.TrackedCount(connection_.get()));
  }
  // A connection registered on another thread is not this thread's.
  cache_.SetEnabled(true);
  AdoConnectionPtr other = std::make_shared<AdoConnection>();
  std::thread([&] { cache_.RegisterConnection(other.get(), CommandCache::Limits{1, 10, 10, 10}); }).join();
  AdoCommandPtr command;
  bool reused = true;
  cache_.GetCommand(command, other, "SELECT 1", {}, &reused, kCommandCachePrepareNow);
  EXPECT_FALSE(command->GetPrepared());
  EXPECT_EQ(0u, cache_.TrackedCount(other.get()));
}

TEST_F(CommandCacheTest, TheThirdRunPreparesAndTheFourthReuses) {
  Enable(3);
  const std::string sql = "SELECT * FROM T WHERE a = ?";
  EXPECT_FALSE(Get(sql, Params(4000, "x")).first->GetPrepared());
  EXPECT_FALSE(Get(sql, Params(4000, "y")).first->GetPrepared());
  auto [third, thirdReused] = Get(sql, Params(4000, "z"));
  EXPECT_TRUE(third->GetPrepared());
  EXPECT_FALSE(thirdReused);
  auto [fourth, fourthReused] = Get(sql, Params(4000, "w"));
  EXPECT_EQ(third, fourth);
  EXPECT_TRUE(fourthReused);
  EXPECT_EQ(1u, cache_.TrackedCount(connection_.get()));
  EXPECT_EQ(1u, cache_.PreparedCount(connection_.get()));
  // The same text with a parameter of another size is another statement.
  Get(sql, Params(-1));
  EXPECT_EQ(2u, cache_.TrackedCount(connection_.get()));
}

TEST_F(CommandCacheTest, PrepareNowPreparesOnTheFirstRunEvenWhenNothingIsRecorded) {
  Enable(-1);
  EXPECT_FALSE(Get("SELECT 1").first->GetPrepared());
  EXPECT_EQ(0u, cache_.TrackedCount(connection_.get()));
  auto [command, reused] = Get("SELECT 2", {}, kCommandCachePrepareNow);
  EXPECT_TRUE(command->GetPrepared());
  EXPECT_FALSE(reused);
  EXPECT_EQ(command, Get("SELECT 2").first);
}

TEST_F(CommandCacheTest, ReusedCommandsFollowTheConnectionAndStayPrepared) {
  Enable(1);
  AdoCommandPtr command = Get("SELECT 1").first;
  command->PutActiveConnection(nullptr);
  command->PutPrepared(false);
  auto [again, reused] = Get("SELECT 1");
  EXPECT_TRUE(reused);
  EXPECT_EQ(connection_, again->GetActiveConnection());
  EXPECT_TRUE(again->GetPrepared());
}

TEST_F(CommandCacheTest, TrackedStatementsAboveTheLimitLoseTheLeastUsedThird) {
  Enable(1000, 100, 100, 9);
  Get("SELECT 0");  // used most: it survives the trim
  for (int i = 0; i < 10; ++i)
    Get("SELECT " + std::to_string(i));
  EXPECT_EQ(10u, cache_.TrackedCount(connection_.get()));
  Get("SELECT 10");
  EXPECT_EQ(8u, cache_.TrackedCount(connection_.get()));  // 10 - 9 / 3, then this statement
  Get("SELECT 0");
  EXPECT_EQ(8u, cache_.TrackedCount(connection_.get()));
}

TEST_F(CommandCacheTest, PreparedCommandsAboveTargetAndSlackAreDroppedOldestThenLeastUsed) {
  Enable(1, 1, 2, 100);
  // Four prepared statements: A the oldest and most used, then B, C, D.
  for (int i = 0; i < 3; ++i)
    Get("A");
  for (const char* sql : {"B", "C", "D"}) {
    clock_.Advance(2000);
    Get(sql);
  }
  ASSERT_EQ(4u, cache_.PreparedCount(connection_.get()));
  Get("E", {}, kCommandCacheBypass);  // a bypass looks nothing up and trims nothing
  EXPECT_EQ(4u, cache_.PreparedCount(connection_.get()));
  // The next lookup trims 4 - 2 = 2: the least recent (A), then of the whole
  // snapshot by use the last (B: used once, the oldest of those).
  clock_.Advance(2000);
  EXPECT_TRUE(Get("C").second);
  EXPECT_EQ(2u, cache_.PreparedCount(connection_.get()));
  EXPECT_EQ(4u, cache_.TrackedCount(connection_.get()));
  EXPECT_TRUE(Get("D").second);
  EXPECT_FALSE(Get("B").second);  // prepared again, its parameters made anew
  EXPECT_FALSE(Get("A").second);
}

}  // namespace
