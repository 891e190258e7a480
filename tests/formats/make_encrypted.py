#!/usr/bin/python3
"""Encrypted Office files and encryption headers for the tests, made at test time.

    make_encrypted.py headers DIR            encryption headers of every kind, for the default
                                             password and for "secret", each checked by msoffcrypto
    make_encrypted.py package SOURCE OUT PW  SOURCE (a docx or xlsx) as an agile-encrypted package
    make_encrypted.py uno LIST...            files saved with a password by LibreOffice through UNO
                                             ("source|out.xls|password" each; xls only)

Office Open XML packages are encrypted with the agile form (AES-256, SHA-512, 100,000 rounds, the
data integrity HMAC included) through python3-cryptography, and written into a compound file of
512-byte sectors. msoffcrypto-tool (Debian's 5.0 reads, but does not write, encrypted files)
checks every header against its own key derivation before a test sees it.
"""
import hashlib
import hmac
import os
import struct
import subprocess
import sys
import time
from base64 import b64encode

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

DEFAULT = 'VelvetSweatshop'
ENDOFCHAIN, FREESECT, FATSECT, NOSTREAM = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFF


def aes_cbc(key, iv, data):
    e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return e.update(data) + e.finalize()


def aes_ecb(key, data):
    e = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return e.update(data) + e.finalize()


def rc4(key, data):
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4
    except ImportError:
        ARC4 = algorithms.ARC4
    e = Cipher(ARC4(key), mode=None).encryptor()
    return e.update(data)


def pad(data, block=16):
    return data + b'\0' * (-len(data) % block)


# --- compound file ---------------------------------------------------------------------------

def compound_file(streams):
    """A version 3 compound file holding the given streams (name, bytes), each at least 4096 bytes
    long (so none goes to the mini stream)."""
    sectors = []
    starts = []
    fat = []
    for _, data in streams:
        assert len(data) >= 4096
        first = len(sectors)
        chunk = [data[i:i + 512] for i in range(0, len(data), 512)]
        chunk[-1] = chunk[-1].ljust(512, b'\0')
        sectors += chunk
        starts.append(first)
        fat += [first + i + 1 for i in range(len(chunk) - 1)] + [ENDOFCHAIN]

    def entry(name, kind, color, left, right, child, start, size):
        raw = name.encode('utf-16-le') + b'\0\0' if name else b''
        return (raw.ljust(64, b'\0') + struct.pack('<HBBIII', len(raw), kind, color, left, right, child) +
                b'\0' * 16 + b'\0' * 4 + b'\0' * 16 + struct.pack('<IQ', start, size))

    # Root, then the streams as a right-leaning chain ordered by name length (then by name): black
    # root child, red rest, as a red-black tree of that shape allows.
    order = sorted(range(len(streams)), key=lambda i: (len(streams[i][0]), streams[i][0].upper()))
    entries = [entry('Root Entry', 5, 1, NOSTREAM, NOSTREAM, order[0] + 1, ENDOFCHAIN, 0)]
    for i, (name, data) in enumerate(streams):
        pos = order.index(i)
        right = order[pos + 1] + 1 if pos + 1 < len(order) else NOSTREAM
        entries.append(entry(name, 2, 1 if pos == 0 else 0, NOSTREAM, right, NOSTREAM, starts[i], len(data)))
    while len(entries) % 4:
        entries.append(entry('', 0, 0, NOSTREAM, NOSTREAM, NOSTREAM, FREESECT, 0))
    directory = b''.join(entries)
    dir_start = len(sectors)
    dir_count = len(directory) // 512
    sectors += [directory[i:i + 512] for i in range(0, len(directory), 512)]
    fat += [dir_start + i + 1 for i in range(dir_count - 1)] + [ENDOFCHAIN]
    fat_count = 1
    while len(fat) + fat_count > fat_count * 128:
        fat_count += 1
    assert fat_count <= 109
    fat_start = len(sectors)
    fat += [FATSECT] * fat_count
    fat += [FREESECT] * (fat_count * 128 - len(fat))
    fat_bytes = struct.pack('<%dI' % len(fat), *fat)
    sectors += [fat_bytes[i:i + 512] for i in range(0, len(fat_bytes), 512)]
    difat = [fat_start + i for i in range(fat_count)] + [FREESECT] * (109 - fat_count)
    header = (bytes.fromhex('D0CF11E0A1B11AE1') + b'\0' * 16 +
              struct.pack('<HHHHH', 0x3E, 3, 0xFFFE, 9, 6) + b'\0' * 6 +
              struct.pack('<IIIIIIIII', 0, fat_count, dir_start, 0, 4096, ENDOFCHAIN, 0, ENDOFCHAIN, 0) +
              struct.pack('<109I', *difat))
    assert len(header) == 512
    return header + b''.join(sectors)


# --- agile encryption ------------------------------------------------------------------------

BLOCK_INPUT = bytes.fromhex('fea7d2763b4b9e79')
BLOCK_VALUE = bytes.fromhex('d7aa0f6d3061344e')
BLOCK_KEY = bytes.fromhex('146e0be7abacd0d6')
BLOCK_HMAC_KEY = bytes.fromhex('5fb2ad010cb9e1f6')
BLOCK_HMAC_VALUE = bytes.fromhex('a0677f02b22c8433')


def spun(salt, password, rounds, h=hashlib.sha512):
    value = h(salt + password.encode('utf-16-le')).digest()
    for i in range(rounds):
        value = h(struct.pack('<I', i) + value).digest()
    return value


def agile_info(password, secret_key, key_salt, package, rounds=100000):
    salt = os.urandom(16)
    base = spun(salt, password, rounds)
    key_for = lambda block: hashlib.sha512(base + block).digest()[:32]
    verifier = os.urandom(16)
    enc_input = aes_cbc(key_for(BLOCK_INPUT), salt, verifier)
    enc_value = aes_cbc(key_for(BLOCK_VALUE), salt, hashlib.sha512(verifier).digest())
    enc_key = aes_cbc(key_for(BLOCK_KEY), salt, secret_key)
    hmac_key = os.urandom(64)
    iv_key = hashlib.sha512(key_salt + BLOCK_HMAC_KEY).digest()[:16]
    iv_value = hashlib.sha512(key_salt + BLOCK_HMAC_VALUE).digest()[:16]
    enc_hmac_key = aes_cbc(secret_key, iv_key, hmac_key)
    enc_hmac_value = aes_cbc(secret_key, iv_value, hmac.new(hmac_key, package, hashlib.sha512).digest())
    b = lambda v: b64encode(v).decode()
    common = ('blockSize="16" keyBits="256" hashSize="64" cipherAlgorithm="AES" cipherChaining="ChainingModeCBC" '
              'hashAlgorithm="SHA512"')
    xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
           '<encryption xmlns="http://schemas.microsoft.com/office/2006/encryption" '
           'xmlns:p="http://schemas.microsoft.com/office/2006/keyEncryptor/password">'
           f'<keyData saltSize="16" {common} saltValue="{b(key_salt)}"/>'
           f'<dataIntegrity encryptedHmacKey="{b(enc_hmac_key)}" encryptedHmacValue="{b(enc_hmac_value)}"/>'
           '<keyEncryptors><keyEncryptor uri="http://schemas.microsoft.com/office/2006/keyEncryptor/password">'
           f'<p:encryptedKey spinCount="{rounds}" saltSize="16" {common} saltValue="{b(salt)}" '
           f'encryptedVerifierHashInput="{b(enc_input)}" encryptedVerifierHashValue="{b(enc_value)}" '
           f'encryptedKeyValue="{b(enc_key)}"/></keyEncryptor></keyEncryptors></encryption>')
    return struct.pack('<HHI', 4, 4, 0x40) + xml.encode()


def agile_package(plain, password):
    secret_key, key_salt = os.urandom(32), os.urandom(16)
    package = struct.pack('<Q', len(plain))
    for i in range(0, len(plain), 4096):
        iv = hashlib.sha512(key_salt + struct.pack('<I', i // 4096)).digest()[:16]
        package += aes_cbc(secret_key, iv, pad(plain[i:i + 4096]))
    info = agile_info(password, secret_key, key_salt, package)
    # The header padded with white space after its XML to a whole regular stream.
    return compound_file([('EncryptionInfo', info.ljust(4096, b' ')), ('EncryptedPackage', package.ljust(4096, b'\0'))])


# --- the other headers -----------------------------------------------------------------------

def standard_info(password):
    return standard_info_and_key(password)[0]


def standard_info_and_key(password):
    """A standard (AES-128) EncryptionInfo stream for `password`, and the key it derives."""
    salt = os.urandom(16)
    h = hashlib.sha1(salt + password.encode('utf-16-le')).digest()
    for i in range(50000):
        h = hashlib.sha1(struct.pack('<I', i) + h).digest()
    h = hashlib.sha1(h + struct.pack('<I', 0)).digest()
    x1 = hashlib.sha1(bytes((h[i] if i < 20 else 0) ^ 0x36 for i in range(64))).digest()
    x2 = hashlib.sha1(bytes((h[i] if i < 20 else 0) ^ 0x5C for i in range(64))).digest()
    key = (x1 + x2)[:16]
    verifier = os.urandom(16)
    csp = 'Microsoft Enhanced RSA and AES Cryptographic Provider\0'.encode('utf-16-le')
    header = struct.pack('<IIIIIIII', 0x24, 0, 0x660E, 0x8004, 128, 0x18, 0, 0) + csp
    info = (struct.pack('<HHII', 4, 2, 0x24, len(header)) + header + struct.pack('<I', 16) + salt +
            aes_ecb(key, verifier) + struct.pack('<I', 20) + aes_ecb(key, pad(hashlib.sha1(verifier).digest())))
    return info, key


def rc4_filepass(password):
    salt = os.urandom(16)
    h0 = hashlib.md5(password.encode('utf-16-le')).digest()[:5]
    h1 = hashlib.md5((h0 + salt) * 16).digest()[:5]
    key = hashlib.md5(h1 + struct.pack('<I', 0)).digest()
    verifier = os.urandom(16)
    sealed = rc4(key, verifier + hashlib.md5(verifier).digest())
    return struct.pack('<HHH', 1, 1, 1) + salt + sealed


def cryptoapi_filepass(password, bits):
    salt = os.urandom(16)
    h = hashlib.sha1(hashlib.sha1(salt + password.encode('utf-16-le')).digest() + struct.pack('<I', 0)).digest()
    key = h[:bits // 8]
    if bits == 40:
        key = key.ljust(16, b'\0')
    verifier = os.urandom(16)
    sealed = rc4(key, verifier + hashlib.sha1(verifier).digest())
    csp = 'Microsoft Enhanced Cryptographic Provider v1.0\0'.encode('utf-16-le')
    header = struct.pack('<IIIIIIII', 0x04, 0, 0x6801, 0x8004, 0 if bits == 40 else bits, 1, 0, 0) + csp
    return (struct.pack('<HHHII', 1, 4, 2, 0x04, len(header)) + header + struct.pack('<I', 16) + salt +
            sealed[:16] + struct.pack('<I', 20) + sealed[16:])


def check_headers(kind, data, password):
    """msoffcrypto's own key derivation must open each header with its password, and only with it."""
    from msoffcrypto.method.ecma376_standard import ECMA376Standard
    from msoffcrypto.method.rc4 import DocumentRC4
    from msoffcrypto.method.rc4_cryptoapi import DocumentRC4CryptoAPI
    from msoffcrypto.format.ooxml import _parseinfo_standard
    import io

    def opens(pw):
        if kind == 'standard':
            s = io.BytesIO(data)
            s.read(4)
            info = _parseinfo_standard(s)
            key = ECMA376Standard.makekey_from_password(pw, info['header']['algId'], info['header']['algIdHash'],
                                                        info['header']['providerType'], info['header']['keySize'],
                                                        info['verifier']['saltSize'], info['verifier']['salt'])
            return ECMA376Standard.verifykey(key, info['verifier']['encryptedVerifier'],
                                             info['verifier']['encryptedVerifierHash'])
        if kind == 'rc4':
            return DocumentRC4.verifypw(pw, data[6:22], data[22:38], data[38:54])
        if kind.startswith('cryptoapi'):
            header_size = struct.unpack('<I', data[10:14])[0]
            r = 14 + header_size
            key_bits = struct.unpack('<I', data[14 + 16:14 + 20])[0] or 40
            return DocumentRC4CryptoAPI.verifypw(pw, data[r + 4:r + 20], key_bits, data[r + 20:r + 36],
                                                 data[r + 40:r + 60])
        raise ValueError(kind)

    assert opens(password), (kind, password)
    assert not opens(DEFAULT if password != DEFAULT else 'secret'), kind


def headers(folder):
    os.makedirs(folder, exist_ok=True)
    for password, name in ((DEFAULT, 'default'), ('secret', 'secret')):
        made = {
            'standard': standard_info(password),
            'rc4': rc4_filepass(password),
            'cryptoapi40': cryptoapi_filepass(password, 40),
            'cryptoapi128': cryptoapi_filepass(password, 128),
        }
        for kind, data in made.items():
            check_headers(kind, data, password)
            open(os.path.join(folder, f'{kind}-{name}.bin'), 'wb').write(data)
        secret_key, key_salt = os.urandom(32), os.urandom(16)
        open(os.path.join(folder, f'agile-{name}.bin'), 'wb').write(agile_info(password, secret_key, key_salt, b''))
    # XOR obfuscation: a key and a verifier only.
    open(os.path.join(folder, 'xor.bin'), 'wb').write(struct.pack('<HHH', 0, 0x1234, 0x5678))


def package(source, out, password):
    plain = open(source, 'rb').read()
    open(out, 'wb').write(agile_package(plain, password))
    import msoffcrypto
    f = msoffcrypto.OfficeFile(open(out, 'rb'))
    f.load_key(password=password, verify_password=True)
    check = io_bytes()
    f.decrypt(check, verify_integrity=True)
    assert check.getvalue() == plain


def io_bytes():
    import io
    return io.BytesIO()


def uno(items):
    import uno as pyuno
    from com.sun.star.beans import PropertyValue
    work = os.path.abspath('.')
    pipe = 'quorla_enc_%d' % os.getpid()
    office = subprocess.Popen(['soffice', '-env:UserInstallation=file://%s/uno-profile' % work, '--headless',
                               '--norestore', '--nologo', '--accept=pipe,name=%s;urp;' % pipe],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    local = pyuno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext('com.sun.star.bridge.UnoUrlResolver', local)
    ctx = None
    for _ in range(1200):  # LibreOffice's first start with a new profile takes a few seconds
        try:
            ctx = resolver.resolve('uno:pipe,name=%s;urp;StarOffice.ComponentContext' % pipe)
            break
        except Exception:
            time.sleep(0.1)
    assert ctx, 'LibreOffice did not answer'
    desktop = ctx.ServiceManager.createInstanceWithContext('com.sun.star.frame.Desktop', ctx)

    def prop(n, v):
        p = PropertyValue()
        p.Name, p.Value = n, v
        return p
    for item in items:
        source, out, password = item.split('|')
        doc = desktop.loadComponentFromURL(pyuno.systemPathToFileUrl(os.path.abspath(source)), '_blank', 0,
                                           (prop('Hidden', True),))
        doc.storeToURL(pyuno.systemPathToFileUrl(os.path.abspath(out)),
                       (prop('FilterName', 'MS Excel 97'), prop('Password', password)))
        doc.close(True)
    try:
        desktop.terminate()
    except Exception:
        pass
    office.wait(60)


if __name__ == '__main__':
    what = sys.argv[1]
    if what == 'headers':
        headers(sys.argv[2])
    elif what == 'package':
        package(sys.argv[2], sys.argv[3], sys.argv[4])
    elif what == 'uno':
        uno(sys.argv[2:])
    else:
        sys.exit('unknown: ' + what)
