/*
 * Loads libpq at run time and checks both outcomes: with the real name the two function pointers
 * sampled are filled in, and with an unknown name the error begins with that name.
 */
#include "dbconn/libpq_functions.h"

#include <gtest/gtest.h>

namespace {

TEST(LoadLibpq, FindsEveryFunction) {
  auto loaded = dbconn::LoadLibpqFrom(dbconn::libpqName);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_NE(loaded->PQconnectdb, nullptr);
  EXPECT_NE(loaded->PQclear, nullptr);
}

TEST(LoadLibpq, AMissingLibraryIsAnErrorNamingIt) {
  auto loaded = dbconn::LoadLibpqFrom("libtuvo-nothing.so.0");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Message().rfind("cannot load libtuvo-nothing.so.0: ", 0), 0u) << loaded.error().Message();
}

}  // namespace
