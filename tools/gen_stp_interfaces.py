#!/usr/bin/env python3
"""Generates the STP message interface classes from tools/stp_interfaces.json.

Usage: gen_stp_interfaces.py DATA.json ours OUT.h OUT.cpp
       gen_stp_interfaces.py DATA.json peer OUT.h OUT.cpp

"ours" emits this program's side of every interface (ServiceRouter_plugin_Impl,
Vantrel_demuxer_Impl, WhiteBoard_client_Impl). "peer" emits the opposite roles
twice, for the test peer: in namespace stppeer::plain with the same tables, and
in stppeer::shifted with one extra field name and one extra message in each
direction, so that ids and tag maps differ from ours.

Per interface: the description tables, a constructor that hands them to
STPSpecClass, the dispatcher, one pure virtual handler per incoming message in
the declared order, one sender per outgoing message, and the record types
with clear, destroy, print, encode and decode.
"""
import json
import re
import sys

# Ids of the element count and of every element inside a counted array:
# literal, never looked up in the tag map.
ARRAY_COUNT_ID = 22
ARRAY_ELEMENT_ID = 23

SHIFT_FIELD = "AAA_shift_field"
SHIFT_MESSAGE = "AAAShiftMessage"


# --- format parsing ---------------------------------------------------------

def split_top(fmt):
    """Request and reply parts of a format ("... | ...")."""
    depth = 0
    for i, c in enumerate(fmt):
        if c in "{[(":
            depth += 1
        elif c in "}])":
            depth -= 1
        elif c == "|" and depth == 0:
            return fmt[:i], fmt[i + 2:]
    return fmt, None


def match_close(s, i, open_c, close_c):
    depth = 0
    for j in range(i, len(s)):
        if s[j] == open_c:
            depth += 1
        elif s[j] == close_c:
            depth -= 1
            if depth == 0:
                return j
    raise SystemExit("unbalanced format: " + s)


def parse(fmt):
    """Members of a format: dicts with name, t and the type's details."""
    out = []
    i = 0
    while i < len(fmt):
        m = re.compile(r"([A-Za-z_][A-Za-z0-9_]*):").match(fmt, i)
        if not m:
            raise SystemExit("bad member at %r" % fmt[i:])
        name = m.group(1)
        i = m.end()
        if fmt.startswith("{", i):
            j = match_close(fmt, i, "{", "}")
            out.append({"name": name, "t": "rec", "fmt": fmt[i + 1:j]})
            i = j + 1
        elif fmt.startswith("*(", i):
            j = fmt.index(")", i)
            count = fmt[i + 2:j]
            k = j + 1
            if not fmt.startswith("[", k):
                raise SystemExit("bad array: " + fmt)
            e = match_close(fmt, k, "[", "]")
            inner = fmt[k + 1:e]
            if inner == "%str%":
                out.append({"name": name, "t": "carr", "count": count, "elem": "str"})
            elif inner.startswith("{"):
                out.append({"name": name, "t": "carr", "count": count, "elem": "rec",
                            "fmt": inner[1:-1]})
            else:
                raise SystemExit("bad array element: " + inner)
            i = e + 1
        elif fmt.startswith("%dar%(", i):
            j = fmt.index(")", i)
            count, elem = [x.strip() for x in fmt[i + 6:j].split(",")]
            size = {"%u4%": 4, "%u1%": 1}[elem]
            out.append({"name": name, "t": "dar", "count": count, "size": size})
            i = j + 1
        elif fmt.startswith("[%str%]", i):
            out.append({"name": name, "t": "slist"})
            i += 7
        else:
            m2 = re.compile(r"%(u1|u4|u8|str|fn|num)%").match(fmt, i)
            if not m2:
                raise SystemExit("bad type at %r" % fmt[i:])
            out.append({"name": name, "t": m2.group(1)})
            i = m2.end()
        if not fmt.startswith(" ", i):
            raise SystemExit("member without its blank: %r" % fmt)
        i += 1
    return out


def member_names(fmt):
    names = []
    for m in parse(fmt):
        names.append(m["name"])
        if m["t"] == "rec" or (m["t"] == "carr" and m["elem"] == "rec"):
            names.extend(member_names(m["fmt"]))
    return names


# --- the model of one interface class -----------------------------------------

class Record:
    def __init__(self, spec, iface):
        self.name = spec["name"]
        self.kind = spec["kind"]
        self.fmt = spec["format"]
        self.members = parse(self.fmt)
        self.types = spec.get("types", {})
        self.elements = spec.get("elements", {})
        self.defaults = spec.get("defaults", {})
        self.cxx = spec.get("cxx", {})
        self.element_cxx = spec.get("element_cxx", {})
        self.iface = iface
        self.counts = {m["count"] for m in self.members if m["t"] in ("carr", "dar")}

    def ctype(self):
        return "DemuxTargetState" if self.kind == "external" else self.name

    def by_value(self):
        return self.kind == "plain"


class Iface:
    def __init__(self, d, side, shifted):
        self.group = d["group"]
        self.side = side
        self.binary = len(d["fields"]) > 0
        self.vstamp = d["vstamp"]
        self.nflags = d["flags"]
        if side == "ours":
            self.role = d["role"]
            self.incoming = d["incoming"]
            self.outgoing = d["outgoing"]
            self.handlers = d["handlers"]
        else:
            self.role = d["peer_role"]
            self.incoming = d["outgoing"]
            self.outgoing = d["incoming"]
            self.handlers = [r["name"] for r in d["outgoing"]]
        self.cls = "%s_%s_Impl" % (self.group, self.role)
        self.fields = list(d["fields"])
        if shifted:
            if self.binary:
                self.fields = sorted(self.fields + [SHIFT_FIELD])
            extra = {"name": SHIFT_MESSAGE, "flags": 0x2, "format": ""}
            self.incoming = renumber(self.incoming + [extra])
            self.outgoing = renumber(self.outgoing + [extra])
            self.handlers = [SHIFT_MESSAGE] + self.handlers
        self.records = [Record(r, self) for r in d["records"]]
        self.rec_by_name = {r.name: r for r in self.records}
        self.msg_records = d["message_records"]
        self.msg_types = d.get("message_types", {})

    def fid(self, name):
        return self.fields.index(name)

    def record_for(self, message, member):
        table = self.msg_records.get(message) or {}
        name = table.get(member) or self.msg_records.get("*", {}).get(member)
        if name is None:
            raise SystemExit("%s.%s: no record named" % (message, member))
        return self.rec_by_name[name]

    def full_row(self, name):
        for r in self.incoming + self.outgoing:
            if r["name"] == name:
                return r


def renumber(rows):
    rows = sorted((dict(r) for r in rows), key=lambda r: r["name"].encode())
    for i, r in enumerate(rows):
        r["id"] = i
    return rows


# --- C++ emission helpers ------------------------------------------------------

def cstr(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def scalar_type(m, types):
    t = m["t"]
    if t == "u1":
        return "bool"
    if t == "u8":
        return "uint64_t"
    if t in ("u4",):
        return "int32_t"
    if t == "num":
        return "bool" if types.get(m["name"]) == "bool" else "int32_t"
    if t in ("str", "fn"):
        return "char*"
    return None


class Emitter:
    def __init__(self, iface):
        self.i = iface
        self.h = []
        self.c = []

    # ids
    def F(self, name):
        return "F_" + name

    def rec_of_member(self, owner, m, message=None):
        """The Record of a record member or array element."""
        if owner is not None:
            name = owner.elements.get(m["name"])
            if name is None and m["t"] == "rec":
                raise SystemExit("record %s: nested record %s unnamed" % (owner.name, m["name"]))
            return self.i.rec_by_name[name]
        return self.i.record_for(message, m["name"])

    # --- record operations over an object expression ---

    def rename(self, rec, ctx, name):
        if ctx is None:
            return name
        return ctx.get(name, name)

    def elem_ctype(self, rec, elem):
        if rec.kind == "external":
            return rec.element_cxx[elem.name]["type"]
        return "%s::%s" % (self.i.cls, elem.name)

    def elem_ctx(self, rec, elem):
        if rec.kind == "external":
            return rec.element_cxx[elem.name]
        return None

    def fn_suffix(self, rec, ctx_type):
        return rec.name + ("_" + ctx_type.replace("::", "_") if ctx_type else "")

    def rec_ops(self, rec, ctype, ctx, suffix):
        """Static operation bodies of one record shape applied to ctype."""
        i = self.i
        ms = rec.members
        out = []
        lines = []

        def mem(m):
            return "r." + self.rename(rec, ctx, m["name"])

        # clear
        lines = []
        for m in ms:
            t = m["t"]
            if t == "rec":
                sub = self.rec_of_member(rec, m)
                lines.append("  %s.clear();" % mem(m))
            elif t in ("carr", "dar"):
                lines.append("  %s = nullptr;" % mem(m))
            elif t == "slist":
                lines.append("  %s.clear();" % mem(m))
            else:
                st = scalar_type(m, rec.types)
                if st == "char*":
                    lines.append("  %s = nullptr;" % mem(m))
                elif st == "bool":
                    lines.append("  %s = false;" % mem(m))
                else:
                    lines.append("  %s = %d;" % (mem(m), rec.defaults.get(m["name"], 0)))
        out.append(("void", "clear_" + suffix, "%s& r" % ctype, lines))

        # destroy
        lines = []
        for m in ms:
            t = m["t"]
            if t in ("str", "fn"):
                lines.append("  gen_free_hook(%s);" % mem(m))
            elif t == "rec":
                lines.append("  %s.destroy();" % mem(m))
            elif t == "slist":
                lines.append("  %s.clear();" % mem(m))
            elif t == "dar":
                lines.append("  gen_free_hook(%s);" % mem(m))
            elif t == "carr":
                cnt = "r." + self.rename(rec, ctx, m["count"])
                if m["elem"] == "str":
                    lines.append("  for (int32_t k = 0; %s != nullptr && k < %s; ++k) gen_free_hook(%s[k]);"
                                 % (mem(m), cnt, mem(m)))
                    lines.append("  gen_free_hook(%s);" % mem(m))
                else:
                    e = self.rec_of_member(rec, m)
                    if e.kind in ("class", "wb"):
                        lines.append("  delete[] %s;" % mem(m))
                    else:
                        et = self.elem_ctype(rec, e)
                        es = self.fn_suffix(e, et if rec.kind == "external" else None)
                        lines.append("  for (int32_t k = 0; %s != nullptr && k < %s; ++k) destroy_%s(%s[k]);"
                                     % (mem(m), cnt, es, mem(m)))
                        lines.append("  gen_free_hook(%s);" % mem(m))
        lines.append("  clear_%s(r);" % suffix)
        out.append(("void", "destroy_" + suffix, "%s& r" % ctype, lines))

        # print
        lines = ['  log->append("{");']
        for k, m in enumerate(ms):
            sep = "" if k == 0 else " "
            lines.append('  log->append("%s%s:");' % (sep, m["name"]))
            lines.extend(self.print_value(rec, m, mem(m), ctx))
        lines.append('  log->append("}");')
        out.append(("void", "print_" + suffix, "const %s& r, STPLog* log" % ctype, lines))

        # encode / decode
        if i.binary:
            lines = []
            for m in ms:
                lines.extend(self.encode_binary(rec, m, mem(m), ctx))
            out.append(("void", "encode_" + suffix, "const %s& r, STPMessage* m" % ctype, lines))
            lines = []
            for m in ms:
                lines.extend(self.decode_binary(rec, m, mem(m), ctx))
            out.append(("void", "decode_" + suffix,
                        "%s& r, STPInMessage* m, const int32_t* tags" % ctype, lines))
        else:
            lines = []
            for m in ms:
                lines.extend(self.encode_ascii(rec, m, mem(m), ctx))
            out.append(("void", "encode_" + suffix, "const %s& r, STPMessage* m" % ctype, lines))
            lines = []
            for m in ms:
                lines.extend(self.decode_ascii(rec, m, mem(m), ctx))
            out.append(("void", "decode_" + suffix, "%s& r, STPInMessage* m" % ctype, lines))
        if i.side == "peer":
            lines = []
            for m in ms:
                lines.extend(self.from_json(rec, m, mem(m), ctx, "o"))
            out.append(("void", "json_" + suffix, "%s& r, const JsonValue* o" % ctype, lines))
        return out

    def from_json(self, owner, m, expr, ctx, o, message=None):
        """Fills a member from the JSON object o (absent members stay empty)."""
        t = m["t"]
        k = cstr(m["name"])
        types = owner.types if owner is not None else self.i.msg_types.get(message, {})
        L = []
        if t == "u1" or (t == "num" and types.get(m["name"]) == "bool"):
            L.append("  %s = peer_json_int(%s, %s) != 0;" % (expr, o, k))
        elif t in ("u4", "num"):
            L.append("  %s = static_cast<int32_t>(peer_json_int(%s, %s));" % (expr, o, k))
        elif t == "u8":
            L.append("  %s = static_cast<uint64_t>(peer_json_int(%s, %s));" % (expr, o, k))
        elif t in ("str", "fn"):
            L.append("  %s = gen_strdup(peer_json_text(%s, %s));" % (expr, o, k))
        elif t == "rec":
            sub = self.rec_of_member(owner, m, message)
            L.append("  %s;" % self.call_op("json", sub, expr, "peer_json_member(%s, %s)" % (o, k), owner))
        elif t == "slist":
            L.append("  for (uint32_t k = 0; k < peer_json_count(%s, %s); ++k)" % (o, k))
            L.append("    %s.appendText(peer_json_text_at(%s, %s, k));" % (expr, o, k))
        elif t == "dar":
            cnt = self.count_expr(owner, m, expr, ctx)
            ct = "uint32_t" if m["size"] == 4 else "uint8_t"
            L.append("  {")
            L.append("    uint32_t n = peer_json_count(%s, %s);" % (o, k))
            L.append("    if (n > 0) %s = static_cast<%s*>(gen_alloc_hook(n, sizeof(%s)));" % (expr, ct, ct))
            L.append("    for (uint32_t k = 0; k < n; ++k) %s[k] = static_cast<%s>(peer_json_int_at(%s, %s, k));"
                     % (expr, ct, o, k))
            L.append("    %s = static_cast<int32_t>(n);" % cnt)
            L.append("  }")
        elif t == "carr":
            cnt = self.count_expr(owner, m, expr, ctx)
            L.append("  {")
            L.append("    uint32_t n = peer_json_count(%s, %s);" % (o, k))
            if m["elem"] == "str":
                L.append("    if (n > 0) %s = static_cast<char**>(gen_alloc_hook(n, sizeof(char*)));" % expr)
                L.append("    for (uint32_t k = 0; k < n; ++k) %s[k] = gen_strdup(peer_json_text_at(%s, %s, k));"
                         % (expr, o, k))
            else:
                e = self.rec_of_member(owner, m)
                et = self.elem_ctype(owner, e)
                if e.kind in ("class", "wb"):
                    L.append("    if (n > 0) %s = new %s[n];" % (expr, et))
                else:
                    L.append("    if (n > 0) %s = static_cast<%s*>(gen_alloc_hook(n, sizeof(%s)));"
                             % (expr, et, et))
                L.append("    for (uint32_t k = 0; k < n; ++k)")
                L.append("      %s;" % self.call_op("json", e, "%s[k]" % expr,
                                                   "peer_json_item(%s, %s, k)" % (o, k), owner))
            L.append("    %s = static_cast<int32_t>(n);" % cnt)
            L.append("  }")
        return L

    def print_value(self, owner, m, expr, ctx, message=None, log="log"):
        L = self.print_value_log(owner, m, expr, ctx, message)
        if log == "log":
            return L
        return [l.replace("log->", log + "->").replace("(log, ", "(%s, " % log)
                 .replace("(log)", "(%s)" % log).replace(", log)", ", %s)" % log) for l in L]

    def print_value_log(self, owner, m, expr, ctx, message=None):
        t = m["t"]
        L = []
        types = owner.types if owner is not None else self.i.msg_types.get(message, {})
        if t in ("u1",) or (t == "num" and types.get(m["name"]) == "bool"):
            L.append("  log->appendHex32(%s ? 1u : 0u, false);" % expr)
        elif t in ("u4", "num"):
            L.append("  log->appendHex32(static_cast<uint32_t>(%s), false);" % expr)
        elif t == "u8":
            L.append("  log->appendHex64(%s, false);" % expr)
        elif t in ("str", "fn"):
            L.append("  stpgen_print_text(log, %s);" % expr)
        elif t == "rec":
            sub = self.rec_of_member(owner, m, message)
            L.append("  %s;" % self.call_op("print", sub, expr, "log", owner))
        elif t == "slist":
            L.append("  stpgen_print_list(log, %s);" % expr)
        elif t == "dar":
            cnt = self.count_expr(owner, m, expr, ctx)
            L.append("  for (int32_t k = 0; %s != nullptr && k < %s; ++k)" % (expr, cnt))
            L.append("    log->appendHex32(static_cast<uint32_t>(%s[k]), true);" % expr)
        elif t == "carr":
            cnt = self.count_expr(owner, m, expr, ctx)
            L.append("  for (int32_t k = 0; %s != nullptr && k < %s; ++k) {" % (expr, cnt))
            if m["elem"] == "str":
                L.append("    stpgen_print_text(log, %s[k]);" % expr)
            else:
                e = self.rec_of_member(owner, m)
                L.append("    %s;" % self.call_op("print", e, expr + "[k]", "log", owner))
            L.append('    log->append(", ");')
            L.append("  }")
        return L

    def count_expr(self, owner, m, expr, ctx):
        # the count member lives beside the array in the same object
        base = expr[: expr.rfind(".") + 1]
        return base + self.rename(owner, ctx, m["count"])

    def call_op(self, op, rec, expr, args, owner):
        """A call of a record operation on expr (a record or an element)."""
        if owner is not None and owner.kind == "external" and rec.name in owner.element_cxx:
            et = owner.element_cxx[rec.name]["type"]
            return "%s_%s(%s, %s)" % (op, self.fn_suffix(rec, et), expr, args)
        if rec.kind == "external" or op == "json":
            return "%s_%s(%s, %s)" % (op, rec.name, expr, args)
        return "%s.%s(%s)" % (expr, op, args)

    def encode_binary(self, owner, m, expr, ctx, message=None, top=False):
        t = m["t"]
        F = self.F(m["name"])
        L = []
        if t == "u1":
            L.append("  m->putUInt8Field(%s, %s ? 1 : 0);" % (F, expr))
        elif t == "u4":
            L.append("  m->putUInt32Field(%s, static_cast<uint32_t>(%s));" % (F, expr))
        elif t == "u8":
            L.append("  m->putUInt64Field(%s, %s);" % (F, expr))
        elif t == "str":
            L.append("  m->putStringField(%s, %s);" % (F, expr))
        elif t == "fn":
            L.append("  stpgen_put_full_path(m, %s, %s);" % (F, expr))
        elif t == "rec":
            sub = self.rec_of_member(owner, m, message)
            L.append("  {")
            L.append("    int32_t mark;")
            L.append("    m->beginStructField(%s, &mark);" % F)
            L.append("    %s;" % self.call_op("encode", sub, expr, "m", owner))
            L.append("    m->endStructBlock(mark);")
            L.append("  }")
        elif t == "dar":
            cnt = self.count_expr(owner, m, expr, ctx)
            L.append("  m->putCountedArrayField(%s, %s, %s != nullptr ? %s : 0, %d);"
                     % (F, expr, expr, cnt, m["size"]))
        elif t == "carr":
            cnt = self.count_expr(owner, m, expr, ctx)
            L.append("  {")
            L.append("    int32_t n = %s != nullptr ? %s : 0;" % (expr, cnt))
            L.append("    m->putUInt32Field(%d, static_cast<uint32_t>(n));" % ARRAY_COUNT_ID)
            L.append("    for (int32_t k = 0; k < n; ++k) {")
            if m["elem"] == "str":
                L.append("      m->putStringField(%d, %s[k]);" % (ARRAY_ELEMENT_ID, expr))
            else:
                e = self.rec_of_member(owner, m)
                L.append("      int32_t mark;")
                L.append("      m->beginStructField(%d, &mark);" % ARRAY_ELEMENT_ID)
                L.append("      %s;" % self.call_op("encode", e, expr + "[k]", "m", owner))
                L.append("      m->endStructBlock(mark);")
            L.append("    }")
            L.append("  }")
        return L

    def decode_binary(self, owner, m, expr, ctx, message=None):
        t = m["t"]
        tag = "tags[%s]" % self.F(m["name"])
        L = []
        if t == "u1":
            L.append("  %s = m->getUInt8Field(%s) != 0;" % (expr, tag))
        elif t == "u4":
            L.append("  %s = static_cast<int32_t>(m->getUInt32Field(%s));" % (expr, tag))
        elif t == "u8":
            L.append("  %s = m->getUInt64Field(%s);" % (expr, tag))
        elif t in ("str", "fn"):
            L.append("  %s = m->getStringField(%s);" % (expr, tag))
        elif t == "rec":
            sub = self.rec_of_member(owner, m, message)
            L.append("  {")
            L.append("    uint64_t saved;")
            L.append("    m->enterStructField(&saved, %s);" % tag)
            L.append("    %s;" % self.call_op("decode", sub, expr, "m, tags", owner))
            L.append("    m->leaveStruct(saved);")
            L.append("  }")
        elif t == "dar":
            cnt = self.count_expr(owner, m, expr, ctx)
            ct = "uint32_t" if m["size"] == 4 else "uint8_t"
            L.append("  {")
            L.append("    int32_t got = 0;")
            L.append("    %s = static_cast<%s*>(m->getCountedArrayField(%s, &got, %d));"
                     % (expr, ct, tag, m["size"]))
            L.append("    %s = got;  // what the array holds, whatever the count member said" % cnt)
            L.append("  }")
        elif t == "carr":
            cnt = self.count_expr(owner, m, expr, ctx)
            L.append("  {")
            L.append("    int32_t n = stpgen_bounded_count(m, static_cast<int32_t>(m->getUInt32Field(%d)));"
                     % ARRAY_COUNT_ID)
            L.append("    int32_t got = 0;")
            if m["elem"] == "str":
                L.append("    if (n > 0) %s = static_cast<char**>(gen_alloc_hook(n, sizeof(char*)));" % expr)
                L.append("    while (got < n && stpgen_find_string(m, %d, &%s[got])) ++got;"
                         % (ARRAY_ELEMENT_ID, expr))
            else:
                e = self.rec_of_member(owner, m)
                et = self.elem_ctype(owner, e)
                if e.kind in ("class", "wb"):
                    L.append("    if (n > 0) %s = new %s[n];" % (expr, et))
                else:
                    L.append("    if (n > 0) %s = static_cast<%s*>(gen_alloc_hook(n, sizeof(%s)));"
                             % (expr, et, et))
                L.append("    uint64_t saved;")
                L.append("    while (got < n && stpgen_enter_struct(m, &saved, %d)) {" % ARRAY_ELEMENT_ID)
                L.append("      %s;" % self.call_op("decode", e, "%s[got]" % expr, "m, tags", owner))
                L.append("      m->leaveStruct(saved);")
                L.append("      ++got;")
                L.append("    }")
            L.append("    %s = got;  // the elements decoded, whatever the counts said" % cnt)
            L.append("  }")
        return L

    def encode_ascii(self, owner, m, expr, ctx, message=None):
        t = m["t"]
        k = cstr(m["name"])
        types = owner.types if owner is not None else self.i.msg_types.get(message, {})
        L = []
        if t == "num":
            if types.get(m["name"]) == "bool":
                L.append("  m->asciiPutNumberMember(%s, %s ? 1u : 0u);" % (k, expr))
            else:
                L.append("  m->asciiPutNumberMember(%s, static_cast<uint32_t>(%s));" % (k, expr))
        elif t == "str":
            L.append("  m->asciiPutStringMember(%s, %s);" % (k, expr))
        elif t == "slist":
            L.append("  stpgen_ascii_put_list(m, %s, %s);" % (k, expr))
        elif t == "rec":
            sub = self.rec_of_member(owner, m, message)
            L.append("  m->asciiBeginStructMember(%s);" % k)
            L.append("  %s;" % self.call_op("encode", sub, expr, "m", owner))
            L.append("  m->asciiEndStruct();")
        elif t == "carr":
            cnt = self.count_expr(owner, m, expr, ctx)
            e = self.rec_of_member(owner, m)
            L.append("  {")
            L.append("    int32_t n = %s != nullptr ? %s : 0;" % (expr, cnt))
            L.append("    m->asciiBeginArrayMember(%s, n);" % k)
            L.append("    for (int32_t k = 0; k < n; ++k) {")
            L.append("      m->asciiBeginStruct();")
            L.append("      %s;" % self.call_op("encode", e, expr + "[k]", "m", owner))
            L.append("      m->asciiEndStruct();")
            L.append("    }")
            L.append("    m->asciiEndArray();")
            L.append("  }")
        else:
            raise SystemExit("type %s in an ASCII interface" % t)
        return L

    def decode_ascii(self, owner, m, expr, ctx, message=None):
        t = m["t"]
        k = cstr(m["name"])
        types = owner.types if owner is not None else self.i.msg_types.get(message, {})
        L = []
        if t == "num":
            if types.get(m["name"]) == "bool":
                L.append("  %s = m->asciiGetNumberMember(%s) != 0;" % (expr, k))
            else:
                L.append("  %s = static_cast<int32_t>(m->asciiGetNumberMember(%s));" % (expr, k))
        elif t == "str":
            L.append("  %s = m->asciiGetStringMember(%s);" % (expr, k))
        elif t == "slist":
            L.append("  stpgen_ascii_get_list(m, %s, &%s);" % (k, expr))
        elif t == "rec":
            sub = self.rec_of_member(owner, m, message)
            L.append("  {")
            L.append("    int32_t saved;")
            L.append("    m->asciiEnterStructMember(&saved, %s);" % k)
            L.append("    %s;" % self.call_op("decode", sub, expr, "m", owner))
            L.append("    m->asciiLeaveStruct(saved);")
            L.append("  }")
        elif t == "carr":
            cnt = self.count_expr(owner, m, expr, ctx)
            e = self.rec_of_member(owner, m)
            L.append("  {")
            L.append("    int32_t saved;")
            L.append("    int32_t n = static_cast<int32_t>(m->asciiEnterArrayMember(&saved, %s));" % k)
            L.append("    int32_t got = 0;")
            L.append("    if (n > 0) %s = new %s::%s[n];" % (expr, self.i.cls, e.name))
            L.append("    int32_t inner;")
            L.append("    while (got < n && stpgen_ascii_enter_element(m, &inner)) {")
            L.append("      %s;" % self.call_op("decode", e, "%s[got]" % expr, "m", owner))
            L.append("      m->asciiLeaveStruct(inner);")
            L.append("      ++got;")
            L.append("    }")
            L.append("    m->asciiLeaveArray(saved);")
            L.append("    %s = got;  // the elements decoded, whatever the counts said" % cnt)
            L.append("  }")
        else:
            raise SystemExit("type %s in an ASCII interface" % t)
        return L

    # --- record declarations ---

    def member_decl(self, rec, m):
        t = m["t"]
        if t == "rec":
            return "%s %s;" % (self.rec_of_member(rec, m).name, m["name"])
        if t == "carr":
            if m["elem"] == "str":
                return "char** %s;" % m["name"]
            return "%s* %s;" % (self.rec_of_member(rec, m).name, m["name"])
        if t == "dar":
            return "%s* %s;" % ("uint32_t" if m["size"] == 4 else "uint8_t", m["name"])
        if t == "slist":
            return "UTStringList %s;" % m["name"]
        return "%s %s;" % (scalar_type(m, rec.types), m["name"])

    def record_decl(self, rec):
        H = self.h
        ms = rec.members
        if rec.kind == "external":
            return
        H.append("  struct %s {" % rec.name)
        for m in ms:
            H.append("    " + self.member_decl(rec, m))
        tags = ", const int32_t* tags" if self.i.binary else ""
        if rec.kind in ("class", "wb"):
            H.append("    %s() { clear(); }" % rec.name)
            H.append("    virtual ~%s() { destroy(); }" % rec.name)
        if rec.kind == "class":
            H.append("    %s(const %s&) = delete;" % (rec.name, rec.name))
            H.append("    %s& operator=(const %s&) = delete;" % (rec.name, rec.name))
        if rec.kind == "wb":
            H.append("    %s(const %s& other) { clear(); copy(other); }" % (rec.name, rec.name))
            H.append("    %s& operator=(const %s& other) {" % (rec.name, rec.name))
            H.append("      if (this != &other) copy(other);")
            H.append("      return *this;")
            H.append("    }")
            self.wb_extras(rec)
        H.append("    void clear();")
        H.append("    void destroy();")
        H.append("    void print(STPLog* log) const;")
        H.append("    void encode(STPMessage* m) const;")
        H.append("    void decode(STPInMessage* m%s);" % tags)
        H.append("  };")

    def wb_extras(self, rec):
        H = self.h
        ms = rec.members
        names = [m["name"] for m in ms]
        if names == ["_group", "_name", "_value"]:
            v = ms[2]
            if v["t"] == "slist":
                vt = "const UTStringList* value"
            elif v["t"] == "str":
                vt = "const char* value"
            else:
                vt = "%s value" % scalar_type(v, rec.types)
            H.append("    %s(const char* group, const char* name, %s);" % (rec.name, vt))
            H.append("    void copy(const %s& other);" % rec.name)
            H.append("    const char* group() const { return _group; }")
            H.append("    const char* name() const { return _name; }")
            if v["t"] == "slist":
                H.append("    const UTStringList* value() const { return &_value; }")
            elif v["t"] == "str":
                H.append("    const char* value() const { return _value; }")
            else:
                H.append("    %s value() const { return _value; }" % scalar_type(v, rec.types))
        else:
            e = self.rec_of_member(rec, ms[1])
            H.append("    %s(int32_t count, const %s* info);" % (rec.name, e.name))
            H.append("    void copy(const %s& other);" % rec.name)
            H.append("    int32_t count() const { return _count; }")
            H.append("    const %s* element(int32_t i) const {" % e.name)
            H.append("      return i >= 0 && i < _count && _info != nullptr ? &_info[i] : nullptr;")
            H.append("    }")

    def wb_extras_impl(self, rec):
        C = self.c
        q = "%s::%s" % (self.i.cls, rec.name)
        ms = rec.members
        names = [m["name"] for m in ms]
        if names == ["_group", "_name", "_value"]:
            v = ms[2]
            if v["t"] == "slist":
                vt, set_v = "const UTStringList* value", "  _value.assign(value);"
                cp = "  _value.assign(&other._value);"
            elif v["t"] == "str":
                vt, set_v = "const char* value", "  _value = gen_strdup(value);"
                cp = "  _value = gen_strdup(other._value);"
            else:
                vt, set_v = "%s value" % scalar_type(v, rec.types), "  _value = value;"
                cp = "  _value = other._value;"
            C.append("%s::%s(const char* group, const char* name, %s) {" % (q, rec.name, vt))
            C.append("  clear();")
            C.append("  _group = gen_strdup(group);")
            C.append("  _name = gen_strdup(name);")
            C.append(set_v)
            C.append("}")
            C.append("void %s::copy(const %s& other) {" % (q, rec.name))
            C.append("  destroy();")
            C.append("  _group = gen_strdup(other._group);")
            C.append("  _name = gen_strdup(other._name);")
            C.append(cp)
            C.append("}")
        else:
            e = self.rec_of_member(rec, ms[1])
            C.append("%s::%s(int32_t count, const %s* info) {" % (q, rec.name, e.name))
            C.append("  clear();")
            C.append("  if (count <= 0 || info == nullptr) return;")
            C.append("  _info = new %s[count];" % e.name)
            C.append("  for (int32_t k = 0; k < count; ++k) _info[k].copy(info[k]);")
            C.append("  _count = count;")
            C.append("}")
            C.append("void %s::copy(const %s& other) {" % (q, rec.name))
            C.append("  destroy();")
            C.append("  if (other._count <= 0 || other._info == nullptr) return;")
            C.append("  _info = new %s[other._count];" % e.name)
            C.append("  for (int32_t k = 0; k < other._count; ++k) _info[k].copy(other._info[k]);")
            C.append("  _count = other._count;")
            C.append("}")
        C.append("")

    def record_impl(self, rec):
        """Static operations (in the .cpp, file-local) and the members that
        call them."""
        C = self.c
        cls = self.i.cls
        combos = []
        if rec.kind == "external":
            for ename, ec in rec.element_cxx.items():
                e = self.i.rec_by_name[ename]
                combos.append((e, ec["type"], ec, self.fn_suffix(e, ec["type"])))
            combos.append((rec, "DemuxTargetState", rec.cxx, rec.name))
        else:
            combos.append((rec, "%s::%s" % (cls, rec.name), None, rec.name))
        for r, ctype, ctx, suffix in combos:
            for ret, name, args, body in self.rec_ops(r, ctype, ctx, suffix):
                self.static_ops.append((ret, name, args, body))

    def record_members_impl(self, rec):
        C = self.c
        q = "%s::%s" % (self.i.cls, rec.name)
        if rec.kind == "external":
            return
        tags = ", const int32_t* tags" if self.i.binary else ""
        targs = ", tags" if self.i.binary else ""
        C.append("void %s::clear() { clear_%s(*this); }" % (q, rec.name))
        C.append("void %s::destroy() { destroy_%s(*this); }" % (q, rec.name))
        C.append("void %s::print(STPLog* log) const { print_%s(*this, log); }" % (q, rec.name))
        C.append("void %s::encode(STPMessage* m) const { encode_%s(*this, m); }" % (q, rec.name))
        C.append("void %s::decode(STPInMessage* m%s) { decode_%s(*this, m%s); }"
                 % (q, tags, rec.name, targs))
        if rec.kind == "wb":
            self.wb_extras_impl(rec)
        C.append("")

    # --- messages ---

    def arg_decl(self, m, message, out=False):
        t = m["t"]
        n = m["name"]
        if t == "rec":
            r = self.i.record_for(message, n)
            if out:
                return "%s* %s" % (r.ctype(), n)
            if r.by_value():
                return "%s %s" % (r.ctype(), n)
            return "%s& %s" % (r.ctype(), n)
        if t in ("str", "fn"):
            return ("char** %s" if out else "const char* %s") % n
        st = scalar_type(m, self.i.msg_types.get(message, {}))
        if out:
            return "%s* %s" % (st, n)
        return "%s %s" % (st, n)

    def sender_arg(self, m, message):
        t = m["t"]
        n = m["name"]
        if t == "rec":
            r = self.i.record_for(message, n)
            if r.by_value():
                return "%s %s" % (r.ctype(), n)
            return "const %s& %s" % (r.ctype(), n)
        if t in ("str", "fn"):
            return "const char* %s" % n
        return "%s %s" % (scalar_type(m, self.i.msg_types.get(message, {})), n)

    def local_decl(self, m, message):
        t = m["t"]
        n = m["name"]
        if t == "rec":
            r = self.i.record_for(message, n)
            if r.kind in ("class", "wb", "external"):
                return "  %s %s;" % (r.ctype(), n)
            return "  %s %s;\n  %s.clear();" % (r.ctype(), n, n)
        st = scalar_type(m, self.i.msg_types.get(message, {}))
        init = {"bool": "false", "char*": "nullptr"}.get(st, "0")
        return "  %s %s = %s;" % (st, n, init)

    def log_members(self, ms, message, log, deref=False):
        L = []
        for k, m in enumerate(ms):
            L.append('  %s->append("%s%s:");' % (log, ", " if k else "", m["name"]))
            expr = ("(*%s)" if deref else "%s") % m["name"]
            L.extend(self.print_value(None, m, expr, None, message, log))
        return L

    def fix_print_expr(self, lines):
        return lines

    def encode_top(self, m, message, expr):
        if self.i.binary:
            return self.encode_binary(None, m, expr, None, message)
        return self.encode_ascii(None, m, expr, None, message)

    def decode_top(self, m, message, expr):
        if self.i.binary:
            return self.decode_binary(None, m, expr, None, message)
        return self.decode_ascii(None, m, expr, None, message)

    def free_top(self, m, message, expr):
        t = m["t"]
        if t in ("str", "fn"):
            return ["  gen_free_hook(%s);" % expr]
        if t == "rec":
            r = self.i.record_for(message, m["name"])
            if r.kind in ("class", "wb"):
                return []  # the destructor
            if r.kind == "external":
                return ["  %s.destroy();" % expr]
            return ["  %s.destroy();" % expr]
        return []

    def handler_decl(self, row):
        req, rep = split_top(row["format"])
        args = [self.arg_decl(m, row["name"]) for m in parse(req)]
        if rep is not None:
            args += [self.arg_decl(m, row["name"], out=True) for m in parse(rep)]
        if self.i.side == "peer":
            return "  virtual void %s(%s);" % (row["name"], ", ".join(args))
        return "  virtual void %s(%s) = 0;" % (row["name"], ", ".join(args))

    def peer_handler_impl(self, row):
        """A peer handler fills its reply from answers[message name]."""
        C = self.c
        name = row["name"]
        req, rep = split_top(row["format"])
        args = ["[[maybe_unused]] " + self.arg_decl(m, name) for m in parse(req)]
        rp = parse(rep) if rep is not None else []
        args += [self.arg_decl(m, name, out=True) for m in rp]
        C.append("void %s::%s(%s) {" % (self.i.cls, name, ", ".join(args)))
        if rp:
            C.append("  const JsonValue* o = peer_json_member(answers, %s);" % cstr(name))
            for m in rp:
                C.extend(self.from_json(None, m, "(*%s)" % m["name"], None, "o", name))
        C.append("}")
        C.append("")

    def peer_send_by_name(self):
        """sendByName: the scenario's way to send any outgoing message."""
        C = self.c
        C.append("bool %s::sendByName(const char* name, const JsonValue* o, bool wait, RetryHandler* rt, "
                 "STPStatus* status) {" % self.i.cls)
        C.append("  (void)o;")
        C.append("  (void)wait;")
        for row in self.i.outgoing:
            name = row["name"]
            req, rep = split_top(row["format"])
            rq = parse(req)
            rp = parse(rep) if rep is not None else []
            C.append("  if (std::strcmp(name, %s) == 0) {" % cstr(name))
            for m in rq + rp:
                C.append("  " + self.local_decl(m, name).replace("\n", "\n  "))
            for m in rq:
                C.extend("  " + l for l in self.from_json(None, m, m["name"], None, "o", name))
            args = [m["name"] for m in rq] + ["&" + m["name"] for m in rp]
            if rep is None:
                args.append("wait")
            args += ["rt", "status"]
            C.append("    send_%s(%s);" % (name, ", ".join(args)))
            for m in reversed(rq + rp):
                C.extend("  " + l for l in self.free_top(m, name, m["name"]))
            C.append("    return true;")
            C.append("  }")
        C.append("  return false;")
        C.append("}")
        C.append("")

    def dispatcher(self):
        i = self.i
        C = self.c
        cls = i.cls
        if i.binary:
            C.append("void %s::handleBinaryMessage(STPInMessage* m, STPMessage* reply, int32_t index) {" % cls)
            C.append("  const int32_t* tags = tagMap_;")
        else:
            C.append("void %s::handleAsciiMessage(STPInMessage* m, STPMessage* reply, int32_t index) {" % cls)
            C.append("  int32_t wordLength = 0;")
            C.append("  const char* word = m->asciiGetWord(&wordLength);")
            C.append("  if (index == -1) index = findIncomingIdN(word, wordLength);")
        C.append("  (void)reply;")
        C.append("  STPLog* rlog = getReceiveLog();")
        C.append("  switch (index) {")
        for row in i.incoming:
            name = row["name"]
            req, rep = split_top(row["format"])
            rq = parse(req)
            rp = parse(rep) if rep is not None else []
            C.append("    case %d: {" % row["id"])
            body = []
            for m in rq:
                body.append(self.local_decl(m, name))
            for m in rq:
                body.extend(self.decode_top(m, name, m["name"]))
            for m in rp:
                body.append(self.local_decl(m, name))
            body.append("  QXRLog_ScopeEnter(&QXRLog_Stack, getIncomingScopeName(%d));" % row["id"])
            body.append("  if (rlog != nullptr) {")
            body.append("    rlog->logStart(this);")
            body.append('    rlog->append("RECV: %s: ");' % name)
            body.extend("  " + l for l in self.log_members(rq, name, "rlog"))
            body.append('    rlog->append("\\n");')
            body.append("    rlog->logEnd(this);")
            body.append("  }")
            args = [m["name"] for m in rq] + ["&" + m["name"] for m in rp]
            body.append("  %s(%s);" % (name, ", ".join(args)))
            if rp:
                body.append("  if (reply != nullptr) {")
                body.append("    STPMessage* out = reply;")
                for m in rp:
                    for l in self.encode_top(m, name, m["name"]):
                        body.append("  " + l.replace("m->", "out->").replace("(m)", "(out)"))
                body.append("    if (STPLog* slog = getSendLog()) {")
                body.append("      slog->logStart(this);")
                body.append('      slog->append("REPLY: %s: ");' % name)
                body.extend("    " + l for l in self.log_members(rp, name, "slog"))
                body.append('      slog->append("\\n");')
                body.append("      slog->logEnd(this);")
                body.append("    }")
                body.append("  }")
            body.append("  QXRLog_ScopeExit(&QXRLog_Stack);")
            for m in reversed(rq + rp):
                body.extend(self.free_top(m, name, m["name"]))
            C.extend("    " + l for l in body)
            C.append("      break;")
            C.append("    }")
        C.append("    default:")
        if i.binary:
            C.append("      if (rlog != nullptr) {")
            C.append("        rlog->logStart(this);")
            C.append('        rlog->printf("RECV: %s: Received unknown message ID: %%d\\n", index);' % cls)
            C.append("        rlog->logEnd(this);")
            C.append("      }")
        C.append("      break;")
        C.append("  }")
        C.append("}")
        C.append("")

    def sender_decl(self, row, qualified=False):
        req, rep = split_top(row["format"])
        args = [self.sender_arg(m, row["name"]) for m in parse(req)]
        if rep is not None:
            args += [self.arg_decl(m, row["name"], out=True) for m in parse(rep)]
            args += ["RetryHandler* rt", "STPStatus* status"]
        else:
            args += ["bool wait", "RetryHandler* rt", "STPStatus* status"]
        name = ("%s::send_%s" % (self.i.cls, row["name"])) if qualified else "send_" + row["name"]
        return "void %s(%s)" % (name, ", ".join(args))

    def sender(self, row):
        i = self.i
        C = self.c
        name = row["name"]
        message = name
        req, rep = split_top(row["format"])
        rq = parse(req)
        rp = parse(rep) if rep is not None else []
        k = row["id"]
        pflags = ["STPFlag::ReplyWanted" if rep is not None else "STPFlag::OneWay"]
        if row["flags"] & 0x10:
            pflags.append("STPFlag::SenderAnyDepth")
        C.append(self.sender_decl(row, True) + " {")
        if rep is not None:
            for m in rp:
                if m["t"] != "rec":
                    st = scalar_type(m, self.i.msg_types.get(message, {}))
                    C.append("  if (%s != nullptr) *%s = %s;"
                             % (m["name"], m["name"], {"bool": "false", "char*": "nullptr"}.get(st, "0")))
            C.append("  const bool wait = true;")
        C.append("  STPSpecClassRef hold(this);")
        C.append("  STP_RetryCondition condition(this);")
        C.append("  const STPMessageRow* row = &outgoing_[%d];" % k)
        C.append("  if (!beginSend(row, wait, &rt, &condition, status)) return;")
        C.append("  QXRLog_ScopeEnter(&QXRLog_Stack, getSendScopeName(%d));" % k)
        C.append("  if (STPLog* slog = getSendLog(); slog != nullptr && (row->flags & STP_ROW_NO_LOG) == 0) {")
        C.extend("  " + l for l in self.log_members(rq, name, "slog"))
        C.append('    slog->append("\\n");')
        C.append("    slog->logEnd(this);")
        C.append("  }")
        if i.binary:
            C.append("  STPMessage* m = getTransport()->newBinaryRequest(getLocalRN(), getRemoteRN(), "
                     "STPKind::Binary, row->id, %s);" % " | ".join(pflags))
        else:
            C.append("  STPMessage* m = getTransport()->newRequest(getLocalRN(), getRemoteRN(), "
                     "STPKind::Ascii, row->id, %s);" % " | ".join(pflags))
            C.append("  m->asciiPutWord(%s);" % cstr(name))
        for m in rq:
            C.extend(self.encode_top(m, name, m["name"]))
        if rep is None:
            C.append("  if (wait)")
            C.append("    getTransport()->sendMessage(m, rt, status);")
            C.append("  else")
            C.append("    getTransport()->enqueueMessage(m);")
            C.append("  QXRLog_ScopeExit(&QXRLog_Stack);")
            C.append("  delete m;")
            C.append("  endSend(row, wait, rt, &condition, 1);")
        else:
            C.append("  uint32_t sequence = getTransport()->sendMessage(m, rt, status);")
            C.append("  delete m;")
            C.append("  if (!endSend(row, wait, rt, &condition, sequence)) {")
            C.append("    QXRLog_ScopeExit(&QXRLog_Stack);")
            C.append("    return;")
            C.append("  }")
            C.append("  raiseDeliveryDepth();")
            C.append("  STPInMessage* in = getTransport()->awaitResponse(sequence, rt, &condition, status);")
            C.append("  lowerDeliveryDepth();")
            C.append("  if (in == nullptr) {")
            C.append("    QXRLog_ScopeExit(&QXRLog_Stack);")
            C.append("    return;")
            C.append("  }")
            C.append("  logDirection(false);")
            C.append("  const int32_t* tags = tagMap_;")
            C.append("  {")
            C.append("    STPInMessage* m = in;")
            for m in rp:
                if m["t"] == "rec":
                    C.append("  if (%s != nullptr) {" % m["name"])
                    C.extend("  " + l for l in self.decode_top(m, name, "(*%s)" % m["name"]))
                    C.append("  }")
                else:
                    st = scalar_type(m, self.i.msg_types.get(message, {}))
                    C.append("  {")
                    C.append("    %s decoded = %s;" % (st, {"bool": "false", "char*": "nullptr"}.get(st, "0")))
                    C.extend("  " + l for l in self.decode_top(m, name, "decoded"))
                    C.append("    if (%s != nullptr) *%s = decoded;" % (m["name"], m["name"]))
                    if st == "char*":
                        C.append("    else gen_free_hook(decoded);")
                    C.append("  }")
            C.append("  }")
            C.append("  QXRLog_ScopeExit(&QXRLog_Stack);")
            C.append("  if (STPLog* rlog = getReceiveLog()) {")
            C.append("    rlog->logStart(this);")
            C.append('    rlog->append("RECV: %s: ");' % name)
            for kk, m in enumerate(rp):
                C.append('    rlog->append("%s%s:");' % (", " if kk else "", m["name"]))
                C.append("    if (%s != nullptr) {" % m["name"])
                for l in self.print_value(None, m, "(*%s)" % m["name"], None, name, "rlog"):
                    C.append("    " + l)
                C.append("    }")
            C.append('    rlog->append("\\n");')
            C.append("    rlog->logEnd(this);")
            C.append("  }")
            C.append("  delete in;")
        C.append("}")
        C.append("")

    # --- the class ---

    def emit(self):
        i = self.i
        H = self.h
        C = self.c
        cls = i.cls
        self.static_ops = []
        H.append("class %s : public STPSpecClass {" % cls)
        H.append(" public:")
        if i.binary:
            H.append("  // Field ids: positions in the field-name table.")
            for k, f in enumerate(i.fields):
                H.append("  static constexpr int32_t F_%s = %d;" % (f, k))
            H.append("  static constexpr int32_t kFieldCount = %d;" % len(i.fields))
            H.append("  static const char* const kFieldNames[kFieldCount];")
        H.append("  static constexpr int32_t kIncomingCount = %d;" % len(i.incoming))
        H.append("  static constexpr int32_t kOutgoingCount = %d;" % len(i.outgoing))
        H.append("  static const STPMessageRow kIncoming[kIncomingCount];")
        H.append("  static const STPMessageRow kOutgoing[kOutgoingCount];")
        H.append("  // Handlers in their declared order.")
        H.append("  static const char* const kHandlerOrder[kIncomingCount];")
        H.append("")
        for r in i.records:
            self.record_decl(r)
        H.append("")
        H.append("  %s();" % cls)
        H.append("  ~%s() override;" % cls)
        H.append("")
        by_name = {r["name"]: r for r in i.incoming}
        for h in i.handlers:
            H.append(self.handler_decl(by_name[h]))
        H.append("")
        for row in i.outgoing:
            H.append("  " + self.sender_decl(row) + ";")
        if i.side == "peer":
            H.append("  // Replies of incoming requests: message name -> reply fields (not owned).")
            H.append("  const JsonValue* answers = nullptr;")
            H.append("  // Sends the outgoing message of that name with members from the object;")
            H.append("  // false when there is no such message.")
            H.append("  bool sendByName(const char* name, const JsonValue* fields, bool wait, RetryHandler* rt,")
            H.append("                  STPStatus* status);")
        H.append("")
        H.append(" protected:")
        H.append("  STPSpecClass* onConnectionDown() override { return this; }")
        H.append("  int32_t getDefaultLocalRN() override { return 1; }")
        H.append("  int32_t getDefaultRemoteRN() override { return 2; }")
        if i.binary:
            H.append("  void handleBinaryMessage(STPInMessage* m, STPMessage* reply, int32_t index) override;")
        else:
            H.append("  void handleAsciiMessage(STPInMessage* m, STPMessage* reply, int32_t index) override;")
        H.append("};")
        H.append("")

        # tables
        if i.binary:
            C.append("const char* const %s::kFieldNames[kFieldCount] = {" % cls)
            C.extend("    %s," % cstr(f) for f in i.fields)
            C.append("};")
        for tab, rows in (("kIncoming", i.incoming), ("kOutgoing", i.outgoing)):
            C.append("const STPMessageRow %s::%s[%s] = {" % (cls, tab, tab + "Count"))
            for r in rows:
                C.append("    {%s, %s, %d, 0x%x}," % (cstr(r["name"]), cstr(r["format"]), r["id"], r["flags"]))
            C.append("};")
        C.append("const char* const %s::kHandlerOrder[kIncomingCount] = {" % cls)
        C.extend("    %s," % cstr(h) for h in i.handlers)
        C.append("};")
        C.append("")
        C.append("%s::%s() {" % (cls, cls))
        fn = "kFieldNames, kFieldCount" if i.binary else "nullptr, 0"
        C.append("  setInterface(%s, %s, %s, %d, %s, kIncoming, kIncomingCount, kOutgoing, kOutgoingCount);"
                 % (cstr(i.group), cstr(i.role), cstr(i.vstamp), i.nflags, fn))
        C.append("}")
        C.append("%s::~%s() = default;" % (cls, cls))
        C.append("")
        # record operations
        for r in i.records:
            self.record_impl(r)
        ops_text = []
        ops_text.append("namespace {")
        ops_text.append("namespace ops_%s {" % cls)
        ops_text.append("using Self = %s;" % cls)
        for ret, name, args, body in self.static_ops:
            ops_text.append("[[maybe_unused]] void %s(%s);" % (name, args.replace(cls + "::", "Self::")))
        for ret, name, args, body in self.static_ops:
            params = ", ".join("[[maybe_unused]] " + a for a in args.replace(cls + "::", "Self::").split(", "))
            ops_text.append("void %s(%s) {" % (name, params))
            ops_text.extend(l.replace("F_", "Self::F_") for l in body)
            ops_text.append("}")
        ops_text.append("}  // namespace ops_%s" % cls)
        ops_text.append("using namespace ops_%s;" % cls)
        ops_text.append("}  // namespace")
        ops_text.append("")
        C.extend(ops_text)
        for r in i.records:
            self.record_members_impl(r)
        self.dispatcher()
        for row in i.outgoing:
            self.sender(row)
        if i.side == "peer":
            for row in i.incoming:
                self.peer_handler_impl(row)
            self.peer_send_by_name()


def emit_all(data, side, hpath, cpath, hname):
    H = ["// Generated by tools/gen_stp_interfaces.py from tools/stp_interfaces.json.",
         "// Do not edit.", "#pragma once", "#include <cstdint>", "",
         '#include "stp/demux_target_state.h"', '#include "stp/stp_specclass.h"',
         '#include "util/containers/ut_list.h"', ""]
    C = ["// Generated by tools/gen_stp_interfaces.py from tools/stp_interfaces.json.",
         "// Do not edit.", '#include "%s"' % hname, "",
         '#include "base/hostlog/qxrlog.h"', '#include "base/memory/indgen.h"',
         '#include "base/strings/genstr.h"', '#include "stp/stp_generated_support.h"', ""]
    variants = [("", False)] if side == "ours" else [("plain", False), ("shifted", True)]
    if side == "peer":
        H.insert(H.index('#include "util/containers/ut_list.h"') + 1, '#include "util/json/json.h"')
        C.insert(C.index('#include "stp/stp_generated_support.h"') + 1, '#include "stp_peer/peer_json.h"')
        C.insert(C.index('#include "stp/stp_generated_support.h"'), "#include <cstring>\n")
    for ns, shifted in variants:
        if ns:
            H.append("namespace stppeer::%s {" % ns)
            C.append("namespace stppeer::%s {" % ns)
        for d in data["interfaces"]:
            e = Emitter(Iface(d, side, shifted))
            e.emit()
            H.extend(e.h)
            C.extend(e.c)
        if ns:
            H.append("}  // namespace stppeer::%s" % ns)
            C.append("}  // namespace stppeer::%s" % ns)
    open(hpath, "w").write("\n".join(H) + "\n")
    open(cpath, "w").write("\n".join(C) + "\n")


def check(data):
    """The tables hold what the generated code relies on."""
    for d in data["interfaces"]:
        for tab in ("incoming", "outgoing"):
            rows = d[tab]
            names = [r["name"].encode() for r in rows]
            if names != sorted(names):
                raise SystemExit("%s %s: rows not sorted" % (d["group"], tab))
            for k, r in enumerate(rows):
                if r["id"] != k:
                    raise SystemExit("%s %s: id of %s is not its position" % (d["group"], tab, r["name"]))
        if d["fields"]:
            want = set()
            for r in d["incoming"] + d["outgoing"]:
                req, rep = split_top(r["format"])
                want.update(member_names(req))
                if rep is not None:
                    want.update(member_names(rep))
            for rec in d["records"]:
                want.update(member_names(rec["format"]))
            if d["fields"] != sorted(want, key=lambda s: s.encode()):
                raise SystemExit("%s: field table is not the sorted member names" % d["group"])


def main():
    data = json.load(open(sys.argv[1]))
    check(data)
    hname = sys.argv[5] if len(sys.argv) > 5 else "stp/" + sys.argv[3].split("/")[-1]
    emit_all(data, sys.argv[2], sys.argv[3], sys.argv[4], hname)


if __name__ == "__main__":
    main()
