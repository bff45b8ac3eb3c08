/*
 * Produces the text of the program's Linux menu files and merges its actions into a Thunar
 * uca.xml. linuxMenuFiles checks the program path, pairs each English verb with its Chinese label
 * in a Labelled table, and emits for each verb a service menu, a Nemo action (only when the path
 * has no "%"), a file-manager action and a script per script folder, then the desktop entry and
 * the icon. Each format gets its own escaping: keyFileValue, execArgument, shellQuote or xmlText.
 * mergeUca walks uca.xml with UcaScan, drops actions whose unique-id starts with ucaIdPrefix and
 * inserts fresh ones before </actions>.
 */
#include "explorer/linux_menus.h"

#include "base/utf8.h"
#include "explorer/verbs.h"

namespace qb::explorer {
namespace {

// The icon, embedded at build time from resources/icon.svg.
constexpr std::string_view iconSvg =
#include "icon_svg.inc"
    ;

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// The language tag of the Chinese labels in key files and in uca.xml: every Chinese locale
// matches it, as every Chinese locale runs the program in Chinese.
constexpr std::string_view chineseTag = "zh";

// Only C0 controls and DEL count; bytes from 0x80 up pass, so a multi-byte sequence is judged by
// its length alone.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Whether the formats can carry `text` as it is: UTF-8 without control characters.
bool carriable(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // A length of 0 is taken as bytes that begin no valid sequence; only each sequence's lead byte
    // is tested for control.
    const std::size_t length = base::utf8SequenceLength(text.substr(i));
    if (length == 0 || isControl(static_cast<unsigned char>(text[i]))) return false;
    i += length;
  }
  return true;
}

// Makes "%" literal for formats that read "%%" as one: "50%" becomes "50%%".
std::string percentDoubled(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// A script's file name: its label with "/" as the division slash U+2215, which looks the same.
std::string scriptName(std::string_view label) {
  std::string name;
  // Works per byte, so multi-byte UTF-8 in the label is copied unchanged and only the "/" byte is
  // swapped.
  for (char c : label) name += c == '/' ? std::string("\xE2\x88\x95") : std::string(1, c);
  return name;
}

// The labels of one verb in both languages, and the verb itself with the English one.
struct Labelled {
  TableVerb verb;
  // Already passed through plainLabel; the English label lives in verb.label.
  std::string chinese;
};

// The table for the formats, with names undoubled ("&" marks no access key there) and kept
// plain.
std::vector<Labelled> labelledTable(std::vector<TableVerb> english, std::vector<TableVerb> chinese,
                                    const std::optional<settings::Left>& left) {
  // Both tables are read by the same index, so chinese must list the same verbs in the same order
  // and be at least as long as english.
  std::vector<Labelled> verbs;
  for (std::size_t i = 0; i < english.size(); ++i) {
    // With a stored left side the compare label names it, formatted into each language's
    // menuCompare; without one the table's own labels stay.
    if (english[i].id == "compare" && left) {
      const std::string name = menuDisplayName(left->Path);
      english[i].label = cmd::formatText(cmd::englishTexts.menuCompare, {name});
      chinese[i].label = cmd::formatText(cmd::chineseTexts.menuCompare, {name});
    }
    // plainLabel turns control characters and invalid UTF-8 into U+FFFD, so every label fits every
    // format.
    english[i].label = plainLabel(english[i].label);
    verbs.push_back({english[i], plainLabel(chinese[i].label)});
  }
  return verbs;
}

std::string keyLine(std::string_view key, std::string_view value) {
  // Only the value is escaped; the key, including a "[zh]" suffix, goes in as it is.
  return std::string(key) + "=" + keyFileValue(value) + "\n";
}

std::string nameLines(std::string_view key, const Labelled& v) {
  // Gives two lines, such as Name=<English label> and Name[zh]=<Chinese label>.
  return keyLine(key, v.verb.label) +
         keyLine(std::string(key) + "[" + std::string(chineseTag) + "]", v.chinese);
}

// The command line of a desktop entry's Exec key, before the key's escaping.
std::string execLine(std::string_view exe, const TableVerb& v, std::string_view fieldCode) {
  // The program path is quoted by execArgument and the verb's command follows; a verb that takes a
  // path ends with " -- " and the field code.
  std::string line = execArgument(exe) + " " + std::string(v.command);
  if (v.takesPath) line += " -- " + std::string(fieldCode);
  return line;
}

// The command line of the formats that split it as the shell does and then put the paths, quoted,
// in place of `fieldCode`; a literal "%" is "%%" there when `doublePercent`.
std::string shellLine(std::string_view exe, const TableVerb& v, std::string_view fieldCode,
                      bool doublePercent) {
  // Only the program path may be percent-doubled; the field code must stay single so the format
  // still replaces it.
  const std::string program = shellQuote(exe);
  std::string line =
      (doublePercent ? percentDoubled(program) : program) + " " + std::string(v.command);
  if (v.takesPath) line += " -- " + std::string(fieldCode);
  return line;
}

std::string fileName(const TableVerb& v, std::string_view extension) {
  // The same stem that fixedMenuFiles builds, so writeLinuxMenus can tell which fixed files it has
  // just written.
  return std::string(menuFilePrefix) + std::string(v.id) + std::string(extension);
}

MenuFile dolphinMenu(std::string_view exe, const Labelled& v) {
  const unsigned shows = v.verb.shows;
  std::string mime;
  // A verb shown on files and on folders gets both types:
  // "application/octet-stream;inode/directory;".
  if (shows & showsOnFiles) mime += "application/octet-stream;";
  if (shows & (showsOnFolders | showsOnBackground)) mime += "inode/directory;";
  std::string text = "[Desktop Entry]\nType=Service\n" + keyLine("Name", cmd::englishTexts.title) +
                     "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\nMimeType=" + mime +
                     "\nActions=" + std::string(v.verb.id) + ";\nX-KDE-Priority=TopLevel\n";
  // A verb that takes a path is limited to one selected URL.
  if (v.verb.takesPath) text += "X-KDE-RequiredNumberOfUrls=1\n";
  text += "\n[Desktop Action " + std::string(v.verb.id) + "]\n" + nameLines("Name", v) +
          keyLine("Icon", iconName) + keyLine("Exec", execLine(exe, v.verb, "%f"));
  return {.base = MenuBase::data,
          .folder = "kio/servicemenus",
          .name = fileName(v.verb, ".desktop"),
          .content = std::move(text),
          .executable = true};
}

MenuFile nemoAction(std::string_view exe, const Labelled& v) {
  const unsigned shows = v.verb.shows;
  // Starts at "any;"; a verb not on files becomes "dir;", and one on neither folders nor the
  // background becomes "nodirs;", the later test winning when both hold.
  std::string extensions = "any;";
  if (!(shows & showsOnFiles)) extensions = "dir;";
  if (!(shows & (showsOnFolders | showsOnBackground))) extensions = "nodirs;";
  std::string text =
      "[Nemo Action]\nActive=true\n" + nameLines("Name", v) + keyLine("Icon-Name", iconName) +
      keyLine("Exec", shellLine(exe, v.verb, "%F", false)) +
      "Selection=" + (v.verb.takesPath ? "s" : "any") + "\nExtensions=" + extensions + "\n";
  return {.base = MenuBase::data,
          .folder = "nemo/actions",
          .name = fileName(v.verb, ".nemo_action"),
          .content = std::move(text),
          .executable = false};
}

MenuFile fileManagerAction(std::string_view exe, const Labelled& v) {
  const unsigned shows = v.verb.shows;
  // "all/all;" by default; not on files gives "inode/directory;", not on folders "all/allfiles;",
  // the second test winning, so a verb on neither gets "all/allfiles;".
  std::string mime = "all/all;";
  if (!(shows & showsOnFiles)) mime = "inode/directory;";
  if (!(shows & showsOnFolders)) mime = "all/allfiles;";
  std::string text = "[Desktop Entry]\nType=Action\n" + nameLines("Name", v) +
                     keyLine("Icon", iconName) + "Profiles=main;\nTargetContext=true\n" +
                     "TargetLocation=" + ((shows & showsOnBackground) ? "true" : "false") +
                     "\n\n[X-Action-Profile main]\nName=main\nMimeTypes=" + mime + "\n";
  // Limits a path-taking verb to exactly one selected item.
  if (v.verb.takesPath) text += "SelectionCount==1\n";
  // Here the program path has "%" doubled, as this format reads "%%".
  text += keyLine("Exec", shellLine(exe, v.verb, "%f", true));
  return {.base = MenuBase::data,
          .folder = "file-manager/actions",
          .name = fileName(v.verb, ".desktop"),
          .content = std::move(text),
          .executable = false};
}

std::string scriptText(std::string_view exe, const TableVerb& v) {
  // The marker must be the whole second line, right after the shebang, as that is where
  // isOurScript looks for it.
  std::string text = "#!/bin/sh\n" + std::string(scriptMarker) + "\n";
  if (v.takesPath) {
    // Run from the folder background, a script gets no item: there is nothing to do.
    text += "[ \"$#\" -ge 1 ] || exit 0\nexec " + shellQuote(exe) + " " + std::string(v.command) +
            " -- \"$1\"\n";
  } else {
    // exec replaces the shell with the program, which gets the verb's command and no path.
    text += "exec " + shellQuote(exe) + " " + std::string(v.command) + "\n";
  }
  return text;
}

// Launches the program with "home"; fixedMenuFiles calls it with an empty path only to get its
// folder and name.
MenuFile desktopEntry(std::string_view exe) {
  const std::string title = std::string(cmd::englishTexts.title);
  std::string text =
      "[Desktop Entry]\nType=Application\n" + keyLine("Name", title) +
      keyLine("Name[" + std::string(chineseTag) + "]", cmd::chineseTexts.title) +
      keyLine("Comment", cmd::englishTexts.menuHome) +
      keyLine("Comment[" + std::string(chineseTag) + "]", cmd::chineseTexts.menuHome) +
      keyLine("Icon", iconName) + keyLine("Exec", execArgument(exe) + " home") +
      "Terminal=false\nCategories=Utility;\n";
  return {.base = MenuBase::data,
          .folder = "applications",
          .name = std::string(iconName) + ".desktop",
          .content = std::move(text),
          .executable = false};
}

// Named from iconName, as are the Icon keys of every entry, so they find this file.
MenuFile iconFile() {
  return {.base = MenuBase::data,
          .folder = "icons/hicolor/scalable/apps",
          .name = std::string(iconName) + ".svg",
          .content = std::string(iconSvg),
          .executable = false};
}

// The program's actions in uca.xml, each line ending with a newline and the first indented as
// `indent`.
std::string ucaActions(std::string_view exe, std::string_view indent) {
  // Uses the fixed table and no left side, so the uca.xml actions keep the plain compare label
  // whatever side is stored.
  const std::vector<Labelled> verbs = labelledTable(
      fixedVerbTable(cmd::englishTexts), fixedVerbTable(cmd::chineseTexts), std::nullopt);
  std::string text;
  for (const Labelled& v : verbs) {
    const unsigned shows = v.verb.shows;
    // The unique-id is ucaIdPrefix plus the verb id; mergeUca finds the program's own actions by
    // that prefix.
    text += std::string(indent) + "<action>\n\t<icon>" + std::string(iconName) + "</icon>\n" +
            "\t<name>" + xmlText(v.verb.label) + "</name>\n\t<name xml:lang=\"" +
            std::string(chineseTag) + "\">" + xmlText(v.chinese) + "</name>\n" +
            "\t<submenu></submenu>\n\t<unique-id>" + std::string(ucaIdPrefix) +
            std::string(v.verb.id) + "</unique-id>\n\t<command>" +
            xmlText(shellLine(exe, v.verb, "%f", true)) + "</command>\n" +
            "\t<description></description>\n\t<range></range>\n\t<patterns>*</patterns>\n";
    if (shows & (showsOnFolders | showsOnBackground)) text += "\t<directories/>\n";
    if (shows & showsOnFiles) {
      text +=
          "\t<audio-files/>\n\t<image-files/>\n\t<other-files/>\n\t<text-files/>\n"
          "\t<video-files/>\n";
    }
    text += "</action>\n";
  }
  return text;
}

// A scan of uca.xml that steps over the prolog, comments and character data sections.
struct UcaScan {
  // at is the read position; both methods move it, and mergeUca also sets it to resume after an
  // action.
  std::string_view text;
  std::size_t at = 0;

  // Steps past markup that holds no element at `at`; whether there was any.
  bool skipNonElement() {
    const auto skipTo = [&](std::string_view end) {
      const std::size_t found = text.find(end, at);
      // An unterminated comment, CDATA or prolog runs to the end of the text, which ends the scan.
      at = found == std::string_view::npos ? text.size() : found + end.size();
      return true;
    };
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--")) return skipTo("-->");
    if (rest.starts_with("<![CDATA[")) return skipTo("]]>");
    if (rest.starts_with("<?")) return skipTo("?>");
    // A "<!" declaration such as a DOCTYPE: brackets raise the depth, so a ">" inside its internal
    // subset does not end it.
    if (rest.starts_with("<!")) {
      // A declaration, its internal subset in brackets included.
      int depth = 0;
      for (; at < text.size(); ++at) {
        if (text[at] == '[') ++depth;
        if (text[at] == ']') --depth;
        if (text[at] == '>' && depth <= 0) break;
      }
      // Steps past the ">", held at the end when the text ran out first.
      at = std::min(at + 1, text.size());
      return true;
    }
    return false;
  }

  // The position of the next `tag` ("<action", "</actions>" ...) outside comments, or npos.
  std::size_t next(std::string_view tag) {
    while (at < text.size()) {
      if (skipNonElement()) continue;
      if (text.substr(at).starts_with(tag)) {
        const std::size_t after = at + tag.size();
        const char c = after < text.size() ? text[after] : '\0';
        // A tag ending in ">" needs no check; otherwise the next byte must end the name, so
        // "<action" does not match "<actions".
        if (tag.back() == '>' || c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' ||
            c == '\r') {
          return at;
        }
      }
      // Advances one byte at a time, so the scan also stops inside attribute text that happens to
      // hold the tag.
      ++at;
    }
    return std::string_view::npos;
  }
};

// Where the line holding `pos` begins, when only blanks come before `pos` on it; else `pos`.
std::size_t lineStartIfBlank(std::string_view text, std::size_t pos) {
  std::size_t start = pos;
  while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
  // In "x <action>" with pos 2 the blank goes back to 1, but "x" precedes it, so 2 comes back;
  // after a newline the start of the blanks comes back.
  return start == 0 || text[start - 1] == '\n' ? start : pos;
}

std::string trimmed(std::string_view text) {
  // Only space, tab, CR and LF are trimmed; all-blank text gives "".
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// Names every fixed-name file for select, compare and home in the three action formats, plus the
// desktop entry and the icon. The contents are empty, since linux_menu_files.cpp uses only the
// paths, to remove files; the scripts are not listed here because they are found by their marker.
std::vector<MenuFile> fixedMenuFiles() {
  std::vector<MenuFile> files;
  for (std::string_view id : {"select", "compare", "home"}) {
    const std::string stem = std::string(menuFilePrefix) + std::string(id);
    files.push_back({.base = MenuBase::data,
                     .folder = "kio/servicemenus",
                     .name = stem + ".desktop",
                     .content = "",
                     .executable = true});
    files.push_back({.base = MenuBase::data,
                     .folder = "nemo/actions",
                     .name = stem + ".nemo_action",
                     .content = "",
                     .executable = false});
    files.push_back({.base = MenuBase::data,
                     .folder = "file-manager/actions",
                     .name = stem + ".desktop",
                     .content = "",
                     .executable = false});
  }
  MenuFile entry = desktopEntry("");
  MenuFile icon = iconFile();
  // Only the placement is kept, so the folder and the name stay in step with what linuxMenuFiles
  // writes.
  entry.content.clear();
  icon.content.clear();
  files.push_back(std::move(entry));
  files.push_back(std::move(icon));
  return files;
}

Result<std::vector<MenuFile>> linuxMenuFiles(std::string_view exe, const cmd::Texts& t,
                                             const std::optional<settings::Left>& left) {
  // A bad path fails the whole table instead of being replaced, because a changed path would start
  // the wrong program.
  if (!carriable(exe)) {
    return fail("the menus cannot name the program's path " + plainLabel(exe) +
                ": it holds a control character or bytes that are not UTF-8");
  }
  const std::vector<Labelled> verbs =
      labelledTable(verbTable(cmd::englishTexts, left), verbTable(cmd::chineseTexts, left), left);
  std::vector<MenuFile> files;
  for (const Labelled& v : verbs) files.push_back(dolphinMenu(exe, v));
  // Nemo replaces its field codes anywhere in the line and knows no "%%": a program path with a
  // "%" would be cut apart there.
  if (exe.find('%') == std::string_view::npos) {
    for (const Labelled& v : verbs) files.push_back(nemoAction(exe, v));
  }
  for (const Labelled& v : verbs) files.push_back(fileManagerAction(exe, v));
  for (std::string_view folder : scriptFolders) {
    for (const Labelled& v : verbs) {
      // The language of `t` is told by its menuSelect text; texts other than the Chinese ones give
      // English script names.
      const bool chinese = t.menuSelect == cmd::chineseTexts.menuSelect;
      const std::string label = chinese ? v.chinese : v.verb.label;
      files.push_back({.base = MenuBase::data,
                       .folder = std::string(folder),
                       .name = scriptName(label),
                       .content = scriptText(exe, v.verb),
                       .executable = true});
    }
  }
  files.push_back(desktopEntry(exe));
  files.push_back(iconFile());
  return files;
}

Result<std::string> mergeUca(std::string_view existing, std::string_view exe) {
  // An empty exe means removal: the program's actions are taken out and none are added.
  if (!exe.empty() && !carriable(exe)) {
    return fail("the menus cannot name the program's path " + plainLabel(exe) +
                ": it holds a control character or bytes that are not UTF-8");
  }
  UcaScan scan{existing};
  // The scan now stands on "<actions", and the next search skips it because "s" follows "<action".
  if (scan.next("<actions") == std::string_view::npos) {
    return fail("Thunar's uca.xml holds no <actions> element");
  }
  std::string out;
  std::size_t copied = 0;
  for (;;) {
    const std::size_t action = scan.next("<action");
    if (action == std::string_view::npos) break;
    UcaScan inner{existing, action};
    // A separate scan finds the closing tag, so a "</action>" inside a comment in the body is
    // stepped over.
    const std::size_t end = inner.next("</action>");
    if (end == std::string_view::npos) return fail("Thunar's uca.xml has an unclosed <action>");
    std::size_t after = end + std::string_view("</action>").size();
    const std::string_view body = existing.substr(action, end - action);
    const std::size_t id = body.find("<unique-id>");
    const std::size_t idEnd = body.find("</unique-id>");
    const bool ours = id != std::string_view::npos && idEnd != std::string_view::npos &&
                      idEnd > id &&
                      trimmed(body.substr(id + 11, idEnd - id - 11)).starts_with(ucaIdPrefix);
    if (ours) {
      // The program's action takes its trailing newline and its line's leading blanks with it, so
      // no empty line is left behind.
      if (after < existing.size() && existing[after] == '\n') ++after;
      const std::size_t from = lineStartIfBlank(existing, action);
      out += existing.substr(copied, from - copied);
      copied = after;
    }
    // Resumes after this action, whether it was removed or not, so its body is not searched again.
    scan.at = after;
  }
  // The search for </actions> starts where copying stopped, after the last removed action.
  UcaScan tail{existing, copied};
  const std::size_t closing = tail.next("</actions>");
  if (closing == std::string_view::npos) return fail("Thunar's uca.xml has no </actions>");
  // The new actions go at the start of the </actions> line when only blanks precede it, so the
  // closing tag keeps its indent.
  const std::size_t insertAt = lineStartIfBlank(existing, closing);
  out += existing.substr(copied, insertAt - copied);
  if (!exe.empty()) out += ucaActions(exe, "");
  out += existing.substr(insertAt);
  return out;
}

bool isOurScript(std::string_view content) {
  // "#!/bin/sh\n" followed by the marker and "\n" passes; a file with no newline, or with more on
  // the marker's line, fails.
  const std::size_t firstLine = content.find('\n');
  return firstLine != std::string_view::npos &&
         content.substr(firstLine + 1).starts_with(std::string(scriptMarker) + "\n");
}

std::string execArgument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  return out + "\"";
}

std::string keyFileValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == ' ' && i == 0) {
      // Only a leading space becomes \s; the later spaces stay as they are.
      out += "\\s";
    } else {
      out += c;
    }
  }
  return out;
}

std::string shellQuote(std::string_view arg) {
  std::string out = "'";
  // Each ' becomes '\'' (close the quote, an escaped quote, reopen), so it's becomes 'it'\''s'.
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string xmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      // All five predefined XML entities are escaped, so the text is safe in element content and
      // in either kind of attribute quote.
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string plainLabel(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = base::utf8SequenceLength(text.substr(i));
    if (length == 0 || isControl(static_cast<unsigned char>(text[i]))) {
      out += replacement;
      // Steps one byte at a time, so a broken multi-byte sequence can yield several U+FFFD.
      ++i;
    } else {
      out += text.substr(i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace qb::explorer
