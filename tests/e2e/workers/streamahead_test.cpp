// Entries of an archive through a pipe are tested while the pipe is still
// copied; what the run says must not show it: sound and faulty large
// entries give, from the pipe, the output and status of the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/support.h"

using namespace testsupport;

namespace {

std::string replaceall(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Mode, links, size and (files only: directories are dated by the run)
// modification time of everything below path, which the content listing
// does not show.
std::string statlisting(const std::string& path) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (const auto& item : std::filesystem::recursive_directory_iterator(path, ec)) {
    struct stat sb {};
    if (::lstat(item.path().c_str(), &sb) != 0) continue;
    lines.push_back(item.path().string().substr(path.size()) + " " + std::to_string(sb.st_mode) + " " +
                    std::to_string(sb.st_nlink) + " " + std::to_string(sb.st_size) + " " +
                    (S_ISDIR(sb.st_mode) ? std::string("-") : std::to_string(sb.st_mtime)) + " " +
                    std::to_string(sb.st_gid));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Letters of a fixed sequence: deflate keeps about two thirds of them, so
// that the entry is large compressed too.
std::string letters(std::size_t n, std::uint32_t seed) {
  std::string s(n, ' ');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>('a' + (seed >> 16) % 26);
  }
  return s;
}

std::string noise(std::size_t n, std::uint32_t seed) {
  std::string s(n, ' ');
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

// One entry as its local header, data and central record say it.
struct Entry {
  LocalSpec local;
  CentralSpec central;
  std::string data;
  // Sizes and CRC in a descriptor after the data (with its signature or
  // without), as a streaming writer puts them; the local header has zeros.
  enum class Descriptor { none, signed_, bare } descriptor = Descriptor::none;
  std::uint32_t descriptorcompsize = 0;  // as written there
};

Entry entry(const std::string& name, std::uint16_t method, const std::string& data,
            const std::string& content) {
  Entry e;
  e.local.method = e.central.method = method;
  e.local.needed = e.central.needed = 20;
  e.local.crc = e.central.crc = refcrc32(content);
  e.local.compsize = e.central.compsize = static_cast<std::uint32_t>(data.size());
  e.local.size = e.central.size = static_cast<std::uint32_t>(content.size());
  e.local.name = e.central.name = name;
  e.data = data;
  return e;
}

// The entries in file order, their central records in the order given by
// order (indexes into entries, repeats allowed).
std::string build(const std::vector<Entry>& entries, const std::vector<std::size_t>& order) {
  ZipBuilder z;
  std::vector<std::uint32_t> offsets;
  for (const Entry& e : entries) {
    offsets.push_back(static_cast<std::uint32_t>(z.offset()));
    if (e.descriptor == Entry::Descriptor::none) {
      z.local(e.local).raw(e.data);
      continue;
    }
    LocalSpec zeros = e.local;
    zeros.crc = zeros.compsize = zeros.size = 0;
    z.local(zeros).raw(e.data);
    z.descriptor(e.local.crc, e.descriptorcompsize, e.local.size, e.descriptor == Entry::Descriptor::signed_);
  }
  const std::size_t centralstart = z.offset();
  for (std::size_t i : order) {
    CentralSpec c = entries[i].central;
    c.offset = offsets[i];
    z.central(c);
  }
  EndSpec end;
  end.diskentries = end.totalentries = static_cast<std::uint16_t>(order.size());
  end.centralsize = static_cast<std::uint32_t>(z.offset() - centralstart);
  end.centraloffset = static_cast<std::uint32_t>(centralstart);
  z.end(end);
  return z.bytes();
}

struct Fault {
  const char* label;
  std::function<void(Entry&)> apply;
  bool twice = false;  // a second central record for the same local header
  bool stored = false;  // the entry is stored rather than deflated
  // Extracting: what stands at the entry's output path before the run.
  std::function<void(const std::string& out)> before = [](const std::string&) {};
};

void nothing(Entry&) {}

void describe(Entry& e, Entry::Descriptor how) {
  e.descriptor = how;
  e.descriptorcompsize = e.local.compsize;
  e.local.flags |= 0x08;
  e.central.flags |= 0x08;
}

const std::vector<Fault>& faults() {
  static const std::vector<Fault> cases = {
      {"sound", nothing},
      {"sound stored", nothing, false, true},
      {"bad CRC", [](Entry& e) { e.local.crc ^= 1; e.central.crc ^= 1; }},
      {"bad CRC stored", [](Entry& e) { e.local.crc ^= 1; e.central.crc ^= 1; }, false, true},
      {"local CRC differs", [](Entry& e) { e.local.crc ^= 0x100; }},
      {"central CRC differs", [](Entry& e) { e.central.crc ^= 0x100; }},
      {"corrupt data", [](Entry& e) {
         for (std::size_t at = e.data.size() / 2; at < e.data.size() / 2 + 64; ++at) e.data[at] ^= 0x5a;
       }},
      {"data cut short", [](Entry& e) {
         e.data.resize(e.data.size() - 5000);
         e.local.compsize = e.central.compsize = static_cast<std::uint32_t>(e.data.size());
       }},
      {"local size smaller", [](Entry& e) { e.local.size -= 100; }},
      {"sizes larger", [](Entry& e) { e.local.size += 100; e.central.size += 100; }},
      {"stored data longer than the size", [](Entry& e) {
         e.data += "trailing";
         e.local.compsize = e.central.compsize = static_cast<std::uint32_t>(e.data.size());
       }, false, true},
      {"local says stored", [](Entry& e) { e.local.method = 0; }},
      {"local extra field", [](Entry& e) { e.local.extra = extrablock(0x5455, "\x01" + le32s(0x5A000000)); }},
      {"local sizes in a Zip64 block", [](Entry& e) {
         std::string sizes = le32s(e.local.size) + le32s(0) + le32s(e.local.compsize) + le32s(0);
         e.local.extra = extrablock(0x0001, sizes);
         e.local.size = e.local.compsize = 0xFFFFFFFFu;
         e.local.needed = 45;
       }},
      {"two records for one header", nothing, true},
      {"a descriptor", [](Entry& e) { describe(e, Entry::Descriptor::signed_); }},
      {"a descriptor without its signature", [](Entry& e) { describe(e, Entry::Descriptor::bare); }, false, true},
      {"a descriptor, central CRC differs", [](Entry& e) {
         describe(e, Entry::Descriptor::signed_);
         e.central.crc ^= 1;
       }},
      {"a descriptor whose size is wrong", [](Entry& e) {
         describe(e, Entry::Descriptor::signed_);
         e.descriptorcompsize += 1;
       }},
      {"a descriptor, central sizes differ", [](Entry& e) {
         describe(e, Entry::Descriptor::signed_);
         e.central.size -= 1;
       }},
      {"mode of its own", [](Entry& e) { e.central.extattr = 0100750u << 16; }},
      {"a symbolic link", [](Entry& e) { e.central.extattr = 0120777u << 16; }},
      {"a file in its place", nothing, false, false, [](const std::string& out) {
         ASSERT_TRUE(writefile(out + "/middle", "old"));
         // Dated alike for both runs: the listing shows times.
         const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, (out + "/middle").c_str(), times, 0), 0);
         ASSERT_EQ(::link((out + "/middle").c_str(), (out + "/other").c_str()), 0);
       }},
      {"a directory in its place", nothing, false, false, [](const std::string& out) {
         ASSERT_EQ(::mkdir((out + "/middle").c_str(), 0755), 0);
       }},
  };
  return cases;
}

class StreamAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    oldpipe = std::signal(SIGPIPE, SIG_IGN);
    opts.cwd = dir.path();
    opts.setenv = {{"TMPDIR", spool.path()}, {"RAVLIN_WORKERS", "4"}};
    opts.timeoutseconds = 60;
  }
  void TearDown() override { std::signal(SIGPIPE, oldpipe); }

  void (*oldpipe)(int) = SIG_DFL;
  TempDir dir;
  TempDir spool;
  RunOptions opts;
};

TEST_F(StreamAhead, LargeEntriesReportFromThePipeAsFromTheFile) {
  const std::string text = letters(300000, 7);
  const auto deflated = rawdeflate(text, 1);
  if (!deflated) GTEST_SKIP() << "needs Python's zlib";
  const std::string first = letters(200000, 3);
  const auto firstdeflated = rawdeflate(first, 1);
  ASSERT_TRUE(firstdeflated);
  const std::string filler = noise(3u << 20, 5);
  const std::string last = noise(150000, 9);
  // Small entries, which the pass hands to its workers, around the large
  // ones: the verdicts taken from ahead keep their turn among theirs.
  std::vector<Entry> smalls;
  for (std::uint32_t i = 0; i < 16; ++i) {
    const std::string content = letters(3000 + 500 * i, 100 + i);
    const auto small = rawdeflate(content, 1);
    ASSERT_TRUE(small);
    smalls.push_back(entry("small" + std::to_string(i), 8, *small, content));
  }
  smalls[5].local.crc ^= 1;
  smalls[5].central.crc ^= 1;
  for (const Fault& f : faults()) {
    SCOPED_TRACE(f.label);
    // The entry at fault comes first in the file, with megabytes behind
    // it, so that it is likely tested before the pass reaches it.
    std::vector<Entry> entries;
    const std::string middle = noise(250000, 11);
    entries.push_back(f.stored ? entry("middle", 0, middle, middle) : entry("middle", 8, *deflated, text));
    f.apply(entries.back());
    entries.push_back(entry("first.txt", 8, *firstdeflated, first));
    entries.push_back(entry("filler.bin", 0, filler, filler));
    entries.push_back(entry("last.bin", 0, last, last));
    entries.insert(entries.end(), smalls.begin(), smalls.end());
    std::vector<std::size_t> order;
    for (std::size_t i = 4; i < 12; ++i) order.push_back(i);
    order.insert(order.end(), {0, 3});
    for (std::size_t i = 12; i < entries.size(); ++i) order.push_back(i);
    order.insert(order.end(), {1, 2});
    if (f.twice) order.push_back(0);
    const std::string archive = build(entries, order);
    ASSERT_TRUE(writefile(dir.file("a.zip"), archive));
    // The archive's name stands between the options and the names; a
    // selection needs a name for standard input other than "-".
    struct Run {
      std::vector<std::string> options;
      const char* stdinname;
      std::vector<std::string> names;
      bool extracting;
    };
    const std::vector<Run> runs = {
        {{"-t"}, "-", {}, false},
        {{"-qt"}, "-", {}, false},
        {{"-t"}, "/dev/stdin", {"middle", "last.bin"}, false},
        {{"-d", "out"}, "-", {}, true},
        {{"-o", "-d", "out"}, "-", {}, true},
        {{"-d", "out/made/by/the/run"}, "-", {}, true},
        {{"-q", "-d", "out"}, "/dev/stdin", {"last.bin", "middle"}, true},
    };
    for (const Run& r : runs) {
      SCOPED_TRACE(r.options[0] + " " + r.options.back() + " " + r.stdinname);
      auto args = [&](const std::string& name) {
        std::vector<std::string> a = r.options;
        a.push_back(name);
        a.insert(a.end(), r.names.begin(), r.names.end());
        return a;
      };
      const std::string out = dir.file("out");
      auto prepare = [&] {
        removetree(out);
        if (!r.extracting) return;
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        f.before(out);
      };
      prepare();
      RunResult file = run(ravlinpath(), args("a.zip"), opts);
      const std::string filetree = treelisting(out), filestats = statlisting(out);
      prepare();
      RunOptions piped = opts;
      piped.input = archive;
      RunResult pipe = run(ravlinpath(), args(r.stdinname), piped);
      EXPECT_EQ(pipe.status, file.status);
      EXPECT_EQ(pipe.out, replaceall(file.out, "a.zip", r.stdinname));
      EXPECT_EQ(pipe.err, replaceall(file.err, "a.zip", r.stdinname));
      EXPECT_EQ(treelisting(out), filetree);
      EXPECT_EQ(statlisting(out), filestats);
      EXPECT_EQ(treelisting(spool.path()), "");
    }
  }
}

}  // namespace
