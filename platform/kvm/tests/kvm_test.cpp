// Kernel memory access over file images: a name list that is an ELF file
// and a memory image read at the address as offset.
#include "kvm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tez_test_env.h"
#include "tezkern.h"

namespace {

TEST(Kvm, LooksUpTheDriverSymbolsAndReadsAFileImage) {
  tez::test::ScopedTestEnv env;
  std::string core = env.root() + "/core";
  {
    std::ofstream f(core, std::ios::binary);
    for (int i = 0; i < 256; ++i) f.put(static_cast<char>(i));
  }
  kvm_t* kd = kvm_open(tezkern::default_module_path().c_str(), core.c_str(), nullptr, O_RDONLY, "test");
  ASSERT_NE(kd, nullptr);
  struct nlist nl[] = {{"enx_trace", 0, 0}, {"enx_trace_idx", 0, 0}, {"no_such_symbol", 0, 0}, {nullptr, 0, 0}};
  EXPECT_EQ(kvm_nlist(kd, nl), 1);
  EXPECT_NE(nl[0].n_value, 0u);
  EXPECT_NE(nl[1].n_value, 0u);
  EXPECT_EQ(nl[2].n_type, 0);
  uint8_t buf[4];
  EXPECT_EQ(kvm_read(kd, 16, buf, 4), 4);
  EXPECT_EQ(buf[0], 16);
  EXPECT_EQ(buf[3], 19);
  EXPECT_EQ(kvm_read(kd, 254, buf, 4), 2);  // short at the end of the image
  EXPECT_EQ(kvm_close(kd), 0);
}

TEST(Kvm, RefusesWhatItCannotOpen) {
  tez::test::ScopedTestEnv env;
  EXPECT_EQ(kvm_open("/no/such/namelist", "/dev/null", nullptr, O_RDONLY, nullptr), nullptr);
  EXPECT_EQ(kvm_open(tezkern::default_module_path().c_str(), "/no/such/core", nullptr, O_RDONLY, nullptr),
            nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(kvm_open(nullptr, nullptr, nullptr, O_RDWR, nullptr), nullptr);
  // No process holds a board of this device directory open.
  EXPECT_EQ(kvm_open(nullptr, nullptr, nullptr, O_RDONLY, nullptr), nullptr);
  EXPECT_EQ(errno, ESRCH);
  // Not an ELF file.
  std::string text = env.root() + "/text";
  std::ofstream(text) << "not a name list\n";
  EXPECT_EQ(kvm_open(text.c_str(), text.c_str(), nullptr, O_RDONLY, nullptr), nullptr);
  EXPECT_EQ(kvm_nlist(nullptr, nullptr), -1);
  EXPECT_EQ(kvm_read(nullptr, 0, nullptr, 0), -1);
}

}  // namespace
