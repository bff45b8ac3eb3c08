// The resources built into the executable, read back from the file the way the shell reads them:
// the version block of the file's Details, the icon that "<exe>,0" names, and the manifest the
// loader applies when the process starts.

#include <gtest/gtest.h>
#include <windows.h>
// Needs the types of windows.h.
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qb {
namespace {

std::wstring widen(std::string_view utf8) {
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                 static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), size);
  return wide;
}

// The executable under test. CMake writes the path with forward slashes, which LoadLibraryExW
// does not take.
std::wstring exePath() {
  std::wstring path = widen(QB_EXE);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

struct ModuleFree {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using unique_module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree>;

struct IconDestroy {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
using unique_icon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroy>;

// The executable mapped for its resources only: nothing of it runs.
unique_module loadResources() {
  return unique_module(LoadLibraryExW(exePath().c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

// An RT_ type as the wide functions take it, whether or not UNICODE is defined.
LPCWSTR wideType(const void* type) { return MAKEINTRESOURCEW(reinterpret_cast<ULONG_PTR>(type)); }

// The IDs of the resources of one RT_ type, in the order the resource directory lists them. Named
// resources, which come before all numbered ones, are listed as 0.
std::vector<unsigned> resourceIds(HMODULE module, const void* type) {
  std::vector<unsigned> ids;
  EnumResourceNamesW(
      module, wideType(type),
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) -> BOOL {
        reinterpret_cast<std::vector<unsigned>*>(found)->push_back(
            IS_INTRESOURCE(name) ? static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name)) : 0);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&ids));
  return ids;
}

// The bytes of one resource, or none when it is missing.
std::string_view resourceBytes(HMODULE module, const void* type, unsigned id) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), wideType(type));
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  if (loaded == nullptr) return {};
  return {static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found)};
}

struct Version {
  unsigned major = 0, minor = 0, patch = 0;
};

Version projectVersion() {
  Version v;
  EXPECT_EQ(std::sscanf(QB_VERSION, "%u.%u.%u", &v.major, &v.minor, &v.patch), 3) << QB_VERSION;
  return v;
}

class VersionBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(exePath().c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version block, error " << GetLastError();
    block_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(exePath().c_str(), 0, size, block_.data()));
  }

  // The value at `path` in the block, or nullptr.
  const void* query(const std::wstring& path, UINT* size) {
    void* value = nullptr;
    if (!VerQueryValueW(block_.data(), path.c_str(), &value, size)) return nullptr;
    return value;
  }

  std::vector<std::byte> block_;
};

TEST_F(VersionBlock, FixedPartCarriesTheProjectVersion) {
  UINT size = 0;
  auto fixed = static_cast<const VS_FIXEDFILEINFO*>(query(L"\\", &size));
  ASSERT_NE(fixed, nullptr);
  ASSERT_GE(size, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);

  Version v = projectVersion();
  DWORD ms = (v.major << 16) | v.minor, ls = v.patch << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwProductVersionLS, ls);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "marked debug or pre-release";
}

// The shell looks the strings up in the block that the Translation entry names; strings in any
// other block do not show.
TEST_F(VersionBlock, StringsSitInTheBlockTheTranslationNames) {
  UINT size = 0;
  auto translation = static_cast<const WORD*>(query(L"\\VarFileInfo\\Translation", &size));
  ASSERT_NE(translation, nullptr);
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(translation[0], 0x0409);  // U.S. English
  EXPECT_EQ(translation[1], 1200);    // UTF-16

  wchar_t block[9];
  std::swprintf(block, std::size(block), L"%04X%04X", translation[0], translation[1]);
  struct Case {
    const char* name;
    const char* value;
  };
  auto cases = std::to_array<Case>({
      {"CompanyName", "Quillbright"},
      {"FileDescription", "Quillbright Helper"},
      {"FileVersion", QB_VERSION},
      {"InternalName", "QuillbrightHelper"},
      {"LegalCopyright", "Copyright (C) Quillbright"},
      {"OriginalFilename", "QuillbrightHelper.exe"},
      {"ProductName", "Quillbright Helper"},
      {"ProductVersion", QB_VERSION},
  });
  for (const Case& c : cases) {
    std::wstring path = std::wstring(L"\\StringFileInfo\\") + block + L"\\" + widen(c.name);
    UINT length = 0;
    auto value = static_cast<const wchar_t*>(query(path, &length));
    ASSERT_NE(value, nullptr) << "case: " << c.name;
    EXPECT_EQ(std::wstring(value), widen(c.value)) << "case: " << c.name;
  }
}

TEST(AppIcon, IsTheFirstIconAndExtracts) {
  unique_module module = loadResources();
  ASSERT_TRUE(module) << "error " << GetLastError();
  // "<exe>,0" means the first icon group the resource directory lists.
  std::vector<unsigned> groups = resourceIds(module.get(), RT_GROUP_ICON);
  ASSERT_FALSE(groups.empty());
  EXPECT_EQ(groups.front(), 1u);

  HICON large = nullptr, small = nullptr;
  UINT extracted = ExtractIconExW(exePath().c_str(), 0, &large, &small, 1);
  unique_icon largeOwner(large), smallOwner(small);
  EXPECT_GT(extracted, 0u);
  ASSERT_NE(large, nullptr);
  EXPECT_NE(small, nullptr);

  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(large, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(SM_CXICON));
}

// The icon group's directory as a resource holds it: a header, then one entry per image.
#pragma pack(push, 2)
struct GroupHeader {
  WORD reserved, type, count;
};
struct GroupEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// Every size the shell draws it at, from a menu's 16 px to a large view's 256 px, is in the file
// as a full-colour image that Windows can read, so none is scaled from another.
TEST(AppIcon, HoldsEverySizeTheShellDraws) {
  unique_module module = loadResources();
  ASSERT_TRUE(module) << "error " << GetLastError();
  std::string_view group = resourceBytes(module.get(), RT_GROUP_ICON, 1);
  ASSERT_GE(group.size(), sizeof(GroupHeader));
  GroupHeader header;
  std::memcpy(&header, group.data(), sizeof header);
  EXPECT_EQ(header.type, 1);
  ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(GroupEntry));
  std::vector<GroupEntry> entries(header.count);
  std::memcpy(entries.data(), group.data() + sizeof header, header.count * sizeof(GroupEntry));

  for (int size : {16, 24, 32, 48, 64, 256}) {
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const GroupEntry& e) {
      return (e.width == 0 ? 256 : e.width) == size && (e.height == 0 ? 256 : e.height) == size;
    });
    ASSERT_NE(entry, entries.end()) << "case: " << size << " px";
    EXPECT_EQ(entry->bitCount, 32) << "case: " << size << " px";
    std::string_view image = resourceBytes(module.get(), RT_ICON, entry->id);
    ASSERT_EQ(image.size(), entry->bytes) << "case: " << size << " px";
    unique_icon icon(CreateIconFromResourceEx(
        reinterpret_cast<PBYTE>(const_cast<char*>(image.data())), static_cast<DWORD>(image.size()),
        TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR));
    EXPECT_TRUE(icon) << "case: " << size << " px, error " << GetLastError();
  }
}

// The loader reads resource 1 of type RT_MANIFEST and only it; a second manifest would be ignored.
TEST(Manifest, IsTheOneTheLoaderReads) {
  unique_module module = loadResources();
  ASSERT_TRUE(module) << "error " << GetLastError();
  // 1 is CREATEPROCESS_MANIFEST_RESOURCE_ID.
  EXPECT_EQ(resourceIds(module.get(), RT_MANIFEST), std::vector<unsigned>{1});
  std::string_view manifest = resourceBytes(module.get(), RT_MANIFEST, 1);
  ASSERT_FALSE(manifest.empty());

  std::string identity = std::string("version=\"") + QB_VERSION + ".0\"";
  auto wanted = std::to_array<std::string_view>({
      "name=\"Quillbright.Helper\"", identity, "level=\"asInvoker\" uiAccess=\"false\"",
      "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
      "publicKeyToken=\"6595b64144ccf1df\"", ">true/pm</dpiAware>",
      ">PerMonitorV2, PerMonitor</dpiAwareness>",
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
  });
  for (std::string_view text : wanted) {
    EXPECT_NE(manifest.find(text), std::string_view::npos) << "case: " << text;
  }
  // The program calls the wide functions; a UTF-8 code page would change the narrow ones under
  // every library it links.
  EXPECT_EQ(manifest.find("activeCodePage>"), std::string_view::npos);
  // A placeholder the configure step left unfilled.
  EXPECT_EQ(manifest.find('@'), std::string_view::npos);
}

}  // namespace
}  // namespace qb
