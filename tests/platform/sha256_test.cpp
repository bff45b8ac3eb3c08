/*
 * Checks that sha256 gives the expected digests by comparing each as lowercase hex text. The
 * inputs cover empty and short text, every way the padding can meet a 64-byte block boundary, a
 * million-byte input, and data with an embedded NUL.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace qb::platform {
namespace {

// Writes each byte as two digits, high nibble first, so a digest starting with byte 0xe3 prints
// "e3" and the whole string is always 64 characters.
std::string hex(const Sha256Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : digest) {
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
  }
  return out;
}

TEST(Sha256, GivesTheStandardDigests) {
  struct Case {
    std::string input;
    std::string digest;
  };
  // Padding adds at least 9 bytes (0x80 and an 8-byte length): 55 + 9 = 64 fills one block
  // exactly, 64 bytes push the padding into a second block, and 119 + 9 = 128 ends exactly on the
  // second block.
  const auto cases = std::to_array<Case>({
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // The padding fits in the last block, fills it exactly, or needs another.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("a\0b", 3),  // an embedded NUL is data, not an end
       "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  });
  for (const auto& c : cases) {
    // The label is cut to 60 characters so a failure on the million-byte case prints a short
    // message.
    EXPECT_EQ(hex(sha256(c.input)), c.digest) << "case: " << c.input.substr(0, 60);
  }
}

}  // namespace
}  // namespace qb::platform
