// Writing the records of the new archive (local and central headers,
// descriptors, end records), copying old entries and replacing the archive.
#include "archiver/directory/records.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <optional>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "archiver/directory/lock.h"
#include "archiver/errors/messages.h"
#include "common/boundedsum.h"
#include "common/records.h"
#include "common/zip64.h"

namespace arvik {

namespace {

constexpr std::size_t copybuffersize = 16384;
constexpr mode_t privatemode = 0600;

// The variable parts of an entry, cut to the length its header gives.
std::string_view bytes(const std::string& s, std::size_t n) { return {s.data(), std::min(n, s.size())}; }

// Writes a variable part completely or reports it.
bool putall(std::string_view part, std::FILE* stream) {
  return part.empty() || std::fwrite(part.data(), 1, part.size(), stream) == part.size();
}

}  // namespace

std::uint16_t madebyword(bool msdosnames) {
  if (msdosnames) return static_cast<std::uint16_t>((HOST_FAT << 8) | VERSION_MADEBY_DOS);
  return static_cast<std::uint16_t>((HOST_UNIX << 8) | VERSION_MADEBY);
}

std::uint16_t neededfor(unsigned method) {
  return static_cast<std::uint16_t>(method == METHOD_STORED ? VERSION_STORED : VERSION_DEFLATED);
}

bool needszip64sizes(std::uint64_t size, std::uint64_t compsize) {
  return size >= ZIP64_MARK32 || compsize >= ZIP64_MARK32;
}

namespace {

std::span<const unsigned char> asbytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// An extra field without its 0x0001 blocks; bytes after the last whole
// block are kept as they are.
std::string withoutzip64(std::string_view extra) {
  std::string kept;
  std::span<const unsigned char> rest = asbytes(extra);
  ExtraBlock block;
  for (std::span<const unsigned char> before = rest; nextextrablock(rest, block); before = rest) {
    if (block.blockid == EXTRA_ZIP64) continue;
    kept.append(reinterpret_cast<const char*>(before.data()), before.size() - rest.size());
  }
  kept.append(reinterpret_cast<const char*>(rest.data()), rest.size());
  return kept;
}

bool haszip64block(std::string_view extra) {
  std::span<const unsigned char> rest = asbytes(extra);
  ExtraBlock block;
  while (nextextrablock(rest, block)) {
    if (block.blockid == EXTRA_ZIP64) return true;
  }
  return false;
}

// A Zip64 block followed by the entry's own extra field (0x0001 blocks
// left out); just the field when nothing needs the block and it has none.
std::string composeextra(const Zip64Block& b, std::string_view extra) {
  const bool any = b.withsize || b.withcompsize || b.withoffset;
  if (!any && !haszip64block(extra)) return std::string(extra);
  std::string out;
  if (any) {
    unsigned char block[ZIP64_BLOCK_MAX];
    std::size_t n = encodezip64block(b, block);
    out.assign(reinterpret_cast<const char*>(block), n);
  }
  return out + withoutzip64(extra);
}

std::string localextra(const ArchiveEntry& e) {
  Zip64Block b;
  b.withsize = b.withcompsize = e.localzip64;
  b.values.size = e.size;
  b.values.compsize = e.compsize;
  return composeextra(b, bytes(e.locextra, e.locextralen));
}

std::string centralextra(const ArchiveEntry& e) {
  Zip64Block b;
  b.withsize = e.size >= ZIP64_MARK32;
  b.withcompsize = e.compsize >= ZIP64_MARK32;
  b.withoffset = e.offset >= ZIP64_MARK32;
  b.values.size = e.size;
  b.values.compsize = e.compsize;
  b.values.offset = e.offset;
  return composeextra(b, bytes(e.cenextra, e.cenextralen));
}

// A value for a 32-bit field: itself, or the marker when it lives in the
// Zip64 block.
std::uint32_t narrow(std::uint64_t v) { return v >= ZIP64_MARK32 ? ZIP64_MARK32 : static_cast<std::uint32_t>(v); }

bool putfixed(std::span<const unsigned char> fixed, std::FILE* stream) {
  return putall(std::string_view(reinterpret_cast<const char*>(fixed.data()), fixed.size()), stream);
}

bool bigdescriptor(const ArchiveEntry& e) { return e.localzip64 || needszip64sizes(e.size, e.compsize); }

}  // namespace

std::uint64_t localheaderlength(const ArchiveEntry& e) { return LOCAL_SIZE + e.namelen + localextra(e).size(); }

std::uint64_t centrallength(const ArchiveEntry& e) {
  return CENTRAL_SIZE + e.namelen + centralextra(e).size() + e.commentlen;
}

std::uint64_t descriptorlength(const ArchiveEntry& e) {
  if (!(e.localflags & FLAG_DESCRIPTOR)) return 0;
  return bigdescriptor(e) ? ZIP64_DESCRIPTOR_SIZE : DESCRIPTOR_SIZE;
}

int writelocal(ArchiverState&, const ArchiveEntry& e, std::FILE* stream) {
  const std::string extra = localextra(e);
  if (extra.size() > 0xFFFF) return AR_TEMPFILE;
  LocalHeader h;
  h.needed = e.needed;
  h.flags = e.localflags;
  h.method = e.method;
  h.dostime = e.dostime;
  h.crc = e.crc;
  // Without a Zip64 block a size too large for its field is left to the
  // data descriptor that follows the data.
  h.compsize = e.localzip64 ? ZIP64_MARK32 : e.compsize >= ZIP64_MARK32 ? 0 : static_cast<std::uint32_t>(e.compsize);
  h.size = e.localzip64 ? ZIP64_MARK32 : e.size >= ZIP64_MARK32 ? 0 : static_cast<std::uint32_t>(e.size);
  h.namelen = e.namelen;
  h.extralen = static_cast<std::uint16_t>(extra.size());
  unsigned char fixed[LOCAL_SIZE];
  encodelocal(h, fixed);
  if (!putfixed(fixed, stream)) return AR_TEMPFILE;
  if (!putall(bytes(e.storedname, e.namelen), stream)) return AR_TEMPFILE;
  if (!putall(extra, stream)) return AR_TEMPFILE;
  return AR_SUCCESS;
}

int writedescriptor(ArchiverState&, const ArchiveEntry& e, std::FILE* stream) {
  if (bigdescriptor(e)) {
    unsigned char fixed[ZIP64_DESCRIPTOR_SIZE];
    encodezip64descriptor(Zip64Descriptor{e.crc, e.compsize, e.size}, fixed);
    return putfixed(fixed, stream) ? AR_SUCCESS : AR_TEMPFILE;
  }
  unsigned char fixed[DESCRIPTOR_SIZE];
  encodedescriptor(DataDescriptor{e.crc, static_cast<std::uint32_t>(e.compsize), static_cast<std::uint32_t>(e.size)},
                   fixed);
  return putfixed(fixed, stream) ? AR_SUCCESS : AR_TEMPFILE;
}

int writecentral(ArchiverState&, const ArchiveEntry& e, std::FILE* stream) {
  const std::string extra = centralextra(e);
  if (extra.size() > 0xFFFF) return AR_TEMPFILE;
  CentralHeader h;
  h.madeby = e.madeby;
  h.needed = e.needed;
  h.flags = e.flags;
  h.method = e.method;
  h.dostime = e.dostime;
  h.crc = e.crc;
  h.compsize = narrow(e.compsize);
  h.size = narrow(e.size);
  h.namelen = e.namelen;
  h.extralen = static_cast<std::uint16_t>(extra.size());
  h.commentlen = e.commentlen;
  h.disk = e.disk;
  h.intattr = e.intattr;
  h.extattr = e.extattr;
  h.offset = narrow(e.offset);
  unsigned char fixed[CENTRAL_SIZE];
  encodecentral(h, fixed);
  if (!putfixed(fixed, stream)) return AR_TEMPFILE;
  if (!putall(bytes(e.storedname, e.namelen), stream)) return AR_TEMPFILE;
  if (!putall(extra, stream)) return AR_TEMPFILE;
  if (!putall(bytes(e.comment, e.commentlen), stream)) return AR_TEMPFILE;
  return AR_SUCCESS;
}

namespace {

constexpr std::uint64_t largestclassiccount = 0xFFFF;

// The Zip64 end record and locator for a directory that needs them, at
// the position where the directory ends.
bool putzip64end(ArchiverState& st, std::uint64_t count, std::uint64_t size, std::uint64_t offset,
                 std::FILE* stream) {
  Zip64EndRecord z;
  z.madeby = static_cast<std::uint16_t>((madebyword(st.options.msdosnames) & 0xFF00) | VERSION_NEEDED_ZIP64);
  z.diskentries = z.totalentries = count;
  z.centralsize = size;
  z.centraloffset = offset;
  unsigned char record[ZIP64_END_SIZE];
  encodezip64end(z, record);
  Zip64Locator l;
  l.endoffset = offset + size;
  unsigned char locator[ZIP64_LOCATOR_SIZE];
  encodezip64locator(l, locator);
  return putfixed(record, stream) && putfixed(locator, stream);
}

}  // namespace

int writeend(ArchiverState& st, std::uint64_t count, std::uint64_t centralsize, std::uint64_t centraloffset,
             std::size_t commentlength, const char* comment, std::FILE* stream) {
  const bool zip64 = count > largestclassiccount || centralsize >= ZIP64_MARK32 || centraloffset >= ZIP64_MARK32;
  if (zip64 && !putzip64end(st, count, centralsize, centraloffset, stream)) return AR_TEMPFILE;
  EndRecord h;
  const std::uint64_t shown = zip64 && count > largestclassiccount ? ZIP64_MARK16 : count & 0xFFFF;
  h.diskentries = h.totalentries = static_cast<std::uint16_t>(shown);
  h.centralsize = narrow(centralsize);
  h.centraloffset = narrow(centraloffset);
  h.commentlen = static_cast<std::uint16_t>(commentlength & 0xFFFF);
  unsigned char fixed[END_SIZE];
  encodeend(h, fixed);
  if (!putfixed(fixed, stream)) return AR_TEMPFILE;
  if (commentlength && !putall(std::string_view(comment, commentlength), stream)) return AR_TEMPFILE;
  return AR_SUCCESS;
}

namespace {

int seekfailure(std::FILE* in) { return std::ferror(in) ? AR_READFAIL : AR_TRUNCATED; }

// Positions the old archive at offset; no seek when the last copy ended
// there.
bool seekto(WriteState& w, std::FILE* in, std::uint64_t offset) {
  if (w.inposition == offset) return true;
  w.inposition.reset();
  if (fseeko(in, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  w.inposition = offset;
  return true;
}

}  // namespace

std::uint64_t locallength(const ArchiveEntry& e) {
  return boundedsum(LOCAL_SIZE, e.namelen, e.locextralen, e.compsize, descriptorlength(e));
}

int copyentry(ArchiverState& st, ArchiveEntry& e, std::FILE* in, std::FILE* out) {
  WriteState& w = st.write;
  std::uint64_t headerlength = LOCAL_SIZE + std::uint64_t{e.namelen} + e.locextralen;
  std::uint64_t length = locallength(e);
  std::uint64_t from = e.offset;
  if (st.options.repairlevel >= 2) {
    from += headerlength;
    length -= headerlength;
  }
  if (!seekto(w, in, from)) return seekfailure(in);
  e.offset = w.outputoffset;
  if (st.options.repairlevel >= 2) {
    if (writelocal(st, e, out) != AR_SUCCESS) return AR_TEMPFILE;
    w.outputoffset += localheaderlength(e);
  }
  w.outputoffset += length;
  int r = fcopy(in, out, length);
  // Only a copy that read all it was asked for leaves a known position.
  w.inposition.reset();
  if (r == AR_SUCCESS && !std::feof(in) && !std::ferror(in)) w.inposition = from + length;
  return r;
}

char* maketempname(ArchiverState& st, const char* /*archivename*/) {
  std::string name;
  const auto& dir = st.options.tempdirectory;
  if (dir) {
    name = *dir;
    if (name.empty() || name.back() != '/') name += '/';
  }
  // Letters and digits only: the name is also handed to the extractor for
  // -T, which must not read anything in it as an option or a wildcard.
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  static unsigned long counter = 0;
  std::uint64_t x = (static_cast<std::uint64_t>(ts.tv_nsec) << 20) ^ static_cast<std::uint64_t>(ts.tv_sec) ^
                    (static_cast<std::uint64_t>(getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15ull);
  std::string candidate;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    candidate = name + "ar";
    for (int i = 0; i < 6; ++i) {
      x ^= x >> 33;
      x *= 0xFF51AFD7ED558CCDull;
      x ^= x >> 29;
      candidate += alphabet[x % 36];
    }
    struct stat sb;
    if (lstat(candidate.c_str(), &sb) != 0 && errno == ENOENT) break;
    x += 0x9E3779B97F4A7C15ull;
  }
  char* result = static_cast<char*>(std::malloc(candidate.size() + 1));
  if (!result) return nullptr;
  std::memcpy(result, candidate.c_str(), candidate.size() + 1);
  return result;
}

std::FILE* createexclusive(const char* path) {
  // O_EXCL with O_CREAT also refuses a symbolic link of that name, dangling
  // or not, so nothing that someone placed there is ever written. Private
  // while it is written; the caller widens it to the archive's mode.
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, privatemode);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "w");
  if (!f) {
    int saved = errno;
    close(fd);
    unlink(path);
    errno = saved;
  }
  return f;
}

int fcopy(std::FILE* in, std::FILE* out, std::uint64_t count) {
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[copybuffersize]);
  if (!buffer) return AR_NOMEMORY;
  std::uint64_t due = count;
  while (due > 0) {
    std::size_t want = due < copybuffersize ? static_cast<std::size_t>(due) : copybuffersize;
    std::size_t got = std::fread(buffer.get(), 1, want, in);
    if (got == 0) {
      if (std::ferror(in)) return AR_READFAIL;
      // Fewer bytes than the caller counted on: whatever follows in the
      // output would stand at the wrong offset.
      return count == copyall ? AR_SUCCESS : AR_TRUNCATED;
    }
    if (std::fwrite(buffer.get(), 1, got, out) != got) {
      errorline(" fcopy: write error\n");
      return AR_TEMPFILE;
    }
    if (count != copyall) due -= got;
  }
  return AR_SUCCESS;
}

namespace {

// Copies the finished temporary archive into an open descriptor of the
// archive, from offset 0, and cuts it to the new length. Space for the new
// length is reserved first, so that a full disk is found before a single
// byte of the old archive is overwritten.
int copyinto(int fd, const char* tempname) {
  std::FILE* in = std::fopen(tempname, "rb");
  if (!in) {
    errorline(" replace: can't open %s\n", tempname);
    return AR_TEMPFILE;
  }
  struct stat sb;
  if (fstat(fileno(in), &sb) != 0) {
    std::fclose(in);
    return AR_TEMPFILE;
  }
  int r = posix_fallocate(fd, 0, sb.st_size);
  if (r != 0 && r != EOPNOTSUPP && r != EINVAL) {
    std::fclose(in);
    errno = r;
    return AR_WRITEFAIL;
  }
  std::FILE* out = fdopen(dup(fd), "wb");
  if (!out) {
    std::fclose(in);
    return AR_WRITEFAIL;
  }
  int code = fcopy(in, out, copyall);
  std::fclose(in);
  if (std::fflush(out) != 0 && code == AR_SUCCESS) code = AR_WRITEFAIL;
  if (std::fclose(out) != 0 && code == AR_SUCCESS) code = AR_WRITEFAIL;
  if (code == AR_SUCCESS && ftruncate(fd, sb.st_size) != 0) code = AR_WRITEFAIL;
  if (code == AR_SUCCESS && fsync(fd) != 0 && errno != EINVAL) code = AR_WRITEFAIL;
  if (code == AR_TEMPFILE) code = AR_WRITEFAIL;
  return code;
}

std::string directoryof(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Copies the finished temporary archive into a new file beside archive
// (same directory, so one rename can put it in place), locked and with the
// temporary archive's permissions; the new file's name in beside.
int copybeside(ArchiverState& st, const std::string& archive, const char* temp, std::string& beside) {
  std::string dir = directoryof(archive);
  std::optional<std::string> saved = st.options.tempdirectory;
  st.options.tempdirectory = dir.empty() ? std::optional<std::string>() : std::optional<std::string>(dir);
  char* near = nullptr;
  std::FILE* out = nullptr;
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    std::free(near);
    near = maketempname(st, archive.c_str());
    if (!near) break;
    out = createexclusive(near);
    if (!out && errno != EEXIST) break;
  }
  st.options.tempdirectory = saved;
  if (!near || !out) {
    std::free(near);
    return AR_CREATEFAIL;
  }
  beside = near;
  std::free(near);
  locknewarchive(st, fileno(out));
  int code = copyinto(fileno(out), temp);
  struct stat sb;
  if (code == AR_SUCCESS && stat(temp, &sb) == 0) fchmod(fileno(out), sb.st_mode & 07777);
  if (std::fclose(out) != 0 && code == AR_SUCCESS) code = AR_WRITEFAIL;
  if (code != AR_SUCCESS) unlink(beside.c_str());
  return code;
}

// The temporary archive lies on another file system: copy it beside the
// archive and rename that copy, so the archive is still replaced in one
// step.
int copyandrename(ArchiverState& st, const std::string& archive, const char* temp) {
  std::string near;
  int code = copybeside(st, archive, temp, near);
  if (code != AR_SUCCESS) return code;
  if (rename(near.c_str(), archive.c_str()) != 0) {
    unlink(near.c_str());
    return AR_CREATEFAIL;
  }
  unlink(temp);
  return AR_SUCCESS;
}

// One rename, or a copy beside the archive and one rename across file
// systems: there is no moment at which the name is missing or names a
// partial file.
int renameinto(ArchiverState& st, const std::string& archive, const char* temp) {
  if (rename(temp, archive.c_str()) == 0) return AR_SUCCESS;
  if (errno != EXDEV) return AR_CREATEFAIL;
  return copyandrename(st, archive, temp);
}

bool samedirectory(const std::string& a, const std::string& b) {
  struct stat x, y;
  std::string da = directoryof(a), db = directoryof(b);
  if (stat(da.empty() ? "." : da.c_str(), &x) != 0 || stat(db.empty() ? "." : db.c_str(), &y) != 0) return false;
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// A file with several names: the new archive is copied into it, so that
// every name shows the new archive. First the complete new archive is put
// beside it (unless it is there already); when the copy into the archive
// fails or is cut short, that complete copy is what is left, and its name
// is in st.write.tempfilename.
int copythrough(ArchiverState& st, const std::string& archive, const char* tempname) {
  std::string temp = tempname;
  std::string near;
  if (!samedirectory(archive, temp) && copybeside(st, archive, temp.c_str(), near) == AR_SUCCESS) {
    unlink(temp.c_str());
    temp = near;
  }
  st.write.tempfilename = temp;
  int fd = open(archive.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return AR_CREATEFAIL;
  int code = copyinto(fd, temp.c_str());
  if (close(fd) != 0 && code == AR_SUCCESS) code = AR_WRITEFAIL;
  if (code == AR_SUCCESS) unlink(temp.c_str());
  return code;
}

}  // namespace

int replace(ArchiverState& st, const char* archivename, const char* tempname) {
  std::string archive = archivename;
  std::string temp = tempname;
  struct stat sb;
  if (lstat(archive.c_str(), &sb) != 0) return renameinto(st, archive, temp.c_str());
  if (S_ISLNK(sb.st_mode)) {
    // The link stays; the file it leads to is replaced where it lies.
    char* resolved = realpath(archive.c_str(), nullptr);
    if (resolved == nullptr) return copythrough(st, archive, temp.c_str());
    std::string target = resolved;
    std::free(resolved);
    if (stat(target.c_str(), &sb) != 0) return copythrough(st, archive, temp.c_str());
    archive = target;
  }
  if (sb.st_nlink > 1) return copythrough(st, archive, temp.c_str());
  int code = renameinto(st, archive, temp.c_str());
  // The target's directory may not take new files: write through the link
  // then, as for a file with several names.
  if (code == AR_CREATEFAIL && archive != archivename && access(temp.c_str(), F_OK) == 0)
    return copythrough(st, archivename, temp.c_str());
  return code;
}

mode_t getfilemode(const char* path) {
  struct stat sb;
  if (stat(path, &sb) != 0) return 0;
  return sb.st_mode;
}

void setfilemode(const char* path, mode_t mode) { (void)chmod(path, mode & 07777); }

bool isseekable(std::FILE* stream) {
  // A device may accept a seek without holding the data where it was aimed.
  struct stat sb;
  if (fstat(fileno(stream), &sb) != 0 || !S_ISREG(sb.st_mode)) return false;
  if (fseeko(stream, -1, SEEK_CUR) != 0) {
    std::clearerr(stream);
    return false;
  }
  off_t first = ftello(stream);
  if (fseeko(stream, 1, SEEK_CUR) != 0) {
    std::clearerr(stream);
    return false;
  }
  return first >= 0 && ftello(stream) == first + 1;
}

}  // namespace arvik
