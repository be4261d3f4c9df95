#!/usr/bin/env python3
"""Writes the target's error-number table for INDRT_ErrnoName.

Usage: gen_errno_table.py REFERENCE.md OUTPUT.cpp

The numbers, names, the quoted messages and the slots with an empty message
are read from the paragraph of REFERENCE.md that begins "The error table of
`INDRT_ErrnoName`". The target's error numbers are not the host's, so none
of this may come from <errno.h>. Messages the paragraph does not quote are
the customary short descriptions below; a name without one is an error.
"""
import re
import sys

# Entries the paragraph describes instead of naming.
DESCRIBED = {
    "the POSIX error for an attempted hop across several links": "EMULTIHOP",
}

# Customary short descriptions of the names (BSD wording, as the quoted
# examples are).
CUSTOMARY = {
    "EPERM": "Operation not permitted",
    "ENOENT": "No such file or directory",
    "ESRCH": "No such process",
    "EINTR": "Interrupted system call",
    "EIO": "Input/output error",
    "ENXIO": "No such device or address",
    "E2BIG": "Argument list too long",
    "ENOEXEC": "Exec format error",
    "EBADF": "Bad file descriptor",
    "ECHILD": "No child processes",
    "EAGAIN": "Resource temporarily unavailable",
    "ENOMEM": "Cannot allocate memory",
    "EACCES": "Permission denied",
    "EFAULT": "Bad address",
    "ENOTBLK": "Block device required",
    "EBUSY": "Device busy",
    "EEXIST": "File exists",
    "EXDEV": "Cross-device link",
    "ENODEV": "Operation not supported by device",
    "ENOTDIR": "Not a directory",
    "EISDIR": "Is a directory",
    "EINVAL": "Invalid argument",
    "EMFILE": "Too many open files",
    "ENOTTY": "Inappropriate ioctl for device",
    "ETXTBSY": "Text file busy",
    "EFBIG": "File too large",
    "ENOSPC": "No space left on device",
    "ESPIPE": "Illegal seek",
    "EROFS": "Read-only file system",
    "EMLINK": "Too many links",
    "EPIPE": "Broken pipe",
    "EINPROGRESS": "Operation now in progress",
    "EALREADY": "Operation already in progress",
    "ENOTSOCK": "Socket operation on non-socket",
    "EDESTADDRREQ": "Destination address required",
    "EMSGSIZE": "Message too long",
    "EPROTOTYPE": "Protocol wrong type for socket",
    "ENOPROTOOPT": "Protocol not available",
    "EPROTONOSUPPORT": "Protocol not supported",
    "ESOCKTNOSUPPORT": "Socket type not supported",
    "EDEADLK": "Resource deadlock avoided",
    "ENOLCK": "No locks available",
    "EAFNOSUPPORT": "Address family not supported by protocol family",
    "EADDRINUSE": "Address already in use",
    "EADDRNOTAVAIL": "Can't assign requested address",
    "ENETDOWN": "Network is down",
    "ENETUNREACH": "Network is unreachable",
    "ENETRESET": "Network dropped connection on reset",
    "ECONNABORTED": "Software caused connection abort",
    "ECONNRESET": "Connection reset by peer",
    "ENOBUFS": "No buffer space available",
    "EISCONN": "Socket is already connected",
    "ENOTCONN": "Socket is not connected",
    "ESHUTDOWN": "Can't send after socket shutdown",
    "ETIMEDOUT": "Operation timed out",
    "ECONNREFUSED": "Connection refused",
    "EHOSTDOWN": "Host is down",
    "EHOSTUNREACH": "No route to host",
    "EPROCLIM": "Too many processes",
    "EUSERS": "Too many users",
    "EPROTO": "Protocol error",
    "EMULTIHOP": "Multihop attempted",
    "ENAMETOOLONG": "File name too long",
    "EOVERFLOW": "Value too large to be stored in data type",
    "EILSEQ": "Illegal byte sequence",
    "ENOSYS": "Function not implemented",
    "ECANCELED": "Operation canceled",
    "ESTALE": "Stale NFS file handle",
    "EAUTH": "Authentication error",
    "EBADRPC": "RPC struct is bad",
    "EPROGUNAVAIL": "RPC prog. not avail",
    "EPROCUNAVAIL": "Bad procedure for program",
    "EPROGMISMATCH": "Program version wrong",
    "ERPCMISMATCH": "RPC version wrong",
    "ENEEDAUTH": "Need authenticator",
    "EFTYPE": "Inappropriate file type or format",
    "EOPNOTSUPP": "Operation not supported",
    "EPFNOSUPPORT": "Protocol family not supported",
    "ENOTEMPTY": "Directory not empty",
    "EIDRM": "Identifier removed",
    "ENOMSG": "No message of desired type",
    "EBADMSG": "Bad message",
    "ELOOP": "Too many levels of symbolic links",
}


def fail(msg):
    sys.exit("gen_errno_table: " + msg)


def paragraph(text):
    start = text.find("The error table of `INDRT_ErrnoName`")
    if start < 0:
        fail("error-table paragraph not found")
    end = text.find("\n", start)
    return text[start:end if end >= 0 else len(text)]


def parse(par):
    m = re.search(r"holds (\d+) slots", par)
    if not m:
        fail("slot count not found")
    slots = int(m.group(1))

    m = re.search(r"Numbers with a name: (.*?)\. Each has", par)
    if not m:
        fail("name list not found")
    names = {}
    for item in m.group(1).split(", "):
        im = re.fullmatch(r"(\d+) (?:([A-Z0-9]+)|\((.*)\))", item.strip())
        if not im:
            fail("cannot read entry %r" % item)
        number = int(im.group(1))
        name = im.group(2) or DESCRIBED.get(im.group(3))
        if name is None:
            fail("no name for the described entry %r" % item)
        if number in names or not 0 <= number < slots:
            fail("bad or repeated number %d" % number)
        names[number] = name

    m = re.search(r"for example (.*?)\. Slot 0", par)
    if not m:
        fail("quoted messages not found")
    quoted = {int(n): s for n, s in re.findall(r'(\d+) "([^"]*)"', m.group(1))}

    m = re.search(r'Slot 0 has the message "([^"]*)"', par)
    if not m:
        fail("message of slot 0 not found")
    slot0 = m.group(1)

    m = re.search(r"slots ([\d, and]+?) an empty message", par)
    if not m:
        fail("empty slots not found")
    empty = [int(n) for n in re.findall(r"\d+", m.group(1))]

    table = [(None, None)] * slots
    table[0] = (None, slot0)
    for n in empty:
        table[n] = (None, "")
    for n, name in names.items():
        message = quoted.get(n, CUSTOMARY.get(name))
        if message is None:
            fail("no message for %s" % name)
        table[n] = (name, message)
    for n in quoted:
        if n not in names:
            fail("quoted message for unnamed slot %d" % n)
    return table


def c_string(s):
    if s is None:
        return "nullptr"
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    if len(sys.argv) != 3:
        fail("usage: gen_errno_table.py REFERENCE.md OUTPUT.cpp")
    with open(sys.argv[1], encoding="utf-8") as f:
        table = parse(paragraph(f.read()))
    named = sum(1 for name, _ in table if name)
    out = [
        "// Generated by tools/gen_errno_table.py; do not edit.",
        "// The target's error numbers, names and messages (not the host's).",
        '#include "base/tables/indrt_errno_table.h"',
        "",
        "const int32_t indrt_errno_count = %d;" % len(table),
        "const int32_t indrt_errno_named = %d;" % named,
        "",
        "const IndrtErrnoEntry indrt_errno_table[%d] = {" % len(table),
    ]
    for n, (name, message) in enumerate(table):
        out.append("    {%s, %s},  // %d" % (c_string(name), c_string(message), n))
    out.append("};")
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
