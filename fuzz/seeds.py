"""Seeds the corpora of the fuzz targets: the fixture archives, archives
made by peer tools (Python's zipfile, 7zz, bsdtar), and inputs of each
target's own form built from them.  Usage: seeds.py CORPUS FIXTURE_DIR..."""
import io, os, random, shutil, struct, subprocess, sys, tempfile, zipfile, zlib

out = sys.argv[1]
fixture_dirs = sys.argv[2:]
random.seed(1)

TARGETS = ['inflate', 'explode', 'archive_test', 'archive_list', 'extrafield', 'decrypt',
           'names', 'archiver_directory', 'archiver_repair', 'deflate_roundtrip', 'aesentry', 'lzma', 'xz',
           'aes_archive', 'zstd', 'ppmd']
for t in TARGETS:
    os.makedirs(os.path.join(out, t), exist_ok=True)
counts = {t: 0 for t in TARGETS}


def seed(target, data):
    if len(data) > 65536:
        return
    name = os.path.join(out, target, 'seed%04d' % counts[target])
    counts[target] += 1
    with open(name, 'wb') as f:
        f.write(data)


def text(n):
    return b''.join(random.choice([b'the ', b'zip ', b'data\n', b'x' * 40, b'entry ']) for _ in range(n))


samples = [b'', b'a', bytes(1000), os.urandom(3000), text(3000)]


def raw_deflate(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, wbits=15):
    c = zlib.compressobj(level, zlib.DEFLATED, -wbits, 8, strategy)
    return c.compress(data) + c.flush()


def peer_archives(work):
    """Archives written by other tools from a small tree."""
    tree = os.path.join(work, 'tree')
    os.makedirs(os.path.join(tree, 'dir', 'sub'))
    files = {'a.txt': text(200), 'dir/b.bin': os.urandom(700), 'dir/sub/c.txt': text(2000),
             'empty': b''}
    for name, data in files.items():
        with open(os.path.join(tree, name), 'wb') as f:
            f.write(data)
    # Matches 45 KiB back, past deflate's reach, for enhanced deflate.
    chunk = os.urandom(2000)
    with open(os.path.join(tree, 'far.bin'), 'wb') as f:
        f.write(chunk + os.urandom(45000) + chunk)
    os.symlink('a.txt', os.path.join(tree, 'link'))
    made = []
    for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        path = os.path.join(work, 'py%d.zip' % method)
        with zipfile.ZipFile(path, 'w', method) as z:
            for name, data in files.items():
                z.writestr(name, data)
            z.comment = b'archive comment'
        made.append(path)
    # Written to a stream: every entry has a data descriptor.
    class Stream:
        def __init__(self): self.b = bytearray()
        def write(self, d): self.b += d; return len(d)
        def flush(self): pass
    s = Stream()
    with zipfile.ZipFile(s, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            with z.open(name, 'w') as w:
                w.write(data)
    path = os.path.join(work, 'pystream.zip')
    open(path, 'wb').write(bytes(s.b))
    made.append(path)
    commands = [
        ('7z.zip', ['7zz', 'a', '-tzip', '-bd', '-y']),
        ('7zstore.zip', ['7zz', 'a', '-tzip', '-bd', '-y', '-mx=0']),
        ('7zcrypt.zip', ['7zz', 'a', '-tzip', '-bd', '-y', '-pfuzz']),
        ('7zdeflate64.zip', ['7zz', 'a', '-tzip', '-bd', '-y', '-mm=Deflate64']),
        ('7zlzma.zip', ['7zz', 'a', '-tzip', '-bd', '-y', '-mm=LZMA']),
        ('7zlzmaeos.zip', ['7zz', 'a', '-tzip', '-bd', '-y', '-mm=LZMA:eos:d=16:lc=1:lp=2']),
        ('7zxz.zip', ['7zz', 'a', '-tzip', '-bd', '-y', '-mm=XZ']),
        ('bsdtar.zip', ['bsdtar', '--format', 'zip', '-cf']),
        ('bsdtarstore.zip', ['bsdtar', '--format', 'zip', '--options', 'zip:compression=store', '-cf']),
        ('7zaes128.zip', ['7zz', 'a', '-tzip', '-bd', '-y', '-mem=AES128', '-pfuzz']),
        ('7zaes192store.zip', ['7zz', 'a', '-tzip', '-bd', '-y', '-mem=AES192', '-mx=0', '-pfuzz']),
        ('7zaes256.zip', ['7zz', 'a', '-tzip', '-bd', '-y', '-mem=AES256', '-pfuzz']),
        ('bsdtaraes128.zip', ['bsdtar', '--format', 'zip', '--options', 'zip:encryption=aes128',
                              '--passphrase', 'fuzz', '-cf']),
        ('bsdtaraes256.zip', ['bsdtar', '--format', 'zip', '--options', 'zip:encryption=aes256',
                              '--passphrase', 'fuzz', '-cf']),
    ]
    for name, cmd in commands:
        if shutil.which(cmd[0]) is None:
            continue
        path = os.path.join(work, name)
        if subprocess.run(cmd + [path, '.'], cwd=tree, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            made.append(path)
    return [p for p in made if os.path.exists(p)]


def local_entries(z):
    """(flags, method, usize, name, extra, data) of each local entry in order."""
    at = z.find(b'PK\3\4')
    while at >= 0 and at + 30 <= len(z):
        flags, method = struct.unpack_from('<HH', z, at + 6)
        csize, usize, nlen, elen = struct.unpack_from('<IIHH', z, at + 18)
        name = z[at + 30: at + 30 + nlen]
        extra = z[at + 30 + nlen: at + 30 + nlen + elen]
        data = z[at + 30 + nlen + elen: at + 30 + nlen + elen + csize]
        yield flags, method, usize, name, extra, data
        at = z.find(b'PK\3\4', at + 30 + nlen + elen + csize)


def central_extras(z):
    at = z.find(b'PK\1\2')
    while at >= 0 and at + 46 <= len(z):
        nlen, elen = struct.unpack_from('<HH', z, at + 28)
        yield z[at + 46 + nlen: at + 46 + nlen + elen]
        at = z.find(b'PK\1\2', at + 46)


archives = []
for d in fixture_dirs:
    for root, _, names in os.walk(d):
        for n in sorted(names):
            if n.endswith('.zip') or n.endswith('zip'):
                archives.append(open(os.path.join(root, n), 'rb').read())
with tempfile.TemporaryDirectory() as work:
    for p in peer_archives(work):
        archives.append(open(p, 'rb').read())

for z in archives:
    seed('archive_test', z)
    seed('archive_list', z)
    for mode in (0, 1, 2):
        seed('archiver_directory', bytes([mode]) + z)
    for mode in (0, 1):
        seed('archiver_repair', bytes([mode]) + z)
    for extra in central_extras(z):
        if extra:
            seed('extrafield', b'\1' + extra)
    for flags, method, usize, name, extra, data in local_entries(z):
        if extra:
            seed('extrafield', b'\0' + extra)
        if name:
            seed('names', b'\0' + name)
        if flags & 1:
            continue
        if method == 6 and usize < 4 * 65536:
            units = (usize + 3) // 4
            seed('explode', bytes([flags & 6, units & 255, units >> 8]) + data)
        if method in (0, 6, 8):
            seed('decrypt', bytes([(flags & 6) << 3 | (flags >> 3 & 1), method]) + data)
        # inflate_fuzz's first byte chooses the format: even deflate, odd
        # enhanced deflate.
        if method == 8:
            seed('inflate', b'\0' + data)
        if method == 9:
            seed('inflate', b'\1' + data)
        # lzma_fuzz: the end-marker bit and the declared size; xz_fuzz: the
        # declared size in sixteens.
        if method == 14 and usize < 65536:
            seed('lzma', bytes([1 if flags & 2 else 0, usize & 255, usize >> 8]) + data)
        if method == 95 and usize < 16 * 65536:
            d = (usize + 15) // 16
            seed('xz', bytes([0, d & 255, d >> 8]) + data)

for s in samples:
    for level in (0, 1, 6, 9):
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE):
            # Enhanced deflate reads most deflate streams the same way.
            for variant in (b'\0', b'\1'):
                seed('inflate', variant + raw_deflate(s, level, strategy))
    for level in (1, 5, 9):
        seed('deflate_roundtrip', bytes([level - 1 + 9 * random.randrange(10), random.randrange(256)]) + s)
    seed('decrypt', bytes([0, 8]) + raw_deflate(s))
    seed('decrypt', bytes([1, 0]) + s[:2000])
    seed('deflate_roundtrip', b'\0\0' + raw_deflate(s))

def xz_tool(args, data):
    if shutil.which('xz') is None:
        return None
    r = subprocess.run(['xz', '-c'] + args, input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return r.stdout if r.returncode == 0 else None


for s in samples:
    alone = xz_tool(['--format=lzma', '-6'], s)
    if alone is not None:
        # The .lzma header (properties, dictionary, size) in the ZIP form.
        seed('lzma', bytes([1, len(s) & 255, len(s) >> 8]) + b'\x10\x02\x05\x00' + alone[:5] + alone[13:])
    for mode in (2, 3, 0x4E, 0xB7):
        seed('lzma', bytes([mode, 0, 0]) + s)
    d = (len(s) + 15) // 16
    for args in (['--check=none'], ['--check=crc32'], ['--check=crc64', '--block-size=1000'],
                 ['--check=sha256'], ['--x86', '--lzma2'], ['--arm', '--lzma2'], ['--arm64', '--lzma2'],
                 ['--ia64', '--lzma2'], ['--delta=dist=3', '--lzma2']):
        packed = xz_tool(args, s)
        if packed is not None:
            seed('xz', bytes([0, d & 255, d >> 8]) + packed)
    for mode, choice in ((1, 0), (0x0D, 0x86), (0x3F, 0x05), (0x51, 0xFF), (0x83, 0x9E)):
        seed('xz', bytes([mode, choice, 0]) + s)
# zstd_fuzz: frames of the zstd tool after an even byte (decoded as they
# are, some a few bytes in view at a time), plain bytes after an odd one
# (compressed by libzstd first).
def zstd_frames(data, options):
    try:
        return subprocess.run(['zstd', '-q', '-c'] + options, input=data, stdout=subprocess.PIPE,
                              check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
for s in samples:
    for options in (['-1'], ['-3', '--no-check'], ['-19'], ['--fast=3'], ['-3', '--zstd=wlog=10']):
        frame = zstd_frames(s, options)
        if frame is not None:
            seed('zstd', b'\0' + frame)
            seed('zstd', b'\x30' + frame)
    seed('zstd', bytes([1 + 2 * random.randrange(8)]) + s[:4000])
seed('zstd', b'\0' + struct.pack('<II', 0x184D2A53, 3) + b'abc')

# Extra fields of every kind the programs read.
def block(bid, data):
    return struct.pack('<HH', bid, len(data)) + data
packed = struct.pack('<HI', 8, zlib.crc32(b'attributes' * 20)) + raw_deflate(b'attributes' * 20)
extras = [
    block(0x5455, b'\3' + struct.pack('<ii', 1700000000, 1600000000)) + block(0x7875, b'\1\4' + struct.pack('<I', 1000) + b'\4' + struct.pack('<I', 100)),
    block(0x5855, struct.pack('<iiHH', 5, 6, 7, 8)),
    block(0x7855, struct.pack('<HH', 1, 2)),
    block(0x000D, struct.pack('<ii', 5, 6) + struct.pack('<HH', 1, 2) + b'target'),
    block(0x0009, struct.pack('<I', 200) + packed),
    block(0x4C41, struct.pack('<I', 200) + packed),
    block(0x6542, struct.pack('<IB', 200, 0) + packed),
    block(0x334D, struct.pack('<IHII', 200, 0, 0, 0) + packed),
    block(0x4453, struct.pack('<IB', 200, 0) + packed),
    block(0x0001, struct.pack('<QQ', 1, 2)),
    block(0x000A, struct.pack('<IHH', 0, 1, 24) + bytes(24)),
    block(0x7075, b'\1' + struct.pack('<I', 0) + b'name'),
]
for e in extras:
    seed('extrafield', b'\0' + e)
    seed('extrafield', b'\1' + e)
# A packed part alone, for the lone expansion (16 KiB of room).
seed('extrafield', bytes([0x40]) + packed)

for name in [b'a/b/c.txt', b'../evil', b'/abs/x', b'link/x', b'link/../x', b'dangling/x',
             b'dir/', b'a;1', b'..\x16/x', b'a\x16/b', b'./x', b'x/./y', b'//x', b'link']:
    for options in (0, 1, 2, 4):
        seed('names', bytes([options]) + name)

# AES entries' stored bytes: salt, verifier, data and code of each
# strength, handed out in runs of several sizes.
for strength in (1, 2, 3):
    for n in (0, 1, 15, 16, 17, 100, 3000):
        for run in (0, 6, 63):
            seed('aesentry', bytes([strength | run << 2]) + os.urandom(4 + 4 * strength + 2 + n + 10))
# bzip2_fuzz: an odd first byte and a stream as it is (from the bzip2 tool
# and 7zz's ZIP entries, single and concatenated), or an even one choosing
# libbz2's block size and the content it compresses.
TARGETS.append('bzip2')
os.makedirs(os.path.join(out, 'bzip2'), exist_ok=True)
counts['bzip2'] = 0
bz_samples = samples + [b'a' * 300 + b'b' * 4 + b'c' * 259, text(20000)]
def bzip2_tool(data, level):
    return subprocess.run(['bzip2', '-c', '-%d' % level], input=data, stdout=subprocess.PIPE,
                          check=True).stdout
if shutil.which('bzip2'):
    for s in bz_samples:
        for level in (1, 9):
            seed('bzip2', b'\1' + bzip2_tool(s, level))
        seed('bzip2', bytes([2 * random.randrange(9)]) + s[:4000])
    seed('bzip2', b'\1' + bzip2_tool(b'first', 1) + bzip2_tool(b'second', 9))
if shutil.which('7zz'):
    with tempfile.TemporaryDirectory() as work:
        for i, s in enumerate(bz_samples):
            open(os.path.join(work, 'f%d' % i), 'wb').write(s)
        path = os.path.join(work, 'bz.zip')
        if subprocess.run(['7zz', 'a', '-tzip', '-bd', '-y', '-mm=BZip2', path, '.'], cwd=work,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            for flags, method, usize, name, extra, data in local_entries(open(path, 'rb').read()):
                if method == 12:
                    seed('bzip2', b'\1' + data)

# One AES entry: the stored bytes of the peers' AES entries as they are,
# and plain data of every method for the target to encrypt, with each
# strength and version.
def aes_seed(control, strength, method, crc, usize, data):
    seed('aes_archive', bytes([control, strength, method]) + struct.pack('<II', crc, usize) + data)

def aes_blocks(extra):
    while len(extra) >= 4:
        bid, n = struct.unpack('<HH', extra[:4])
        if bid == 0x9901 and n >= 7:
            return struct.unpack('<HHBH', extra[4:11])
        extra = extra[4 + n:]
    return None

for z in archives:
    try:
        infos = zipfile.ZipFile(io.BytesIO(z)).infolist()
    except Exception:
        continue
    for info in infos:
        at = info.header_offset
        if info.compress_type != 99 or len(z) < at + 30:
            continue
        fields = struct.unpack('<IHHHHHIIIHH', z[at:at + 30])
        start = at + 30 + fields[9] + fields[10]
        block = aes_blocks(z[at + 30 + fields[9]:start])
        if block is None:
            continue
        version, _, strength, method = block
        control = 8 | (2 if version == 2 else 0) | (1 if fields[2] & 8 else 0)
        aes_seed(control, strength, method, info.CRC, info.file_size, z[start:start + info.compress_size])
for s in samples:
    for strength in (1, 2, 3):
        aes_seed(0, strength, 0, zlib.crc32(s), len(s), s)
        aes_seed(2, strength, 8, 0, len(s), raw_deflate(s))
aes_seed(0x10, 3, 8, zlib.crc32(samples[4]), len(samples[4]), raw_deflate(samples[4]))

# PPMd entries by 7zz at several orders and memory sizes; ppmd_fuzz's first
# two bytes are the declared size in units of 4 bytes.
if shutil.which('7zz'):
    with tempfile.TemporaryDirectory() as work:
        for i, s in enumerate(samples[1:] + [text(20000), bytes(range(256)) * 40]):
            for order, mem in ((2, 1), (6, 16), (16, 1)):
                src, path = os.path.join(work, 'f%d' % i), os.path.join(work, 'p.zip')
                open(src, 'wb').write(s)
                subprocess.run(['7zz', 'a', '-tzip', '-mm=PPMd:o=%d:mem=%dm' % (order, mem), path, src],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for flags, method, usize, name, extra, data in local_entries(open(path, 'rb').read()):
                    if method == 98 and usize < 4 * 32768:
                        seed('ppmd', struct.pack('<H', (usize + 3) // 4) + data)
                os.remove(path)
    # Choices that drive the model itself (top bit of the first word set).
    for order, method in ((2, 0), (6, 1), (16, 0), (16, 1)):
        header = struct.pack('<H', (order - 1) | method << 12)
        seed('ppmd', struct.pack('<H', 0x8000 | 16000) + header + os.urandom(60000))
        seed('ppmd', struct.pack('<H', 0x8000 | 16000) + header + text(6000)[:60000])

print(' '.join('%s:%d' % (t, counts[t]) for t in TARGETS))
