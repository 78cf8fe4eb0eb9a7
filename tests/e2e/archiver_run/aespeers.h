// Helpers of the tests of archives encrypted with WinZip AES: what the
// headers say of each entry, the archive with the encrypted data blanked
// out (salts differ run to run), the raw bytes of each entry, and 7zz
// extracting with a password.
#pragma once

#include <string>

#include "support/support.h"

namespace archivertest {

// One line per entry, from both headers (Python's zipfile for the central
// ones, the local ones read at their offsets):
//   name method=M flags=F needed=N crc=C stored=S size=Z aes=V/S/A local=same|differs
// M, F (bit 0 and bit 3 only), N and C (hex) from the central header, S and
// Z its sizes, V/S/A the 0x9901 block's version, strength and actual method
// ("aes=none" without one), and whether the local header's block and
// method are the central's.
inline std::string aesheaders(const std::string& archive) {
  testsupport::RunResult r = testsupport::python(R"(
import struct, sys, zipfile
def block(extra):
    while len(extra) >= 4:
        tag, n = struct.unpack('<HH', extra[:4])
        if tag == 0x9901: return extra[4:4 + n]
        extra = extra[4 + n:]
    return None
z = zipfile.ZipFile(sys.argv[1])
data = open(sys.argv[1], 'rb').read()
for i in z.infolist():
    o = i.header_offset
    method, = struct.unpack('<H', data[o + 8:o + 10])
    n, m = struct.unpack('<HH', data[o + 26:o + 30])
    local = block(data[o + 30 + n:o + 30 + n + m])
    central = block(i.extra)
    aes = 'none' if central is None else '%d/%d/%d' % (
        struct.unpack('<H', central[0:2])[0], central[4], struct.unpack('<H', central[5:7])[0])
    vendor = central is None or central[2:4] == b'AE'
    same = local == central and method == i.compress_type and vendor
    print('%s method=%d flags=%d needed=%d crc=%08x stored=%d size=%d aes=%s local=%s' % (
        i.filename, i.compress_type, i.flag_bits & 9, i.extract_version, i.CRC, i.compress_size,
        i.file_size, aes, 'same' if same else 'differs'))
)",
                                                 {archive});
  return r.out + r.err;
}

// The archive's bytes with every entry's stored data zeroed, as a hex
// digest: two archives that differ only in salts and what they encrypt
// give the same.
inline std::string withoutdata(const std::string& archive) {
  testsupport::RunResult r = testsupport::python(R"(
import hashlib, struct, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
d = bytearray(open(sys.argv[1], 'rb').read())
for i in z.infolist():
    o = i.header_offset
    n, m = struct.unpack('<HH', d[o + 26:o + 30])
    start = o + 30 + n + m
    d[start:start + i.compress_size] = bytes(i.compress_size)
print(len(d), hashlib.sha256(d).hexdigest())
)",
                                                 {archive});
  return r.out + r.err;
}

// One line per entry: its name and a digest of its local header, name,
// extra field and stored data, which a copy keeps byte for byte (of the
// stored data alone without headers).
inline std::string entrybytes(const std::string& archive, bool headers = true) {
  testsupport::RunResult r = testsupport::python(R"(
import hashlib, struct, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
d = open(sys.argv[1], 'rb').read()
for i in sorted(z.infolist(), key=lambda i: i.filename):
    o = i.header_offset
    n, m = struct.unpack('<HH', d[o + 26:o + 30])
    start = o if sys.argv[2] == '1' else o + 30 + n + m
    print(i.filename, hashlib.sha256(d[start:o + 30 + n + m + i.compress_size]).hexdigest()[:16])
)",
                                                 {archive, headers ? "1" : "0"});
  return r.out + r.err;
}

// "distinct of total": how many of the AES entries' salts (the first 16
// bytes of their stored data) differ from every other.
inline std::string saltsdistinct(const std::string& archive) {
  testsupport::RunResult r = testsupport::python(R"(
import struct, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
d = open(sys.argv[1], 'rb').read()
salts = []
for i in z.infolist():
    if i.compress_type != 99: continue
    o = i.header_offset
    n, m = struct.unpack('<HH', d[o + 26:o + 30])
    salts.append(d[o + 30 + n + m:o + 30 + n + m + 16])
print('%d of %d' % (len(set(salts)), len(salts)))
)",
                                                 {archive});
  return r.out + r.err;
}

// 7zz extracting archive with password into outdir (created).
inline testsupport::RunResult sevenzipx(const std::string& archive, const std::string& password,
                                        const std::string& outdir) {
  return testsupport::run("/usr/bin/env", {"7zz", "x", "-y", "-p" + password, "-o" + outdir, archive});
}

}  // namespace archivertest
