// The stack trace's own loading of libdw, and the trace where debug
// information or libdw is missing: module and offset, and the build ids.
#include "hxlog/stack_trace.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hxlog/libdw_functions.h"
#include "support/stack_trace_text.h"

namespace {

using testsupport::ParsedTrace;
using testsupport::ParseStackTrace;
using testsupport::TraceEntry;

std::string selfPath() { return std::filesystem::canonical("/proc/self/exe").string(); }
std::string selfModule() { return std::filesystem::path(selfPath()).filename().string(); }

// The file of each module that this process has mapped, by file name.
std::string mappedFile(const std::string& module) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const std::size_t path = line.find('/');
    if (path != std::string::npos && std::filesystem::path(line.substr(path)).filename() == module) {
      return line.substr(path);
    }
  }
  return "";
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

int chainHereLine = 0;

[[gnu::noinline]] hxlog::CallChain chainHere(int depth = 8) {
  chainHereLine = __LINE__ + 1;
  hxlog::CallChain chain = hxlog::captureCallChain(depth);
  // Keeps the call from becoming a jump.
  asm volatile("" ::: "memory");
  return chain;
}

[[gnu::noinline]] hxlog::CallChain chainDeep(int depth) {
  hxlog::CallChain chain = depth == 0 ? hxlog::captureCallChain(48) : chainDeep(depth - 1);
  asm volatile("" ::: "memory");
  return chain;
}

// libdw as it is, but finding no debug information for any address, as in a
// stripped binary: the names can come only from the symbol table.
hxlog::LibdwFunctions libdwWithoutDebugInformation() {
  hxlog::LibdwFunctions dw = *hxlog::LoadLibdw();
  dw.dwfl_module_getsrc = [](Dwfl_Module*, Dwarf_Addr) -> Dwfl_Line* { return nullptr; };
  dw.dwfl_module_addrdie = [](Dwfl_Module*, Dwarf_Addr, Dwarf_Addr*) -> Dwarf_Die* { return nullptr; };
  return dw;
}

// What every trace keeps to: the shape, and one build-id line for each
// module that an entry names by address, those alone, in the order of the
// first such entry, each as readelf reads it from the module's file.
void expectBuildIdsOfModulesNamedByAddress(const ParsedTrace& parsed, const std::string& trace) {
  ASSERT_EQ(parsed.error, "") << trace;
  std::vector<std::string> modules;
  for (const TraceEntry& entry : parsed.entries) {
    if (entry.byAddress && std::find(modules.begin(), modules.end(), entry.module) == modules.end()) {
      modules.push_back(entry.module);
    }
  }
  std::vector<std::string> named;
  for (const auto& [module, id] : parsed.buildIds) {
    named.push_back(module);
    EXPECT_EQ(id, testsupport::ReadelfBuildId(mappedFile(module))) << module << "\n" << trace;
  }
  EXPECT_EQ(named, modules) << trace;
}

// Without libdw every entry is the module and the address in its file; the
// function at that address is where the chain was taken, as addr2line
// finds it through the test program's own debug information.
TEST(StackTraceTest, WithoutLibdwEachEntryIsItsModuleAndOffset) {
  const hxlog::CallChain chain = chainHere();
  ASSERT_FALSE(chain.empty());
  const std::string trace = hxlog::formatStackTrace(chain, nullptr);
  const ParsedTrace parsed = ParseStackTrace(trace);
  ASSERT_EQ(parsed.error, "") << trace;
  ASSERT_EQ(parsed.entries.size(), chain.size()) << trace;
  for (const TraceEntry& entry : parsed.entries) EXPECT_TRUE(entry.byAddress) << entry.location;
  const TraceEntry& first = parsed.entries.front();
  EXPECT_EQ(first.module, selfModule()) << trace;
  // The program exports no names, so the loader knows none for it.
  EXPECT_EQ(first.function, "??") << trace;
  const std::vector<TraceEntry> resolved = testsupport::Addr2line(selfPath(), first.offset);
  ASSERT_FALSE(resolved.empty()) << trace;
  EXPECT_NE(resolved.back().function.find("chainHere"), std::string::npos) << resolved.back().function;
  EXPECT_EQ(resolved.back().location,
            std::string(TUVO_SOURCE_DIR) + "/tests/hxlog/stack_trace_test.cpp:" + std::to_string(chainHereLine));
  expectBuildIdsOfModulesNamedByAddress(parsed, trace);
  ASSERT_EQ(parsed.buildIds.size(), 1u) << trace;
}

// With libdw and no debug information, the names come from the symbol
// table and the places are the same module offsets as without libdw.
TEST(StackTraceTest, WithoutDebugInformationEntriesAreSymbolAndOffset) {
  const hxlog::CallChain chain = chainHere();
  const hxlog::LibdwFunctions dw = libdwWithoutDebugInformation();
  const std::string trace = hxlog::formatStackTrace(chain, &dw);
  const ParsedTrace parsed = ParseStackTrace(trace);
  const ParsedTrace byLoader = ParseStackTrace(hxlog::formatStackTrace(chain, nullptr));
  ASSERT_EQ(parsed.error, "") << trace;
  ASSERT_EQ(parsed.entries.size(), byLoader.entries.size()) << trace;
  for (std::size_t i = 0; i < parsed.entries.size(); ++i) {
    EXPECT_EQ(parsed.entries[i].location, byLoader.entries[i].location) << trace;
  }
  EXPECT_EQ(parsed.entries.front().function, "(anonymous namespace)::chainHere(int)") << trace;
  expectBuildIdsOfModulesNamedByAddress(parsed, trace);
  EXPECT_EQ(parsed.buildIds, byLoader.buildIds);
}

// A whole chain, down to the C library's start of main: each module named
// by address has its build id once, whether the program has debug
// information (then only its start-up code, which has none, is named by
// address) or not, with or without libdw.
TEST(StackTraceTest, EachModuleNamedByAddressHasItsBuildIdOnce) {
  const hxlog::CallChain chain = chainHere(48);
  const hxlog::LibdwFunctions bare = libdwWithoutDebugInformation();
  for (const hxlog::LibdwFunctions* dw :
       {hxlog::LoadLibdw(), &bare, static_cast<const hxlog::LibdwFunctions*>(nullptr)}) {
    SCOPED_TRACE(dw == nullptr ? "without libdw" : dw == &bare ? "without debug information" : "with libdw");
    const std::string trace = hxlog::formatStackTrace(chain, dw);
    const ParsedTrace parsed = ParseStackTrace(trace);
    expectBuildIdsOfModulesNamedByAddress(parsed, trace);
    std::set<std::string> modules;
    for (const auto& [module, id] : parsed.buildIds) modules.insert(module);
    if (dw != hxlog::LoadLibdw()) {
      EXPECT_TRUE(modules.count("libc.so.6")) << trace;
    }
    EXPECT_TRUE(modules.count(selfModule())) << "_start has no debug information\n" << trace;
  }
}

// Build ids only for the entries that the trace keeps: 31 entries deep in
// this program never reach the C library.
TEST(StackTraceTest, BuildIdsOnlyForTheEntriesKept) {
  const hxlog::CallChain chain = chainDeep(40);
  const std::string trace = hxlog::formatStackTrace(chain, nullptr);
  const ParsedTrace parsed = ParseStackTrace(trace);
  ASSERT_EQ(parsed.entries.size(), 31u) << trace;
  expectBuildIdsOfModulesNamedByAddress(parsed, trace);
  EXPECT_EQ(parsed.buildIds.size(), 1u) << trace;
}

// With libdw the same chain has source paths and lines of this file, in the
// form without module offsets.
TEST(StackTraceTest, WithLibdwEntriesHaveSourcePathsAndLines) {
  const hxlog::CallChain chain = chainHere();
  const std::string trace = hxlog::formatStackTrace(chain, hxlog::LoadLibdw());
  EXPECT_EQ(trace.find("\n(anonymous namespace)::chainHere\n\t" + std::string(TUVO_SOURCE_DIR) +
                       "/tests/hxlog/stack_trace_test.cpp:" + std::to_string(chainHereLine) + "\n"),
            0u)
      << trace;
  const ParsedTrace parsed = ParseStackTrace(trace);
  ASSERT_EQ(parsed.error, "") << trace;
  for (const TraceEntry& entry : parsed.entries) {
    if (entry.location.find("/tests/hxlog/stack_trace_test.cpp:") != std::string::npos) continue;
    // gtest's code is linked from a library without debug information.
    if (entry.byAddress) {
      EXPECT_EQ(entry.module, selfModule()) << trace;
    }
  }
}

}  // namespace
