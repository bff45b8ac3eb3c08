// The Linux menus as the file managers read them, compared with the verb table: for every left
// side and with names that every quoting rule has to carry.

#include "explorer/linux_menus.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>

#include "explorer/verbs.h"
#include "support/menu_reading.h"

namespace qb::explorer {
namespace {

using qb::test::KeyFile;

// A path the program may lie at, and an item a user may click: every character a quoting rule
// has to care for.
constexpr std::string_view hostileExe =
    "/home/u s'er/\"q\" $HOME `x` \\ %f %% -x 比較/QuillbrightHelper";
// The same path without "%f" and "%%". Nemo files are expected only for a program path with no "%"
// in it, so this path is the one that exercises the Nemo format.
constexpr std::string_view plainExe = "/home/u s'er/\"q\" $HOME `x` \\ -x 比較/QuillbrightHelper";
// The item a file manager puts in place of its field code. Each Exec line is filled with it, and
// the result must give it back as one argument.
constexpr std::string_view hostileItem = "/tmp/-dash 'q' \"d\" $x %F %% \\ ü 比/it em.txt";

struct LeftCase {
  std::string name;
  std::optional<settings::Left> left;
};

// Three left sides: none, a file whose name holds quoting characters, and a folder with a trailing
// slash and "$(x)" in its name.
std::vector<LeftCase> leftCases() {
  return {
      {"no left side", std::nullopt},
      {"a file", settings::Left{.Path = "/w/-R&D 'q' \"d\" $x %N %% \\ 比.txt", .IsDir = false}},
      {"a folder", settings::Left{.Path = "/w/left folder_$(x)/", .IsDir = true}},
  };
}

// The table in both languages, labels as the Linux menus show them: no doubled "&".
struct Expected {
  std::string id, english, chinese, command;
  // A bitmask read with showsOnFiles, showsOnFolders and showsOnBackground.
  unsigned shows;
  bool takesPath;
};

// The English and Chinese tables are paired by index, so both have to list the same verbs in the
// same order. The compare label is rebuilt from menuCompare and the left item's display name,
// which reads left only when a compare row is present.
std::vector<Expected> expectedVerbs(const std::optional<settings::Left>& left) {
  std::vector<Expected> verbs;
  const auto english = verbTable(cmd::englishTexts, left);
  const auto chinese = verbTable(cmd::chineseTexts, left);
  for (std::size_t i = 0; i < english.size(); ++i) {
    Expected e{std::string(english[i].id),      english[i].label, chinese[i].label,
               std::string(english[i].command), english[i].shows, english[i].takesPath};
    if (e.id == "compare") {
      e.english = cmd::formatText(cmd::englishTexts.menuCompare, {menuDisplayName(left->Path)});
      e.chinese = cmd::formatText(cmd::chineseTexts.menuCompare, {menuDisplayName(left->Path)});
    }
    verbs.push_back(e);
  }
  return verbs;
}

// The argument list the program should receive: its path, the command, and for a verb that takes a
// path, "--" and then the item.
std::vector<std::string> expectedRun(std::string_view exe, const Expected& v) {
  std::vector<std::string> args{std::string(exe), v.command};
  if (v.takesPath) {
    args.push_back("--");
    args.push_back(std::string(hostileItem));
  }
  return args;
}

// A linear search on folder and name. Returns nullptr when there is no such file, so callers
// assert before using it.
const MenuFile* find(const std::vector<MenuFile>& files, std::string_view folder,
                     std::string_view name) {
  for (const MenuFile& f : files) {
    if (f.folder == folder && f.name == name) return &f;
  }
  return nullptr;
}

// A file that does not parse records a non-fatal failure with its full content and yields an empty
// KeyFile. The checks that follow then report mismatches rather than stopping the test.
KeyFile keyFile(const MenuFile& file) {
  auto read = qb::test::readKeyFile(file.content);
  EXPECT_TRUE(read) << file.folder << "/" << file.name << ":\n" << file.content;
  return read.value_or(KeyFile{});
}

// Runs each program path against each left side: two paths times three cases.
TEST(LinuxMenus, EachFormatHoldsTheTable) {
  for (std::string_view exe : {hostileExe, plainExe}) {
    for (const LeftCase& c : leftCases()) {
      const std::string where = "case: " + c.name + ", program " + std::string(exe);
      auto files = linuxMenuFiles(exe, cmd::englishTexts, c.left);
      ASSERT_TRUE(files) << where << ": " << files.error().message;
      const std::vector<Expected> verbs = expectedVerbs(c.left);
      // Nemo files are written only when the program path has no "%".
      const bool nemo = exe.find('%') == std::string_view::npos;

      std::set<std::string> ids;
      for (const Expected& v : verbs) {
        ids.insert(v.id);
        const std::string stem = "quillbright-" + v.id;

        // Dolphin: a service menu with one action, run as the Desktop Entry rules say.
        const MenuFile* dolphin = find(*files, "kio/servicemenus", stem + ".desktop");
        ASSERT_TRUE(dolphin) << where << ", " << v.id;
        EXPECT_TRUE(dolphin->executable);
        KeyFile d = keyFile(*dolphin);
        const std::string action = "Desktop Action " + v.id;
        // Each service menu declares exactly one action, the verb's id, followed by ";".
        EXPECT_EQ(d["Desktop Entry"]["Actions"], v.id + ";") << where;
        EXPECT_EQ(d[action]["Name"], v.english) << where;
        EXPECT_EQ(d[action]["Name[zh]"], v.chinese) << where;
        EXPECT_EQ(d[action]["Icon"], iconName);
        // Files add application/octet-stream and folders or the background add inode/directory, in
        // that order. A verb shown on files and folders expects
        // "application/octet-stream;inode/directory;".
        std::string mime;
        if (v.shows & showsOnFiles) mime += "application/octet-stream;";
        if (v.shows & (showsOnFolders | showsOnBackground)) mime += "inode/directory;";
        EXPECT_EQ(d["Desktop Entry"]["MimeType"], mime) << where << ", " << v.id;
        // The Exec line is split by Desktop Entry quoting, and "%f" is replaced by the item as a
        // file manager would do it. The program path must come back as one argument, so any "%" in
        // it has to be escaped in the file.
        auto exec = qb::test::splitExec(d[action]["Exec"]);
        ASSERT_TRUE(exec) << where << ": " << d[action]["Exec"];
        for (std::string& arg : *exec) {
          if (arg == "%f") arg = hostileItem;
        }
        EXPECT_EQ(*exec, expectedRun(exe, v)) << where;

        // Nemo: the shell's quoting, "%F" filled with a quoted path; absent for a path with "%".
        const MenuFile* nemoFile = find(*files, "nemo/actions", stem + ".nemo_action");
        // The Nemo file must be present exactly when the program path allows it.
        ASSERT_EQ(nemoFile != nullptr, nemo) << where;
        if (nemoFile) {
          KeyFile n = keyFile(*nemoFile);
          EXPECT_EQ(n["Nemo Action"]["Name"], v.english) << where;
          EXPECT_EQ(n["Nemo Action"]["Name[zh]"], v.chinese) << where;
          // A verb that takes a path asks for a single selection ("s"). Any other verb accepts any
          // selection.
          EXPECT_EQ(n["Nemo Action"]["Selection"], v.takesPath ? "s" : "any");
          // Exactly files gives "nodirs;", exactly folders gives "dir;", and any other combination
          // gives "any;".
          const std::string extensions = v.shows == showsOnFiles     ? "nodirs;"
                                         : v.shows == showsOnFolders ? "dir;"
                                                                     : "any;";
          EXPECT_EQ(n["Nemo Action"]["Extensions"], extensions) << where << ", " << v.id;
          // The Exec line is run as the shell would run it, with "%F" replaced by the item, and
          // must give the same arguments as expected.
          auto run = qb::test::runLine(n["Nemo Action"]["Exec"], "%F", hostileItem, false);
          ASSERT_TRUE(run) << where;
          EXPECT_EQ(*run, expectedRun(exe, v)) << where;
        }

        // Caja-actions and PCManFM-Qt: "%f" filled with a quoted path, "%%" for "%".
        const MenuFile* fma = find(*files, "file-manager/actions", stem + ".desktop");
        ASSERT_TRUE(fma) << where;
        KeyFile a = keyFile(*fma);
        EXPECT_EQ(a["Desktop Entry"]["Name"], v.english) << where;
        EXPECT_EQ(a["Desktop Entry"]["Name[zh]"], v.chinese) << where;
        // TargetLocation is "true" only when the verb shows on the background.
        EXPECT_EQ(a["Desktop Entry"]["TargetLocation"],
                  (v.shows & showsOnBackground) ? "true" : "false");
        // The same split as for Nemo, written as MIME types: files only, folders only, or
        // everything.
        const std::string mimeTypes = v.shows == showsOnFiles     ? "all/allfiles;"
                                      : v.shows == showsOnFolders ? "inode/directory;"
                                                                  : "all/all;";
        EXPECT_EQ(a["X-Action-Profile main"]["MimeTypes"], mimeTypes) << where << ", " << v.id;
        // The SelectionCount key must be present exactly when the verb takes a path.
        EXPECT_EQ(a["X-Action-Profile main"].contains("SelectionCount"), v.takesPath);
        auto run = qb::test::runLine(a["X-Action-Profile main"]["Exec"], "%f", hostileItem, true);
        ASSERT_TRUE(run) << where;
        EXPECT_EQ(*run, expectedRun(exe, v)) << where;

        // Nautilus and Caja: a script named by the label, marked as the program's.
        for (std::string_view folder : scriptFolders) {
          std::string name = v.english;
          const MenuFile* script = find(*files, folder, name);
          ASSERT_TRUE(script) << where << ", " << folder << "/" << name;
          EXPECT_TRUE(script->executable);
          EXPECT_TRUE(isOurScript(script->content));
          EXPECT_NE(script->content.find("exec " + shellQuote(exe) + " " + v.command),
                    std::string::npos)
              << script->content;
        }
      }
      // Nothing beyond the table: three formats of three files at most, scripts, the entry and
      // the icon.
      std::size_t perVerb = nemo ? 3 + std::size(scriptFolders) : 2 + std::size(scriptFolders);
      // Two further files belong to the program as a whole: its desktop entry and its icon. For
      // example, with two script folders and three verbs, a run with Nemo expects 3 × (3 + 2) + 2
      // = 17 files.
      EXPECT_EQ(files->size(), verbs.size() * perVerb + 2) << where;

      // The program's own entry opens the website.
      const MenuFile* entry = find(*files, "applications", "quillbright-helper.desktop");
      ASSERT_TRUE(entry);
      KeyFile e = keyFile(*entry);
      EXPECT_EQ(e["Desktop Entry"]["Type"], "Application");
      EXPECT_EQ(e["Desktop Entry"]["Name[zh]"], cmd::chineseTexts.title);
      // The program's own entry runs the program with the single argument "home".
      EXPECT_EQ(qb::test::splitExec(e["Desktop Entry"]["Exec"]),
                (std::vector<std::string>{std::string(exe), "home"}));
      const MenuFile* icon = find(*files, "icons/hicolor/scalable/apps", "quillbright-helper.svg");
      ASSERT_TRUE(icon);
      // Only checks that the icon holds an svg element.
      EXPECT_NE(icon->content.find("<svg"), std::string::npos);
    }
  }
}

// With the Chinese texts, the scripts take the Chinese labels. The compare label names only the
// last part of the left path, "b".
TEST(LinuxMenus, ScriptsAreNamedInTheRunningLanguage) {
  const settings::Left left{.Path = "/w/a/b", .IsDir = true};
  auto files = linuxMenuFiles(plainExe, cmd::chineseTexts, left);
  ASSERT_TRUE(files);
  std::set<std::string> names;
  for (const MenuFile& f : *files) {
    if (f.folder == "nautilus/scripts") names.insert(f.name);
  }
  EXPECT_EQ(names, (std::set<std::string>{std::string(cmd::chineseTexts.menuSelect), "与“b”对比",
                                          std::string(cmd::chineseTexts.menuHome)}));
#ifndef _WIN32
  // A left item called "/" cannot name a file: the slash becomes one that looks the same.
  auto root =
      linuxMenuFiles(plainExe, cmd::englishTexts, settings::Left{.Path = "/", .IsDir = true});
  ASSERT_TRUE(root);
  EXPECT_TRUE(find(*root, "nautilus/scripts", "Compare with “∕”"));
#endif
}

TEST(LinuxMenus, LabelsAndPathsTheFormatsCannotCarry) {
  // A left name that is not UTF-8 or holds a line break is shown with U+FFFD.
  auto files = linuxMenuFiles(plainExe, cmd::englishTexts,
                              settings::Left{.Path = "/w/a\nb\xFF.txt", .IsDir = false});
  ASSERT_TRUE(files);
  // "\xEF\xBF\xBD" is U+FFFD in UTF-8, and both the line break and the 0xFF byte become one each.
  // The literal is split after each escape so that the "b" and "." that follow are not read as
  // more hex digits.
  EXPECT_TRUE(find(*files, "caja/scripts",
                   "Compare with “a\xEF\xBF\xBD"
                   "b\xEF\xBF\xBD.txt”"));
  // The program's own path must be carried as it is, or not at all.
  for (std::string_view exe : {std::string_view("/a\nb/QuillbrightHelper"),
                               std::string_view("/a\xFF/QuillbrightHelper")}) {
    // Both the menu files and the Thunar merge refuse a program path that holds a line break or is
    // not valid UTF-8.
    EXPECT_FALSE(linuxMenuFiles(exe, cmd::englishTexts, std::nullopt));
    EXPECT_FALSE(mergeUca(emptyUca, exe));
  }
}

// Each row lists an input, then its form for an Exec argument, a key-file value, the shell and XML
// text. Exec wraps the input in double quotes, puts a backslash before '"', "$", "`" and "\", and
// doubles "%". A key-file value escapes a leading space, a backslash, a line break and a tab. The
// shell form closes the single quotes around an apostrophe with '\''. XML text escapes quotes,
// apostrophes and the three markup characters, and leaves a line break and a tab as they are.
TEST(Quoting, EachRuleOnItsOwn) {
  struct Case {
    std::string_view in, exec, keyFile, shell, xml;
  };
  const auto cases = std::to_array<Case>({
      {"plain", "\"plain\"", "plain", "'plain'", "plain"},
      {"a \"b\" $c `d` \\e %f", "\"a \\\"b\\\" \\$c \\`d\\` \\\\e %%f\"", "a \"b\" $c `d` \\\\e %f",
       "'a \"b\" $c `d` \\e %f'", "a &quot;b&quot; $c `d` \\e %f"},
      {" it's <&>", "\" it's <&>\"", "\\sit's <&>", "' it'\\''s <&>'", " it&apos;s &lt;&amp;&gt;"},
      {"line\nnext\ttab", "\"line\nnext\ttab\"", "line\\nnext\\ttab", "'line\nnext\ttab'",
       "line\nnext\ttab"},
  });
  for (const Case& c : cases) {
    EXPECT_EQ(execArgument(c.in), c.exec) << "case: " << c.in;
    EXPECT_EQ(keyFileValue(c.in), c.keyFile) << "case: " << c.in;
    EXPECT_EQ(shellQuote(c.in), c.shell) << "case: " << c.in;
    EXPECT_EQ(xmlText(c.in), c.xml) << "case: " << c.in;
  }
}

// uca.xml as Thunar keeps it, with the user's own action, a comment that looks like an action
// and a declaration with an internal subset.
constexpr std::string_view userUca =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE actions [\n  <!ELEMENT actions (action)+>\n]>\n"
    "<actions>\n"
    "<!-- <action><unique-id>quillbright-helper-x</unique-id></action> -->\n"
    "  <action>\n"
    "\t<name>Mine &amp; only mine</name>\n"
    "\t<unique-id>1672000000000000-1</unique-id>\n"
    "\t<command>echo %f</command>\n"
    "\t<directories/>\n"
    "  </action>\n"
    "</actions>\n";

// The program's actions in a uca.xml: unique-id -> {name, Chinese name, command, element types}.
struct UcaAction {
  std::string name, chinese, command;
  // The names of the file-type elements found empty inside the action.
  std::set<std::string> types;
};

// Parses only enough of uca.xml to compare actions. Comments are cut out first, so the
// commented-out action in userUca is never seen. Then each "<action>" up to the next "</action>"
// is read, and only ids starting with ucaIdPrefix are kept.
std::map<std::string, UcaAction> ourActions(std::string_view text) {
  // Comments hold no action.
  std::string xml;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find("<!--", at);
    // When no comment remains, npos as the length takes the rest of the text.
    xml += text.substr(at, open == std::string_view::npos ? open : open - at);
    if (open == std::string_view::npos) break;
    // Resumes scanning after the "-->" that closes this comment.
    at = text.find("-->", open) + 3;
  }
  std::map<std::string, UcaAction> actions;
  // Takes the text after the first occurrence of the opening tag, up to the next closing tag, and
  // unescapes it, so "&amp;" compares as "&". An absent tag reads as "(missing)", which fails any
  // comparison.
  const auto element = [](std::string_view body, std::string_view open, std::string_view close) {
    const std::size_t at = body.find(open);
    if (at == std::string_view::npos) return std::string("(missing)");
    const std::size_t from = at + open.size();
    return qb::test::xmlUnescape(body.substr(from, body.find(close, from) - from));
  };
  for (std::size_t at = 0; (at = xml.find("<action>", at)) != std::string::npos;) {
    const std::size_t end = xml.find("</action>", at);
    const std::string_view body = std::string_view(xml).substr(at, end - at);
    at = end;
    const std::string id = element(body, "<unique-id>", "</unique-id>");
    // The user's own actions carry other ids and are skipped.
    if (!id.starts_with(ucaIdPrefix)) continue;
    // The plain "<name>" search cannot match the "<name xml:lang=\"zh\">" element, because its
    // text differs right after "name". The two names therefore come from different elements.
    UcaAction a{element(body, "<name>", "</name>"),
                element(body, "<name xml:lang=\"zh\">", "</name>"),
                element(body, "<command>", "</command>"),
                {}};
    for (std::string_view type : {"directories", "audio-files", "image-files", "other-files",
                                  "text-files", "video-files"}) {
      if (body.find("<" + std::string(type) + "/>") != std::string_view::npos) {
        a.types.insert(std::string(type));
      }
    }
    actions[id] = a;
  }
  return actions;
}

// Three starting files: the user's, the empty file the program starts from, and a bare actions
// element. Each is merged for the hostile path and then again for the plain path. Only the second
// set of actions may remain, with commands that run the plain path.
TEST(Uca, MergesTheFixedTableBesideTheUsersActionsAndTakesItOutAgain) {
  for (std::string_view start : {userUca, emptyUca, std::string_view("<actions></actions>")}) {
    auto merged = mergeUca(start, hostileExe);
    ASSERT_TRUE(merged) << start;
    // Merged again, for another copy of the program: one set, the newer.
    auto again = mergeUca(*merged, plainExe);
    ASSERT_TRUE(again);
    const auto actions = ourActions(*again);
    // Every action is offered on all six element types, that is, on folders and on every kind of
    // file.
    const std::set<std::string> all{"directories", "audio-files", "image-files",
                                    "other-files", "text-files",  "video-files"};
    // The fixed table takes no left side, because uca.xml is not rewritten when the left side
    // changes.
    const auto verbs = fixedVerbTable(cmd::englishTexts);
    const auto chinese = fixedVerbTable(cmd::chineseTexts);
    ASSERT_EQ(actions.size(), verbs.size()) << *again;
    for (std::size_t i = 0; i < verbs.size(); ++i) {
      const auto& a = actions.at("quillbright-helper-" + std::string(verbs[i].id));
      EXPECT_EQ(a.name, verbs[i].label);
      EXPECT_EQ(a.chinese, chinese[i].label);
      EXPECT_EQ(a.types, all);
      // The labels are left empty, since expectedRun reads only the command and takesPath.
      Expected e{std::string(verbs[i].id),      "", "",
                 std::string(verbs[i].command), 0,  verbs[i].takesPath};
      EXPECT_EQ(qb::test::runLine(a.command, "%f", hostileItem, true), expectedRun(plainExe, e));
    }
    // The compare action's label names no item, as the fixed table has none to name.
    EXPECT_EQ(actions.at("quillbright-helper-compare").name, "Compare with left item");
    // The user's action keeps its escaping exactly as it was written.
    if (start == userUca) {
      EXPECT_NE(again->find("\t<name>Mine &amp; only mine</name>\n"), std::string::npos);
    }
    // Taken out, every byte of the user's file is back.
    EXPECT_EQ(mergeUca(*again, ""), start);
  }
}

// Refused inputs: an empty file, a file whose only actions element lies inside a comment, an
// action that is never closed, and an actions element that is never closed.
TEST(Uca, AFileWithoutActionsIsRefused) {
  for (std::string_view broken :
       {std::string_view(""), std::string_view("<?xml version=\"1.0\"?>\n<!-- <actions> -->\n"),
        std::string_view("<actions>\n<action><unique-id>x</unique-id>\n</actions>\n"),
        std::string_view("<actions>\n")}) {
    EXPECT_FALSE(mergeUca(broken, plainExe)) << broken;
  }
}

}  // namespace
}  // namespace qb::explorer
