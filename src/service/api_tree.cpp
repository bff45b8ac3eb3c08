#include "service/api_tree.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/json_encode.h"
#include "base/utf8.h"
#include "platform/folder.h"
#include "service/api_same.h"
#include "service/entry.h"
#include "service/raw_name.h"
#include "service/session_paths.h"
#include "service/query.h"
#include "service/reply.h"

namespace qb::service {
namespace {

void writeFSError(ResponseWriter& w, const Error& error) {
  if (error.isSpecial()) return writeError(w, errBadPath.message, 400);
  const int status = error.isNotFound()       ? 404
                     : error.isAccessDenied() ? 403
                                              : 500;
  writeError(w, error.message, status);
}

// A folder still to be listed: where it is in the reply, and the names that lead to it from the
// target, each opened relative to the one before.
struct Pending {
  std::size_t parent;
  std::size_t entry;
  std::vector<std::string> names;
};

// Opens the folder that `names` lead to from `top`, one checked step at a time.
Result<platform::Folder> openBelow(const platform::Folder& top,
                                   const std::vector<std::string>& names) {
  auto folder = top.openFolder(names.front());
  for (std::size_t i = 1; folder && i < names.size(); ++i) folder = folder->openFolder(names[i]);
  return folder;
}

// The entry limit a request asks for: at most treeEntryLimit, nullopt when it is not a number.
std::optional<std::size_t> entryLimit(std::string_view text) {
  if (text.empty()) return treeEntryLimit;
  std::size_t limit = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    limit = std::min(limit * 10 + static_cast<std::size_t>(c - '0'), treeEntryLimit);
  }
  if (limit == 0) return std::nullopt;
  return limit;
}

std::atomic<std::int64_t> walkBudgetMs{walkTimeBudget.count()};

// The folder a side's path names, opened, or the error a listing of it answers.
struct Opened {
  std::optional<platform::Folder> folder;
  std::optional<Target> target;
  int status = 0;
  std::string message;
};

Opened openTarget(const Session& session, std::string_view side, std::string_view path) {
  Opened out;
  auto target = resolve(session, side, path);
  if (!target) {
    out.status = 400;
    out.message = target.error().message;
    return out;
  }
  const auto failed = [&out](const Error& error) {
    out.status = error.isSpecial()        ? 400
                 : error.isNotFound()     ? 404
                 : error.isAccessDenied() ? 403
                                          : 500;
    out.message = error.isSpecial() ? errBadPath.message : error.message;
  };
  if (target->rest.empty()) {
    out.target = *std::move(target);
  } else if (target->missing) {
    failed(*target->missing);
  } else if (auto folder = target->folder.openFolder(target->rest.front()); folder) {
    out.folder = *std::move(folder);
  } else {
    failed(folder.error());
  }
  return out;
}

const platform::Folder& folderOf(const Opened& opened) {
  return opened.folder ? *opened.folder : opened.target->folder;
}

template <typename Integer>
void appendNumber(std::string& out, Integer n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// An entry in the walk's short form: [name, size, mtime], a folder's with 1 after them, a name
// that is not valid UTF-8 with its dir flag and its exact bytes percent-encoded.
void appendShortForm(std::string& out, const Entry& entry) {
  const bool raw = !base::validUtf8(entry.Name);
  out += '[';
  base::appendJSONString(out, raw ? shownName(entry.Name) : entry.Name);
  out += ',';
  appendNumber(out, entry.Size);
  out += ',';
  appendNumber(out, entry.Mtime);
  if (entry.Dir || raw) out += entry.Dir ? ",1" : ",0";
  if (raw) {
    out += ',';
    base::appendJSONString(out, percentEncoded(entry.Name));
  }
  out += ']';
}

// `list` (items of a JSON array without its brackets) with one more item, an array of numbers.
void appendIndexes(std::string& list, std::initializer_list<std::uint64_t> numbers) {
  list += list.empty() ? "[" : ",[";
  for (const std::size_t n : numbers) {
    if (list.back() != '[') list += ',';
    appendNumber(list, n);
  }
  list += ']';
}

void appendShortForms(std::string& out, const std::vector<Entry>& entries) {
  out += '[';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    appendShortForm(out, entries[i]);
  }
  out += ']';
}

// Whether a pair of files of `size` bytes each can be read within the walk's budget, after the
// `reserved` bytes of the pairs taken before it: a pair that cannot is left to /__qb/same, so
// that one large pair never holds the reply back.
bool fitsBudget(std::uint64_t reserved, std::int64_t size) {
  const auto both = 2 * static_cast<std::uint64_t>(size);
  return reserved <= walkReadBudget && both <= walkReadBudget - reserved;
}

// The walk's reply as it goes: "[", then each pair on a line of its own, then "]". The lines go
// out in pieces while the walk goes on, so the client works on the first folders while the rest
// are walked; the connection holds back a writer whose client does not take them.
class PairLines {
 public:
  explicit PairLines(ResponseWriter& w) : w_(w) {
    w_.headers().set("Content-Type", "application/json; charset=utf-8");
    w_.headers().set("Cache-Control", "no-store");
  }

  // The index the next pair takes in the reply.
  std::size_t count() const { return count_; }
  // Whether the client has gone: nothing more is worth walking.
  bool failed() const { return failed_; }

  // The text of the next pair is written to the string `next()` gives, then `added()` is called.
  std::string& next() {
    text_ += count_ == 0 ? "\n" : ",\n";
    return text_;
  }
  void added() {
    ++count_;
    if (text_.size() >= pieceSize) send();
  }

  void finish() {
    text_ += count_ == 0 ? "]\n" : "\n]\n";
    send();
  }

 private:
  static constexpr std::size_t pieceSize = 16 << 10;

  void send() {
    if (!failed_ && !w_.write(text_)) failed_ = true;
    text_.clear();
  }

  ResponseWriter& w_;
  std::string text_ = "[";
  std::size_t count_ = 0;
  bool failed_ = false;
};

// One file pair of a listed folder pair to compare by bytes, and what was found.
struct FileJob {
  const platform::Folder* leftFolder;
  const platform::Folder* rightFolder;
  const std::string* leftName;
  const std::string* rightName;
  std::uint64_t size;                  // both files', as listed
  std::optional<ByteVerdict> verdict;  // none when either file could not be opened
};

// Two threads compare the files of a round of folder pairs: the walk's own and a helper it starts
// for its first round with files enough to share, which waits between rounds and ends with the
// walk. Each takes the next pair not yet taken, so a slow file holds back only its own thread.
// Each thread has its comparer, and so its own two chunk buffers.
class CompareCrew {
 public:
  explicit CompareCrew(std::stop_token stop) : stop_(stop), own_(stop), helpers_(stop) {}
  CompareCrew(const CompareCrew&) = delete;
  CompareCrew& operator=(const CompareCrew&) = delete;
  ~CompareCrew() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
  }

  // Fills in the verdict of every job; returns when all are done.
  void compare(std::vector<FileJob>& jobs) {
    // The helper is idle between rounds: the count is the walk's own until it is woken.
    next_.store(0);
    if (jobs.size() < shareFrom || !helperStarted()) return work(own_, jobs);
    {
      std::lock_guard lock(mutex_);
      jobs_ = &jobs;
      ++round_;
      helperBusy_ = true;
    }
    wake_.notify_all();
    work(own_, jobs);
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !helperBusy_; });
    jobs_ = nullptr;
  }

 private:
  // Fewer pairs than this are compared by the walk's thread alone: waking the helper would cost
  // more than it saves.
  static constexpr std::size_t shareFrom = 4;

  void work(ByteComparer& comparer, std::vector<FileJob>& jobs) {
    for (std::size_t i = next_.fetch_add(1); i < jobs.size(); i = next_.fetch_add(1)) {
      if (stop_.stop_requested()) {
        // The walk ends: what is not compared stays unknown.
        next_.store(jobs.size());
        return;
      }
      FileJob& job = jobs[i];
      auto lf = job.leftFolder->openFile(*job.leftName);
      if (!lf) continue;
      auto rf = job.rightFolder->openFile(*job.rightName);
      if (!rf) continue;
      job.verdict = comparer.compare(*lf, *rf, job.size);
    }
  }

  // Whether the helper runs; a system out of threads leaves the walk's thread to compare alone.
  bool helperStarted() {
    if (helper_.joinable()) return true;
    if (noHelper_) return false;
    try {
      helper_ = std::jthread([this] { help(); });
    } catch (const std::system_error&) {
      noHelper_ = true;
    }
    return !noHelper_;
  }

  void help() {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quit_ || round_ != seen; });
      if (quit_) return;
      seen = round_;
      std::vector<FileJob>& jobs = *jobs_;
      lock.unlock();
      work(helpers_, jobs);
      lock.lock();
      helperBusy_ = false;
      wake_.notify_all();
    }
  }

  std::stop_token stop_;
  ByteComparer own_;
  ByteComparer helpers_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<FileJob>* jobs_ = nullptr;
  std::uint64_t round_ = 0;
  bool helperBusy_ = false;
  bool quit_ = false;
  bool noHelper_ = false;
  // Last, so that it ends (joins) before the state it uses.
  std::jthread helper_;
};

// A folder pair still to be walked: where it is in the reply, and the names that lead to each
// side from its target.
struct PendingPair {
  std::size_t parent;
  std::size_t leftEntry;
  std::size_t rightEntry;
  std::vector<std::string> left;
  std::vector<std::string> right;
};

// A listed folder pair whose files are being compared with those of the pairs listed after it:
// the pairs of a round share one wake of the compare crew, not one each.
struct ListedPair {
  std::optional<PendingPair> at;  // none for the target pair
  std::optional<platform::Folder> leftFolder;
  std::optional<platform::Folder> rightFolder;
  std::vector<Entry> left;
  std::vector<Entry> right;
  std::size_t firstJob = 0;
  std::size_t jobs = 0;
};

// A round ends once its pairs hold this many file pairs to compare, or this many pairs, so that
// the lines still go out while the walk goes on.
constexpr std::size_t roundJobs = 256;
constexpr std::size_t roundPairs = 32;

}  // namespace

void walkPair(const Session& session, Request& r, ResponseWriter& w) {
  if (r.method != "GET") return writeError(w, "404 page not found", 404);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(walkBudgetMs.load());
  const auto spent = [&] { return std::chrono::steady_clock::now() >= deadline; };
  const bool content = queryValue(r.rawQuery, "content") == "1";
  const Opened left = openTarget(session, "left", queryValue(r.rawQuery, "left"));
  if (left.status != 0) return writeError(w, left.message, left.status);
  const Opened right = openTarget(session, "right", queryValue(r.rawQuery, "right"));
  if (right.status != 0) return writeError(w, right.message, right.status);
  const platform::Folder& leftTop = folderOf(left);
  const platform::Folder& rightTop = folderOf(right);
  auto leftFirst = listDir(leftTop);
  if (!leftFirst) return writeFSError(w, leftFirst.error());
  auto rightFirst = listDir(rightTop);
  if (!rightFirst) return writeFSError(w, rightFirst.error());

  PairLines pairs(w);
  std::deque<PendingPair> pending;
  CompareCrew crew(r.stop);
  // The bytes the pairs taken so far may read: both files whole, however soon they differ.
  std::uint64_t reserved = 0;
  bool stopped = false;
  // The round: its listed pairs (a deque, so that the jobs' pointers into them stay put), the
  // file pairs to compare, and where each is in its folder pair's listings.
  std::deque<ListedPair> round;
  std::vector<FileJob> jobs;
  std::vector<std::pair<std::size_t, std::size_t>> where;

  // Takes a listed pair into the round: the jobs for its files of one name and size, and its
  // folders of one name queued, no more than the reply may still hold.
  const auto take = [&](ListedPair& listed) {
    const std::size_t index = pairs.count() + round.size() - 1;
    const auto& ls = listed.left;
    const auto& rs = listed.right;
    const platform::Folder& leftFolder = listed.leftFolder ? *listed.leftFolder : leftTop;
    const platform::Folder& rightFolder = listed.rightFolder ? *listed.rightFolder : rightTop;
    listed.firstJob = jobs.size();
    std::size_t i = 0, j = 0;
    while (i < ls.size() && j < rs.size()) {
      if (ls[i].Name < rs[j].Name) {
        ++i;
        continue;
      }
      if (rs[j].Name < ls[i].Name) {
        ++j;
        continue;
      }
      const Entry& a = ls[i];
      const Entry& b = rs[j];
      // A name no path can carry is left for the client, whose request by path is refused.
      if (validName(a.Name)) {
        if (a.Dir && b.Dir) {
          if (index + 1 + pending.size() < walkFolderLimit) {
            PendingPair next{index, i, j, listed.at ? listed.at->left : std::vector<std::string>{},
                             listed.at ? listed.at->right : std::vector<std::string>{}};
            next.left.push_back(a.Name);
            next.right.push_back(b.Name);
            pending.push_back(std::move(next));
          }
        } else if (content && !stopped && !a.Dir && !b.Dir && a.Size == b.Size && a.Size > 0 &&
                   fitsBudget(reserved, a.Size) && !spent()) {
          reserved += 2 * static_cast<std::uint64_t>(a.Size);
          jobs.push_back({&leftFolder, &rightFolder, &a.Name, &b.Name,
                          static_cast<std::uint64_t>(a.Size), std::nullopt});
          where.emplace_back(i, j);
        }
      }
      ++i;
      ++j;
    }
    listed.jobs = jobs.size() - listed.firstJob;
  };

  // Compares the round's files and puts its pairs in the reply, in the order they were listed.
  std::string same, differ;
  const auto flush = [&] {
    crew.compare(jobs);
    for (const ListedPair& listed : round) {
      same.clear();
      differ.clear();
      for (std::size_t k = listed.firstJob; k < listed.firstJob + listed.jobs; ++k) {
        if (!jobs[k].verdict) continue;
        const ByteVerdict& verdict = *jobs[k].verdict;
        const auto [l, r] = where[k];
        if (std::holds_alternative<SameBytes>(verdict)) {
          appendIndexes(same, {l, r});
        } else if (const auto* d = std::get_if<DifferAt>(&verdict)) {
          appendIndexes(differ, {l, r, d->offset});
        } else if (std::holds_alternative<CompareStopped>(verdict)) {
          stopped = true;
        }
      }
      std::string& out = pairs.next();
      out += '{';
      if (listed.at) {
        out += "\"parent\":";
        appendNumber(out, listed.at->parent);
        out += ",\"entry\":[";
        appendNumber(out, listed.at->leftEntry);
        out += ',';
        appendNumber(out, listed.at->rightEntry);
        out += "],";
      }
      out += "\"left\":";
      appendShortForms(out, listed.left);
      out += ",\"right\":";
      appendShortForms(out, listed.right);
      if (content) {
        out += ",\"same\":[";
        out += same;
        out += "],\"differ\":[";
        out += differ;
        out += ']';
      }
      out += '}';
      pairs.added();
    }
    round.clear();
    jobs.clear();
    where.clear();
  };

  std::size_t entries = leftFirst->size() + rightFirst->size();
  take(round.emplace_back(ListedPair{std::nullopt, std::nullopt, std::nullopt,
                                     *std::move(leftFirst), *std::move(rightFirst)}));
  // The target pair goes out at once, before anything below it is listed.
  flush();

  while (!pending.empty() && pairs.count() + round.size() < walkFolderLimit && !stopped &&
         !pairs.failed() && !r.stop.stop_requested() && !spent()) {
    PendingPair next = std::move(pending.front());
    pending.pop_front();
    auto leftFolder = openBelow(leftTop, next.left);
    if (!leftFolder) continue;
    auto rightFolder = openBelow(rightTop, next.right);
    if (!rightFolder) continue;
    auto ls = listDir(*leftFolder);
    if (!ls) continue;
    auto rs = listDir(*rightFolder);
    if (!rs) continue;
    if (entries + ls->size() + rs->size() > walkEntryLimit) break;
    entries += ls->size() + rs->size();
    take(round.emplace_back(ListedPair{std::move(next), *std::move(leftFolder),
                                       *std::move(rightFolder), *std::move(ls), *std::move(rs)}));
    if (jobs.size() >= roundJobs || round.size() >= roundPairs) flush();
  }
  flush();
  pairs.finish();
}

void setWalkTimeBudgetForTests(std::chrono::milliseconds budget) {
  walkBudgetMs.store(budget.count());
}

void listTree(const Session& session, Request& r, ResponseWriter& w) {
  auto target = resolve(session, queryValue(r.rawQuery, "side"), queryValue(r.rawQuery, "path"));
  if (!target) return writeError(w, target.error().message, 400);
  if (r.method != "GET") return writeError(w, "404 page not found", 404);
  const auto limit = entryLimit(queryValue(r.rawQuery, "limit"));
  if (!limit) return writeError(w, "bad limit", 400);
  std::optional<platform::Folder> opened;
  if (!target->rest.empty()) {
    if (target->missing) return writeFSError(w, *target->missing);
    auto folder = target->folder.openFolder(target->rest.front());
    if (!folder) return writeFSError(w, folder.error());
    opened = *std::move(folder);
  }
  const platform::Folder& top = opened ? *opened : target->folder;
  auto first = listDir(top);
  if (!first) return writeFSError(w, first.error());

  boost::json::array listings;
  std::size_t entries = first->size();
  std::deque<Pending> pending;
  // Queues the folders of the listing at `index`, reached by `names`: no more than the reply may
  // still list, so a folder of a million folders queues a bounded few.
  const auto queueFolders = [&](std::size_t index, const std::vector<Entry>& listed,
                                const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < listed.size(); ++i) {
      // A name no path can carry is left for the client, whose request by path is refused.
      if (!listed[i].Dir || !validName(listed[i].Name)) continue;
      if (index + 1 + pending.size() >= treeFolderLimit) return;
      std::vector<std::string> below = names;
      below.push_back(listed[i].Name);
      pending.push_back({index, i, std::move(below)});
    }
  };
  queueFolders(0, *first, {});
  listings.push_back(boost::json::object{{"entries", toJSON(*first)}});
  first->clear();

  while (!pending.empty() && listings.size() < treeFolderLimit && !r.stop.stop_requested()) {
    Pending next = std::move(pending.front());
    pending.pop_front();
    auto folder = openBelow(top, next.names);
    if (!folder) continue;
    auto listed = listDir(*folder);
    if (!listed) continue;
    if (entries + listed->size() > *limit) break;
    entries += listed->size();
    queueFolders(listings.size(), *listed, next.names);
    listings.push_back(boost::json::object{
        {"parent", next.parent}, {"entry", next.entry}, {"entries", toJSON(*listed)}});
  }
  writeJSON(w, listings);
}

}  // namespace qb::service
