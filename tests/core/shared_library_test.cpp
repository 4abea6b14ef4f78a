/*
 * Checks SharedLibrary, which loads the library named by a table type and fills that type's
 * function pointers. The table types here say what to load through kSoname, kWhat and bindings(),
 * and the tests call functions() for the table and error() for the reason when there is none. The
 * first answer is kept for each table type, so tests that need a first use have a type of their
 * own.
 */
#include "shared_library.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace larkdesk {
namespace {

using MathFunction = double (*)(double);

/// Two functions of the C math library, which every test machine has.
struct MathLibrary {
  static constexpr const char* kSoname = "libm.so.6";
  static constexpr const char* kWhat = "libm";
  MathFunction cos = nullptr;
  MathFunction sqrt = nullptr;
  // Pairs each symbol name with the address of the pointer to fill, so the pairs refer to this
  // very object and it must outlive their use.
  std::vector<LibraryFunction> bindings() { return {{"cos", &cos}, {"sqrt", &sqrt}}; }
};

/// The same library, its second function one it does not have.
struct MathLibraryWithAGap {
  static constexpr const char* kSoname = "libm.so.6";
  static constexpr const char* kWhat = "libm";
  MathFunction cos = nullptr;
  MathFunction missing = nullptr;
  std::vector<LibraryFunction> bindings() {
    // The first symbol exists and the second does not: one gap is enough to refuse the whole
    // table.
    return {{"cos", &cos}, {"larkdesk_no_such_function", &missing}};
  }
};

struct AbsentLibrary {
  static constexpr const char* kSoname = "liblarkdesk-absent.so.1";
  static constexpr const char* kWhat = "the absent library";
  MathFunction cos = nullptr;
  std::vector<LibraryFunction> bindings() { return {{"cos", &cos}}; }
};

/// Opened by many threads at once, by nothing else.
struct RacedLibrary : MathLibrary {};

TEST(SharedLibrary, FillsTheTableWithCallableFunctions) {
  const MathLibrary* m = SharedLibrary<MathLibrary>::functions();
  ASSERT_NE(m, nullptr) << SharedLibrary<MathLibrary>::error();
  EXPECT_EQ(SharedLibrary<MathLibrary>::error(), "");
  EXPECT_DOUBLE_EQ(m->cos(0.0), 1.0);
  EXPECT_DOUBLE_EQ(m->sqrt(81.0), 9.0);
  // Later calls give the table filled by the first.
  EXPECT_EQ(SharedLibrary<MathLibrary>::functions(), m);
}

TEST(SharedLibrary, AMissingLibraryOrFunctionLeavesNoTableAndSaysWhy) {
  EXPECT_EQ(SharedLibrary<MathLibraryWithAGap>::functions(), nullptr);
  EXPECT_EQ(SharedLibrary<MathLibraryWithAGap>::error(), "libm has no larkdesk_no_such_function");

  EXPECT_EQ(SharedLibrary<AbsentLibrary>::functions(), nullptr);
  const std::string& why = SharedLibrary<AbsentLibrary>::error();
  // rfind from position 0 tests for a prefix. Of the rest, only the mention of the file name is
  // checked, not the exact wording.
  EXPECT_EQ(why.rfind("cannot load the absent library: ", 0), 0u) << why;
  EXPECT_NE(why.find("liblarkdesk-absent.so.1"), std::string::npos) << why;
  // The answer stays the first one.
  EXPECT_EQ(SharedLibrary<AbsentLibrary>::functions(), nullptr);
  // Comparing addresses shows that the stored text itself is returned again, so the reference
  // stays usable.
  EXPECT_EQ(&SharedLibrary<AbsentLibrary>::error(), &why);
}

TEST(ThreadedSharedLibrary, FirstUseFromManyThreadsGivesEveryoneTheSameTable) {
  constexpr int kThreads = 8;
  // Sized before the threads start, so each thread writes only its own slot and no lock is needed.
  std::vector<const RacedLibrary*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&seen, i] { seen[i] = SharedLibrary<RacedLibrary>::functions(); });
  // Joining first makes the slots safe to read here.
  for (std::thread& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr) << SharedLibrary<RacedLibrary>::error();
  for (const RacedLibrary* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_DOUBLE_EQ(seen[0]->sqrt(2.25), 1.5);
}

}  // namespace
}  // namespace larkdesk
