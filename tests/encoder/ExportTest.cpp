// The built library exports the five card functions by their plain names, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <dlfcn.h>

namespace {

// The exact export list: the second test compares the dynamic table with it by set equality, so a
// missing or an extra name fails.
const std::set<std::string> kExports{"CreateGuestCard", "DestroyGuestCard", "ReadGuestCardInfo", "GetLastErrno",
                                     "StrErrno"};

struct DlCloser {
  // Lets unique_ptr close the dlopen handle on every exit, including an ASSERT that returns early.
  void operator()(void* h) const { ::dlclose(h); }
};

}  // namespace

TEST(Exports, TheFiveFunctionsAreFoundByName) {
  // RTLD_NOW resolves every undefined reference at load, so an unresolved one fails here and not
  // at a later call.
  std::unique_ptr<void, DlCloser> lib(::dlopen(CRONDEL_LIB_PATH, RTLD_NOW | RTLD_LOCAL));
  ASSERT_TRUE(lib) << ::dlerror();
  for (const std::string& name : kExports) EXPECT_NE(::dlsym(lib.get(), name.c_str()), nullptr) << name;
  // Internal C++ code must stay hidden, so this mangled name must not resolve.
  EXPECT_EQ(::dlsym(lib.get(), "_ZN7crondel13ParseCardDataEPKNS_13KxCarderFrameEP13GuestCardInfoPt"), nullptr);

  using GetLastErrnoFn = int32_t (*)();
  auto getLastErrno = reinterpret_cast<GetLastErrnoFn>(::dlsym(lib.get(), "GetLastErrno"));
  ASSERT_NE(getLastErrno, nullptr);
  EXPECT_EQ(getLastErrno(), 0) << "no error before any call";
}

TEST(Exports, NoOtherSymbolIsDefinedInTheDynamicTable) {
  const std::string command = "nm -D --defined-only '" CRONDEL_LIB_PATH "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  std::set<std::string> defined;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    // Each output line is address, type letter and name; only the third field goes into the set.
    fields >> address >> type >> name;
    defined.insert(name);
  }
  EXPECT_EQ(defined, kExports);
}
