// MD5 of streams hashed side by side: every vector form the processor can run must give the
// crypto library's digest, whatever the pieces' sizes, however many streams run at once, and
// whichever streams stop early.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/host/digest.h"
#include "core/host/md5_lanes.h"

namespace vantri::host {
namespace {

class Md5LanesTest : public testing::TestWithParam<std::string_view> {
 protected:
  void SetUp() override {
    previous_ = md5_lane_kernel();
    ASSERT_TRUE(md5_use_lane_kernel(GetParam()));
  }
  void TearDown() override { md5_use_lane_kernel(previous_); }

 private:
  std::string_view previous_;
};

// RFC 1321's own test suite, padding across one and two final blocks included.
TEST_P(Md5LanesTest, MatchesThePublishedSuite) {
  const std::pair<std::string, std::string> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // All at once, so that the vector lanes carry different inputs.
  std::vector<Md5Stream> streams(std::size(suite));
  std::vector<Md5Stream*> at;
  std::vector<std::span<const std::byte>> pieces;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    at.push_back(&streams[i]);
    pieces.push_back(std::as_bytes(std::span(suite[i].first)));
  }
  md5_update_side_by_side(at, pieces);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    EXPECT_EQ(streams[i].hex(), suite[i].second) << suite[i].first;
  }
}

// Up to eleven streams (more than one register's lanes) fed random pieces, from empty to several
// blocks, some streams fed nothing in a round; each must equal the library's digest of its bytes,
// also when asked midway.
TEST_P(Md5LanesTest, StreamsSideBySideEqualTheLibrary) {
  std::mt19937 random(12345);
  std::string data(1 << 16, '\0');
  for (char& c : data) c = static_cast<char>(random());
  for (std::size_t count : {1u, 2u, 5u, 8u, 9u, 11u}) {
    SCOPED_TRACE(count);
    std::vector<Md5Stream> ours(count);
    std::vector<Md5> library(count);
    for (int round = 0; round < 40; ++round) {
      std::vector<Md5Stream*> streams;
      std::vector<std::span<const std::byte>> pieces;
      for (std::size_t i = 0; i < count; ++i) {
        if (random() % 5 == 0) continue;
        const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 700)(random) *
                                 (random() % 3 == 0 ? 11 : 1);
        const std::size_t from = random() % (data.size() - size);
        std::string_view piece = std::string_view(data).substr(from, size);
        streams.push_back(&ours[i]);
        pieces.push_back(std::as_bytes(std::span(piece)));
        library[i].update(piece);
      }
      md5_update_side_by_side(streams, pieces);
      if (round % 13 == 0) {
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(ours[i].hex(), library[i].hex());
      }
    }
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(ours[i].hex(), library[i].hex()) << i;
  }
}

TEST_P(Md5LanesTest, ResetStartsOver) {
  Md5Stream md5;
  md5.update(std::string(1000, 'x'));
  md5.reset();
  md5.update(std::string_view("abc"));
  EXPECT_EQ(md5.hex(), "900150983cd24fb0d6963f7d28e17f72");
}

INSTANTIATE_TEST_SUITE_P(EveryKernelThisMachineRuns, Md5LanesTest,
                         testing::ValuesIn(md5_lane_kernels()),
                         [](const auto& info) { return std::string(info.param); });

TEST(Md5Lanes, PortableKernelIsAlwaysThereAndUnknownOnesAreRefused) {
  const auto kernels = md5_lane_kernels();
  EXPECT_EQ(kernels.back(), "portable");
  EXPECT_EQ(md5_lane_kernel(), kernels.front());
  EXPECT_FALSE(md5_use_lane_kernel("no such kernel"));
  EXPECT_EQ(md5_lane_kernel(), kernels.front());
}

}  // namespace
}  // namespace vantri::host
