// The stack trace's own loading of libdw, and the trace without it.
#include "hxlog/stack_trace.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hxlog/libdw_functions.h"

namespace {

std::vector<std::string> traceFiles(const std::string& trace) {
  std::vector<std::string> files;
  for (std::size_t at = trace.find("\n\t"); at != std::string::npos; at = trace.find("\n\t", at + 2)) {
    std::size_t end = trace.find('\n', at + 2);
    files.push_back(trace.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2));
  }
  return files;
}

TEST(LibdwFunctionsTest, ALibraryThatIsMissingOrIsNotLibdwGivesNothing) {
  EXPECT_FALSE(hxlog::LoadLibdwFrom("libtuvo-no-such-library.so.1").has_value());
  // Loads, but has none of libdw's functions.
  EXPECT_FALSE(hxlog::LoadLibdwFrom("libc.so.6").has_value());
}

TEST(LibdwFunctionsTest, LibdwIsFoundWithEveryFunctionAndLoadedOnce) {
  const hxlog::LibdwFunctions* first = hxlog::LoadLibdw();
  ASSERT_NE(first, nullptr) << "libdw.so.1 is installed with the build's dependencies";
  EXPECT_NE(first->dwfl_begin, nullptr);
  EXPECT_NE(first->dwarf_filesrc, nullptr);
  EXPECT_EQ(hxlog::LoadLibdw(), first);
}

[[gnu::noinline]] hxlog::CallChain chainHere() {
  hxlog::CallChain chain = hxlog::captureCallChain(8);
  // Keeps the call from becoming a jump.
  asm volatile("" ::: "memory");
  return chain;
}

// Without libdw every entry still names its module, so a trace from a
// machine that lacks the library can be read with the binary at hand.
TEST(StackTraceTest, WithoutLibdwEachEntryNamesItsModule) {
  const hxlog::CallChain chain = chainHere();
  ASSERT_FALSE(chain.empty());
  const std::string trace = hxlog::formatStackTrace(chain, nullptr);
  const std::vector<std::string> files = traceFiles(trace);
  ASSERT_EQ(files.size(), chain.size()) << trace;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  EXPECT_EQ(std::filesystem::canonical(files.front()).string(), self) << trace;
  for (const std::string& file : files) EXPECT_FALSE(file.empty() || file == "??") << trace;
  EXPECT_EQ(trace.find('\n'), 0u);
  EXPECT_NE(trace.back(), '\n');
}

// With libdw the same chain has source paths and lines of this file.
TEST(StackTraceTest, WithLibdwEntriesHaveSourcePathsAndLines) {
  const hxlog::CallChain chain = chainHere();
  const std::string trace = hxlog::formatStackTrace(chain, hxlog::LoadLibdw());
  EXPECT_NE(trace.find("\n(anonymous namespace)::chainHere\n\t" + std::string(TUVO_SOURCE_DIR) +
                       "/tests/hxlog/stack_trace_test.cpp:"),
            std::string::npos)
      << trace;
}

}  // namespace
