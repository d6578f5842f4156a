// Streaming digests: published vectors, pieces equal to the whole, whole-file hashing and the
// strict decoding that keeps a malformed header from passing for a digest.
#include <fcntl.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "core/host/digest.h"
#include "core/host/os/env.h"
#include "tests/core/support/fault_env.h"
#include "tests/core/support/temp_dir.h"

namespace vantri::host {
namespace {

// One input with its expected digests as lower-case hex. Rows are filled by position, so the field
// order here must match the table below.
struct Vector {
  std::string input;
  std::string md5, sha256, sha512, xxh64;
};

// Neighbouring string literals without a comma are joined by the compiler, so each long SHA-512
// value is one field however many pieces it is split into. A comma added between pieces would
// break the row.
const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877ee"
     "c2"
     "f63b931bd47417a81a538327af927da3e",
     "ef46db3751d8e999"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "b"
     "bd454d4423643ce80e2a9ac94fa54ca49f",
     "44bc2cf5ad770999"},
};

TEST(Digest, MatchesPublishedVectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.input);
    Md5 md5;
    Sha256 sha256;
    Sha512 sha512;
    Xxh64 xxh;
    md5.update(v.input);
    sha256.update(v.input);
    sha512.update(v.input);
    xxh.update(v.input);
    EXPECT_EQ(md5.hex(), v.md5);
    EXPECT_EQ(sha256.hex(), v.sha256);
    EXPECT_EQ(sha512.hex(), v.sha512);
    EXPECT_EQ(xxh.hex(), v.xxh64);
  }
}

TEST(Digest, PiecesEqualTheWholeAndHexDoesNotEndTheStream) {
  std::string data;
  // Varied bytes, so that lost, repeated or swapped pieces would change the digest.
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>(i * 7 + i / 13));
  Md5 whole_md5;
  Xxh64 whole_xxh;
  whole_md5.update(data);
  whole_xxh.update(data);

  Md5 md5;
  Xxh64 xxh;
  std::size_t at = 0;
  // The sizes fall around the 32-byte stripe of XXH64 and also cross MD5's 64-byte block: the
  // first three updates end at 1, 4 and 35 bytes. Together they cover 64196 of the 100000 bytes,
  // and the update after the loop feeds the remaining 35804.
  for (std::size_t n : {1u, 3u, 31u, 32u, 33u, 4096u, 60000u}) {
    md5.update(std::string_view(data).substr(at, n));
    xxh.update(std::string_view(data).substr(at, n));
    (void)md5.hex();  // an intermediate answer must not disturb the running state
    (void)xxh.hex();
    at += n;
  }
  md5.update(std::string_view(data).substr(at));
  xxh.update(std::string_view(data).substr(at));
  EXPECT_EQ(md5.hex(), whole_md5.hex());
  EXPECT_EQ(xxh.hex(), whole_xxh.hex());

  // After `reset` the digests must equal those of empty input, so nothing of the earlier stream
  // remains.
  md5.reset();
  xxh.reset();
  EXPECT_EQ(md5.hex(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(xxh.hex(), "ef46db3751d8e999");
}

TEST(Digest, Base64DecodesOnlyCanonicalText) {
  // The MD5 of "abc" as Content-MD5 states it.
  auto md5 = base64_decode("kAFQmDzST7DWlj99KOF/cg==");
  ASSERT_TRUE(md5);
  EXPECT_EQ(to_hex(*md5), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(base64_decode("YWJj"), "abc");
  EXPECT_EQ(base64_decode("YQ=="), "a");
  EXPECT_EQ(base64_decode("YWI="), "ab");
  // The rows are empty text, a length that is no multiple of four, misplaced or excess padding, a
  // newline and a space. "YR==" is subtler: one byte uses only two bits of the second character,
  // and R (010001) leaves a set bit among the four unused ones, where Q (010000) leaves none.
  for (const char* bad : {"", "YWJ", "YW=j", "Y===", "YWJj\n", "YR==", "YWJ=Yw==", "kAFQ mDzS"}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
}

// Exactly 32 hex digits in either case. One digit fewer, a "-2" suffix or a non-hex letter is
// refused.
TEST(Digest, Md5HexShape) {
  EXPECT_TRUE(is_md5_hex("900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_TRUE(is_md5_hex("900150983CD24FB0D6963F7D28E17F72"));
  EXPECT_FALSE(is_md5_hex("900150983cd24fb0d6963f7d28e17f7"));
  EXPECT_FALSE(is_md5_hex("900150983cd24fb0d6963f7d28e17f72-2"));
  EXPECT_FALSE(is_md5_hex("900150983cd24fb0d6963f7d28e17fzz"));
}

TEST(HashFile, HashesTheWholeFileOnceAndReportsItsSize) {
  test::TempDir dir;
  // Larger than one read block, so the pieces must join.
  std::string content(3 * (1 << 20) + 17, '\0');
  // The period of 251 is prime and does not divide a power-of-two block, so such blocks differ
  // from each other and a skipped or repeated one shows in the digest.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  auto path = dir.write("clip.mov", content);
  Md5 md5;
  Xxh64 xxh;
  md5.update(content);
  xxh.update(content);

  auto got = hash_file(os::system_env(), path.string());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->md5, md5.hex());
  EXPECT_EQ(got->xxh64, xxh.hex());
  EXPECT_EQ(got->size, content.size());

  // An empty file is a success with size 0, not a read failure.
  auto empty = hash_file(os::system_env(), dir.write("empty", "").string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->xxh64, "ef46db3751d8e999");
  EXPECT_EQ(empty->size, 0u);
}

TEST(HashFile, FailuresNameThePath) {
  test::TempDir dir;
  auto missing = hash_file(os::system_env(), (dir / "gone.mov").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("gone.mov"), std::string::npos) << missing.error();
  // A directory exists but has no bytes to hash, so it must also come back as an error.
  EXPECT_FALSE(hash_file(os::system_env(), dir.path().string()));

  test::FaultEnv env;
  auto path = dir.write("bad.mov", "x");
  // The file is present and readable, so the failure can come only from the injected read error.
  env.fail(test::FaultEnv::Op::read, "bad.mov", EIO);
  auto io = hash_file(env, path.string());
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error(), path.string() + ": " + os::errno_text(EIO));
}

TEST(HashPrefix, FeedsThePrefixAndRefusesAShortFile) {
  test::TempDir dir;
  auto path = dir.write("part", "abcdef");
  auto fd = os::system_env().open(path.string(), O_RDONLY);
  ASSERT_TRUE(fd);
  Xxh64 xxh;
  Md5 md5;
  // Three of the six bytes are "abc", so the known digests apply. The caller supplies the hashers,
  // and the MD5 one is optional: the call below passes null.
  ASSERT_TRUE(hash_prefix(os::system_env(), fd->get(), 3, xxh, &md5));
  EXPECT_EQ(md5.hex(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(xxh.hex(), "44bc2cf5ad770999");
  Xxh64 more;
  // Asking for 7 bytes of a 6-byte file must fail, not return a digest of fewer bytes than
  // requested.
  EXPECT_FALSE(hash_prefix(os::system_env(), fd->get(), 7, more, nullptr));
}

}  // namespace
}  // namespace vantri::host
