#include "dbconn/libpq_functions.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr const char* GnutlsSetup = "GNUTLS_NO_IMPLICIT_INIT";

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Puts name back as it was when the test ends.
class KeptVariable {
 public:
  explicit KeptVariable(const char* name) : name_(name), value_(Env(name)) {}
  ~KeptVariable() {
    if (value_) {
      ::setenv(name_, value_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

TEST(LoadLibpq, FindsEveryFunctionAndLeavesTheEnvironmentAsItWas) {
  KeptVariable keptSetup(GnutlsSetup);
  KeptVariable keptService("PGSERVICE");
  struct Case {
    const char* what;
    std::optional<std::string> setup;
    std::optional<std::string> service;
  };
  const Case cases[] = {
      {"neither set", std::nullopt, std::nullopt},
      {"the user's own setting", "0", std::nullopt},
      {"a service named", std::nullopt, "tuvo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup ? ::setenv(GnutlsSetup, c.setup->c_str(), 1) : ::unsetenv(GnutlsSetup);
    c.service ? ::setenv("PGSERVICE", c.service->c_str(), 1) : ::unsetenv("PGSERVICE");
    auto loaded = dbconn::LoadLibpqFrom(dbconn::libpqName);
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_NE(loaded->PQconnectdb, nullptr);
    EXPECT_NE(loaded->PQconninfoFree, nullptr);
    // Children started later must not inherit a setting of ours.
    EXPECT_EQ(Env(GnutlsSetup), c.setup);
  }
}

TEST(LoadLibpq, AMissingLibraryIsAnErrorNamingIt) {
  auto loaded = dbconn::LoadLibpqFrom("libtuvo-nothing.so.0");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Message().rfind("cannot load libtuvo-nothing.so.0: ", 0), 0u) << loaded.error().Message();
}

}  // namespace
