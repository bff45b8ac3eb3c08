// The Windows registry behind platform/registry.h: the bytes it stores, and values that other
// programs may leave, written here through the system's own calls.

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "settings/random.h"
#include "settings/store.h"

namespace qb::platform {
namespace {

using namespace std::string_view_literals;
using Bytes = std::vector<std::uint8_t>;

// The UTF-16 code units of `text`, little-endian, with nothing added.
Bytes utf16(std::u16string_view text) {
  // Low byte first, so the unit 0x263A becomes 0x3A, 0x26. A character outside the BMP arrives as
  // two surrogate units and yields four bytes.
  Bytes bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// The constructor creates a fresh key under HKEY_CURRENT_USER and keeps a raw handle to it. The
// helpers use that handle to write and read with no translation, while the code under test reaches
// the same key through path_.
class RegistryWinTest : public ::testing::Test {
 protected:
  RegistryWinTest() {
    const LSTATUS rc =
        ::RegCreateKeyExW(HKEY_CURRENT_USER, widePath().c_str(), 0, nullptr,
                          REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    EXPECT_EQ(rc, ERROR_SUCCESS);
  }
  ~RegistryWinTest() override {
    // The fixture's handle is closed before the tree is deleted. The result of deleteTree is
    // discarded so cleanup cannot fail a test.
    if (key_ != nullptr) ::RegCloseKey(key_);
    (void)settings::deleteTree(path_);
  }

  // Copies each char into a wchar_t, which keeps only ASCII text intact.
  std::wstring widePath() const { return std::wstring(path_.begin(), path_.end()); }

  // Writes the value with exactly these bytes, as another program may. The system adds a NUL to
  // a string whose count leaves it out when the character after the count is NUL, so a character
  // that is not follows the bytes in memory.
  void putRaw(const wchar_t* name, DWORD type, const Bytes& bytes) {
    Bytes guarded = bytes;
    // The two guard bytes form one UTF-16 'x' right after the data. They are not counted in the
    // size passed below, so they are never stored.
    guarded.insert(guarded.end(), {'x', 'x'});
    const LSTATUS rc =
        ::RegSetValueExW(key_, name, 0, type, bytes.empty() ? nullptr : guarded.data(),
                         static_cast<DWORD>(bytes.size()));
    ASSERT_EQ(rc, ERROR_SUCCESS);
  }

  // The value's type and bytes as the system keeps them.
  void getRaw(const wchar_t* name, DWORD& type, Bytes& bytes) {
    // The first query only learns the size. The second query fills a buffer of that size and
    // reports how many bytes it actually wrote, which the resize keeps.
    DWORD size = 0;
    ASSERT_EQ(::RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    bytes.assign(size, 0);
    ASSERT_EQ(::RegQueryValueExW(key_, name, nullptr, &type, bytes.data(), &size), ERROR_SUCCESS);
    bytes.resize(size);
  }

  Result<RegValue> readBack(std::string_view name) {
    // Opens a separate RegKey that can only query values, so the value is read by the code under
    // test and not through key_. Failure to open is passed on as the result.
    auto key = RegKey::open(path_, RegAccess::queryValues);
    if (!key) return std::unexpected(key.error());
    return key->read(name);
  }

  // A random suffix gives each fixture its own key, so runs never see each other's values.
  const std::string path_ = "Software\\QuillbrightTest\\" + settings::randomHex(8);
  HKEY key_ = nullptr;
};

TEST_F(RegistryWinTest, WritesStoreTheSystemsOwnLayout) {
  struct Case {
    const char* label;
    RegValue written;
    DWORD type;
    Bytes bytes;
  };
  // A string is stored with its NUL: "a" plus a surrogate pair plus NUL is 4 units, or 8 bytes. A
  // DWORD 0x1'0000'0005 keeps only its low 32 bits, giving 5, 0, 0, 0. The binary case expects no
  // bytes whatever text and number it carries.
  const auto cases = std::to_array<Case>({
      {"sz", {RegType::sz, "a\U0001F600", 0}, REG_SZ, utf16(u"a\U0001F600\0"sv)},
      {"empty sz", {RegType::sz, "", 0}, REG_SZ, utf16(u"\0"sv)},
      {"expand sz", {RegType::expandSz, "%A%", 0}, REG_EXPAND_SZ, utf16(u"%A%\0"sv)},
      {"dword", {RegType::dword, "", 0x0102'0304}, REG_DWORD, {4, 3, 2, 1}},
      {"dword keeps 32 bits", {RegType::dword, "", 0x1'0000'0005}, REG_DWORD, {5, 0, 0, 0}},
      {"qword", {RegType::qword, "", 0x0102'0304'0506'0708}, REG_QWORD, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"binary", {static_cast<RegType>(REG_BINARY), "ignored", 7}, REG_BINARY, {}},
  });
  auto key = RegKey::create(path_);
  ASSERT_TRUE(key) << key.error().message;
  for (const Case& c : cases) {
    // Every case rewrites the same name, so each write must also replace the type the previous
    // case left.
    ASSERT_TRUE(key->write("Value", c.written)) << "case: " << c.label;
    DWORD type = REG_NONE;
    Bytes bytes;
    getRaw(L"Value", type, bytes);
    EXPECT_EQ(type, c.type) << "case: " << c.label;
    EXPECT_EQ(bytes, c.bytes) << "case: " << c.label;
  }
}

TEST_F(RegistryWinTest, ValuesLeftByOthersReadAsFarAsTheirDataAllows) {
  struct Case {
    const char* label;
    DWORD type;
    Bytes bytes;
    RegValue expected;
  };
  // The sv suffix keeps the embedded and trailing NULs, while plain u"ab" stops at its end. A
  // value whose size does not fit its type reads as 0. In the qword case, 0x90, 0x1f little-endian
  // is 8080, and the 1 in byte 4 adds 2^32. Types the reader does not decode keep their type but
  // give empty text and 0.
  const auto cases = std::to_array<Case>({
      {"sz without terminator", REG_SZ, utf16(u"ab"), {RegType::sz, "ab", 0}},
      {"sz with two NULs", REG_SZ, utf16(u"ab\0\0"sv), {RegType::sz, std::string("ab\0", 3), 0}},
      {"sz with an odd byte", REG_SZ, {'a', 0, 'b'}, {RegType::sz, "a", 0}},
      {"sz without data", REG_SZ, {}, {RegType::sz, "", 0}},
      {"expand sz", REG_EXPAND_SZ, utf16(u"%PATH%\0"sv), {RegType::expandSz, "%PATH%", 0}},
      {"dword of 3 bytes", REG_DWORD, {1, 2, 3}, {RegType::dword, "", 0}},
      {"dword of 8 bytes", REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0}, {RegType::dword, "", 0}},
      {"dword without data", REG_DWORD, {}, {RegType::dword, "", 0}},
      {"qword of 4 bytes", REG_QWORD, {1, 0, 0, 0}, {RegType::qword, "", 0}},
      {"qword above 2^32",
       REG_QWORD,
       {0x90, 0x1f, 0, 0, 1, 0, 0, 0},
       {RegType::qword, "", (1ull << 32) + 8080}},
      {"big-endian dword",
       REG_DWORD_BIG_ENDIAN,
       {0, 0, 0, 1},
       {static_cast<RegType>(REG_DWORD_BIG_ENDIAN), "", 0}},
      {"multi sz", REG_MULTI_SZ, utf16(u"a\0b\0\0"sv), {static_cast<RegType>(REG_MULTI_SZ), "", 0}},
      {"binary", REG_BINARY, {1, 2, 3}, {static_cast<RegType>(REG_BINARY), "", 0}},
  });
  for (const Case& c : cases) {
    putRaw(L"Value", c.type, c.bytes);
    DWORD storedType = REG_NONE;
    Bytes stored;
    getRaw(L"Value", storedType, stored);
    // Confirms the system stored the bytes unchanged, which is what the guard in putRaw is there
    // to ensure.
    ASSERT_EQ(stored, c.bytes) << "case: " << c.label << ": the system changed the data";
    // The name is written as "Value" and read as "VALUE", because registry value names match
    // without regard to case.
    auto value = readBack("VALUE");
    ASSERT_TRUE(value) << "case: " << c.label << ": " << value.error().message;
    EXPECT_EQ(value->type, c.expected.type) << "case: " << c.label;
    EXPECT_EQ(value->text, c.expected.text) << "case: " << c.label;
    EXPECT_EQ(value->number, c.expected.number) << "case: " << c.label;
  }
}

TEST_F(RegistryWinTest, OnlyDataThatIsReadHasASizeLimit) {
  constexpr std::size_t limit = 1024 * 1024;
  struct Case {
    const char* label;
    DWORD type;
    std::size_t bytes;
    bool readable;
  };
  // Only REG_SZ data is held to the 1 MiB limit. One more UTF-16 character, limit + 2 bytes, is
  // refused. Binary and DWORD values of twice the limit still read, since their data is not
  // decoded.
  const auto cases = std::to_array<Case>({
      {"sz of 1 MiB", REG_SZ, limit, true},
      {"sz of 1 MiB and one character", REG_SZ, limit + 2, false},
      {"binary of 2 MiB", REG_BINARY, 2 * limit, true},
      {"dword of 2 MiB", REG_DWORD, 2 * limit, true},
  });
  for (const Case& c : cases) {
    // "x" in UTF-16, one byte of it for every byte asked for.
    putRaw(L"Big", c.type, utf16(std::u16string(c.bytes / 2, u'x')));
    auto value = readBack("Big");
    ASSERT_EQ(value.has_value(), c.readable)
        << "case: " << c.label << (value ? "" : ": " + value.error().message);
    if (!c.readable) {
      EXPECT_EQ(value.error().kind, ErrorKind::other) << "case: " << c.label;
      EXPECT_NE(value.error().message.find(path_ + "\\Big"), std::string::npos)
          << "case: " << c.label << ": " << value.error().message;
      continue;
    }
    EXPECT_EQ(value->type, static_cast<RegType>(c.type)) << "case: " << c.label;
    // A 1 MiB string holds 524288 characters, and each ASCII 'x' stays one char in the text read
    // back.
    EXPECT_EQ(value->text.size(), c.type == REG_SZ ? c.bytes / 2 : 0) << "case: " << c.label;
    EXPECT_EQ(value->number, 0u) << "case: " << c.label;
  }
}

}  // namespace
}  // namespace qb::platform
